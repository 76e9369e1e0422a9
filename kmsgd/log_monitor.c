/* The readiness announcement to warden. */
#include <errno.h>
#include <string.h>

#include "kmsgd/log_pm.h"
#include "kmsgd/log_print.h"
#include "resmgr_ready.h"

/* Calls IAMResMgrReady up to READY_ATTEMPTS times without a pause in between, stops at the first 0
   and returns -1 when no attempt succeeds. */
int WaitResourceManagerReady(void) {
    for (int attempt = 0; attempt < READY_ATTEMPTS; attempt++) {
        if (IAMResMgrReady() == 0) {
            SELF_LOG_INFO("iam resource manager ready.\n");
            return 0;
        }
    }
    SELF_LOG_ERROR("iam resource manager ready failed, strerr=%s.\n", strerror(errno));
    return -1;
}
