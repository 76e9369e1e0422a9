/* Stand-in of the network service: calls journaled as "netsvc <fn> ...",
 * STUB_RC_<fn> forces results. */
#include "netsvc.h"

#include <time.h>

#include "stubkit/stubkit.h"

static int forced_or(const char *func, int fallback) {
    long v = 0;
    return stub_forced_result(func, &v) == STUB_FORCED_VALUE ? (int)v : fallback;
}

void rs_get_cur_time(struct rs_time *now) {
    /* Journaled ahead of the null check, so a call with null leaves the same line. */
    stub_journal("netsvc", "rs_get_cur_time", "-");
    if (now == NULL) {
        return;
    }
    struct timespec ts;
    /* The monotonic clock ignores wall-clock changes, so two readings can be subtracted; a single
       reading is no calendar date. */
    clock_gettime(CLOCK_MONOTONIC, &ts);
    now->sec = ts.tv_sec;
    now->nsec = ts.tv_nsec;
}

int rs_api_init(void) {
    stub_journal("netsvc", "rs_api_init", "-");
    return forced_or("rs_api_init", 0);
}

int rs_api_deinit(int flag) {
    stub_journal("netsvc", "rs_api_deinit", "flag=%d", flag);
    /* The flag reaches the journal only and has no effect on the result. */
    return forced_or("rs_api_deinit", 0);
}
