/*
 * Sensor nodes: a table of live handles, so updates and removals of unknown
 * or removed nodes fail as the real driver's would.
 */
#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "carddrv_sensor.h"
#include "common.h"

/* Hands out handles from a counter and keeps the live ones in a growing array, which update and
   unregister search. A nonzero forced result skips the table work, so a registration forced to
   fail leaves no handle behind. Calls are journaled with their final code after the lock is
   released. The assertions pin the record layout, because registration reads some fields by byte
   offset. */
_Static_assert(sizeof(halSensorNodeCfg) == 64, "the registration record is 64 bytes");
_Static_assert(offsetof(halSensorNodeCfg, nodeType) == 20, "node type at byte 20");
_Static_assert(offsetof(halSensorNodeCfg, fixedValue) == 22, "fixed value at byte 22");

/* Guards the array, its two sizes and next_handle. */
static pthread_mutex_t sensor_mutex = PTHREAD_MUTEX_INITIALIZER;
static uint64_t *live;
static size_t live_count;
static size_t live_capacity;
static uint64_t next_handle = 0x5e000001;

/* The caller holds sensor_mutex. The index is good only until the lock is released, since a
   removal moves entries. */
static ptrdiff_t find_locked(uint64_t handle) {
    for (size_t i = 0; i < live_count; i++) {
        if (live[i] == handle) {
            return (ptrdiff_t)i;
        }
    }
    return -1;
}

int halSensorNodeRegister(uint32_t devId, const halSensorNodeCfg *cfg, uint64_t *handle) {
    if (cfg == NULL || handle == NULL) {
        stub_journal("carddrv", "halSensorNodeRegister", "dev=%u cfg=null rc=%d", devId, -EINVAL);
        return -EINVAL;
    }
    /* One byte longer than the field, so a name without a terminator can still be logged before it
       is refused with -EINVAL. */
    char name[sizeof(cfg->name) + 1];
    memcpy(name, cfg->name, sizeof(cfg->name));
    name[sizeof(cfg->name)] = '\0';
    char escaped[128];
    int terminated = memchr(cfg->name, '\0', sizeof(cfg->name)) != NULL;
    int restZero = stub_all_zero(cfg, offsetof(halSensorNodeCfg, reserved), sizeof(cfg->reserved));
    const unsigned char *raw = (const unsigned char *)cfg;
    /* Low byte first: bytes 2 and 1 give 2 + 256 = 258. */
    unsigned type = (unsigned)raw[20] | ((unsigned)raw[21] << 8);

    int rc = carddrv_result("halSensorNodeRegister", 0);
    if (rc == 0 && (devId != 0 || !terminated || name[0] == '\0')) {
        rc = -EINVAL;
    }
    uint64_t h = 0;
    pthread_mutex_lock(&sensor_mutex);
    if (rc == 0 && live_count == live_capacity) {
        size_t capacity = live_capacity == 0 ? 16 : live_capacity * 2;
        /* On failure the old block stays valid, so live is replaced only after success. The
           capacity goes 16, 32, 64 and so on. */
        uint64_t *grown = realloc(live, capacity * sizeof(*grown));
        if (grown == NULL) {
            rc = -ENOMEM;
        } else {
            live = grown;
            live_capacity = capacity;
        }
    }
    if (rc == 0) {
        /* Numbers are not reused after a removal, so a stale handle is answered with -ENOENT
           instead of reaching a newer node. */
        h = next_handle++;
        live[live_count++] = h;
        *handle = h;
    }
    pthread_mutex_unlock(&sensor_mutex);
    stub_journal("carddrv", "halSensorNodeRegister", "dev=%u name=%s type=%u fixed=%u rest_zero=%d handle=%llu rc=%d",
                 devId, stub_escape(escaped, sizeof(escaped), name), type, raw[22], restZero,
                 (unsigned long long)h, rc);
    return rc;
}

int halSensorNodeUpdateState(uint32_t devId, uint64_t handle, int32_t state) {
    int rc = carddrv_result("halSensorNodeUpdateState", 0);
    if (rc == 0 && devId != 0) {
        rc = -EINVAL;
    }
    if (rc == 0) {
        pthread_mutex_lock(&sensor_mutex);
        rc = find_locked(handle) >= 0 ? 0 : -ENOENT;
        pthread_mutex_unlock(&sensor_mutex);
    }
    stub_journal("carddrv", "halSensorNodeUpdateState", "dev=%u handle=%llu state=%d rc=%d", devId,
                 (unsigned long long)handle, state, rc);
    return rc;
}

int halSensorNodeUnregister(uint32_t devId, uint64_t handle) {
    int rc = carddrv_result("halSensorNodeUnregister", 0);
    if (rc == 0 && devId != 0) {
        rc = -EINVAL;
    }
    if (rc == 0) {
        pthread_mutex_lock(&sensor_mutex);
        ptrdiff_t at = find_locked(handle);
        if (at < 0) {
            rc = -ENOENT;
        } else {
            /* The last entry fills the gap: removing A from A, B, C leaves C, B. Removing the last
               entry copies it onto itself and only shortens the list. */
            live[at] = live[--live_count];
        }
        pthread_mutex_unlock(&sensor_mutex);
    }
    stub_journal("carddrv", "halSensorNodeUnregister", "dev=%u handle=%llu rc=%d", devId,
                 (unsigned long long)handle, rc);
    return rc;
}
