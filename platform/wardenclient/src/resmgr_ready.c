/*
 * Readiness calls (stand-in). Each call is journalled as
 * "wardenclient <function> pid=<pid>" and succeeds unless a test forces a
 * result with STUB_RC_IAMResMgrReady / STUB_RC_IAMRetrieveService.
 */
#include "resmgr_ready.h"

#include <unistd.h>

#include "stubkit/stubkit.h"

static int journalled_call(const char *func) {
    stub_journal("wardenclient", func, "pid=%ld", (long)getpid());
    long forced = 0;
    if (stub_forced_result(func, &forced) == STUB_FORCED_VALUE) {
        return (int)forced;
    }
    return 0;
}

int IAMResMgrReady(void) {
    return journalled_call("IAMResMgrReady");
}

int IAMRetrieveService(void) {
    return journalled_call("IAMRetrieveService");
}
