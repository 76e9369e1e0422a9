/*
 * Device numbering. CARDDRV_DEV_NUM sets the number of devices (default 1);
 * CARDDRV_PHY_IDS="p0,p1,..." maps logical index i to physical id p_i
 * (default: the index itself).
 */
#include <stdlib.h>
#include <string.h>

#include "carddrv.h"
#include "common.h"

#ifndef CARDDRV_WITHOUT_DEV_NUM
/* Answers the device count and the mapping from index to physical id out of environment variables
   read again on each call. Both queries are journaled first, and a nonzero forced result or a null
   output pointer ends them before anything is written. */
int drvGetDevNum(uint32_t *numDev) {
    stub_journal("carddrv", "drvGetDevNum", "-");
    int rc = carddrv_result("drvGetDevNum", 0);
    if (rc != 0 || numDev == NULL) {
        return rc != 0 ? rc : -1;
    }
    const char *s = getenv("CARDDRV_DEV_NUM");
    *numDev = (s != NULL && s[0] != '\0') ? (uint32_t)strtoul(s, NULL, 10) : 1;
    return 0;
}
#endif

static int lookup_phy_id(uint32_t index, uint32_t *phyId) {
    const char *s = getenv("CARDDRV_PHY_IDS");
    if (s == NULL || s[0] == '\0') {
        *phyId = index;
        return 0;
    }
    /* With "4,6", index 1 steps past one comma and gives 6; index 2 runs out of commas and returns
       -1 with *phyId untouched. */
    for (uint32_t i = 0; s != NULL; i++) {
        if (i == index) {
            *phyId = (uint32_t)strtoul(s, NULL, 10);
            return 0;
        }
        s = strchr(s, ',');
        s = s != NULL ? s + 1 : NULL;
    }
    return -1;
}

int drvDeviceGetPhyIdByIndex(uint32_t devIndex, uint32_t *phyId) {
    stub_journal("carddrv", "drvDeviceGetPhyIdByIndex", "index=%u", devIndex);
    int rc = carddrv_result("drvDeviceGetPhyIdByIndex", 0);
    if (rc != 0 || phyId == NULL) {
        return rc != 0 ? rc : -1;
    }
    return lookup_phy_id(devIndex, phyId);
}
