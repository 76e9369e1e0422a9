/* Becoming a daemon. */
#include "kmsgd/log_pm.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "kmsgd/log_print.h"

int DaemonizeKmsgd(void) {
    /* Change to '/', keep the standard streams; the starter exits with 0. */
    if (daemon(0, 1) != 0) {
        SELF_LOG_ERROR("create daemon failed, strerr=%s.\n", strerror(errno));
        return -1;
    }
    return 0;
}
