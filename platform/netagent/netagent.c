/* Stand-in of the collective-communication library: calls journaled as
 * "netagent <fn> ...", STUB_RC_<fn> forces results. */
#include "netagent.h"

#include <stddef.h>

#include "stubkit/stubkit.h"

/* Only a forced value replaces the fallback; any other outcome, a forced throw included, returns
   the fallback. */
static int forced_or(const char *func, int fallback) {
    long v = 0;
    return stub_forced_result(func, &v) == STUB_FORCED_VALUE ? (int)v : fallback;
}

int ryco_init(uint32_t phyId, int32_t pid) {
    stub_journal("netagent", "ryco_init", "phy=%u pid=%d", phyId, pid);
    return forced_or("ryco_init", 0);
}

int ryco_deinit(uint32_t phyId) {
    stub_journal("netagent", "ryco_deinit", "phy=%u", phyId);
    return forced_or("ryco_deinit", 0);
}

void ryco_time_interval(const struct rs_time *end, const struct rs_time *start, float *msec) {
    /* With a null argument *msec is left unwritten, so the caller keeps whatever it held. */
    if (end == NULL || start == NULL || msec == NULL) {
        stub_journal("netagent", "ryco_time_interval", "args=null");
        return;
    }
    /* The nanosecond difference may be negative and then offsets the seconds: from 1 s 900000000
       ns to 2 s 100000000 ns gives 1000 - 800 = 200 ms. */
    double ms = (double)(end->sec - start->sec) * 1000.0 + (double)(end->nsec - start->nsec) / 1e6;
    stub_journal("netagent", "ryco_time_interval", "ordered=%d", ms >= 0.0);
    *msec = (float)ms;
}
