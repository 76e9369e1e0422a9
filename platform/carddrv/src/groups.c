/* Host memory groups and the buffer pool. */
#include <stdio.h>

#include "carddrv.h"
#include "common.h"

/* Journals each call and returns 0 unless a result is forced or a required pointer is null; no
   group or pool state is kept. */
int halGrpAttach(const char *grpName, int32_t timeout) {
    char escaped[512];
    stub_journal("carddrv", "halGrpAttach", "name=%s timeout=%d",
                 grpName != NULL ? stub_escape(escaped, sizeof(escaped), grpName) : "(null)", timeout);
    if (grpName == NULL) {
        return -1;
    }
    /* STUB_RC_halGrpAttach_<name> fails one group only. */
    char perGroup[160];
    snprintf(perGroup, sizeof(perGroup), "halGrpAttach_%s", grpName);
    int rc = carddrv_result("halGrpAttach", 0);
    /* A nonzero result forced for all groups wins over the one for this name. */
    return rc != 0 ? rc : carddrv_result(perGroup, 0);
}

int halBuffInit(BuffCfg *cfg) {
    if (cfg == NULL) {
        stub_journal("carddrv", "halBuffInit", "cfg=null");
        return -1;
    }
    stub_journal("carddrv", "halBuffInit", "size=%zu all_zero=%d", sizeof(*cfg),
                 stub_all_zero(cfg, 0, sizeof(*cfg)));
    /* A second call is not told apart from the first, so the result 10 has to be forced. */
    return carddrv_result("halBuffInit", 0);
}
