/*
 * kmsgd: copies the kernel log into the device log. Start-up (configuration,
 * self-log paths, the device, daemonising, readiness, signals), the main
 * loop over the record forwarder, and the clean-up.
 */
#include "kmsgd/klogd.h"

#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "kmsgd/kmsg_forward.h"
#include "kmsgd/log_config.h"
#include "kmsgd/log_path_mgr.h"
#include "kmsgd/log_pm.h"
#include "kmsgd/log_print.h"
#include "kmsgd/log_sys_tool.h"
#include "resmgr_ready.h"
#include "trove.h"

/* Runs the daemon from start-up to clean-up. KmsgdMain prepares the self-log, opens the kernel
   log, detaches unless -n is given, waits for readiness and installs the quit handler before
   RunLoop makes read passes until a quit signal is recorded. Exits after the device was opened go
   through CleanUp, which also supplies the return value. */
#define OWNER_KIND_KMSGD 1U

static void InitConfigAndSelfLog(void) {
    /* Without a configuration the self-log paths are not set up either, and the self-log stays on
       its built-in defaults. */
    if (InitConfig() != 0) {
        return;
    }
    if (InitSelfLogPaths() != 0) {
        SYS_LOG(LOG_WARNING, "[WARNING] Init file path for self log failed and continue....\n\n");
    } else {
        SELF_LOG_INFO("Init conf and self log path success.\n");
    }
}

/* 1 when -n asks to stay in the foreground. -c takes a value, unused. */
static int ParseOptions(int argc, char *argv[]) {
    int foreground = 0;
    int opt;
    /* Restarts getopt at the first argument, so an earlier scan in the same process has no effect. */
    optind = 1;
    while ((opt = getopt(argc, argv, "c:n")) != -1) {
        if (opt == 'n') {
            foreground = 1;
        }
    }
    return foreground;
}

static void SetLogAttr(void) {
    LogAttr attr;
    (void)memset(&attr, 0, sizeof(attr));
    attr.ownerKind = OWNER_KIND_KMSGD;
    attr.pid = 0;
    attr.deviceId = 0;
    if (DlogSetAttr(attr) != 0) {
        SELF_LOG_ERROR("Set log attr failed.\n");
    }
}

static void RunLoop(int fd) {
    char *readBuf = LogMalloc(KMSG_BUFFER_SIZE);
    if (readBuf == NULL) {
        SELF_LOG_ERROR("malloc failed, strerr=%s.\n", strerror(errno));
        return;
    }
    KmsgReader reader;
    KmsgReaderInit(&reader, fd, readBuf);
    sigset_t waitMask;
    /* If blocking fails, waitMask stays null from KmsgReaderInit and the waits use the current
       mask. */
    if (BlockQuitSignals(&waitMask) == 0) {
        reader.waitMask = &waitMask;
    }
    while (GetQuitSignal() == 0) {
        (void)KmsgReadPass(&reader);
    }
    if (reader.waitMask != NULL) {
        (void)sigprocmask(SIG_SETMASK, &waitMask, NULL);
    }
    LogFree(readBuf);
}

static int CleanUp(int fd) {
    if (fd >= 0) {
        (void)close(fd);
    }
    FreeConfigList();
    FreeSelfLogPaths();
    return 1;
}

int KmsgdMain(int argc, char *argv[]) {
    InitConfigAndSelfLog();
    /* Opened before daemonising and the readiness wait, so records logged during those steps are
       still read by the loop. */
    int fd = OpenKmsgAtEnd(KMSG_DEVICE);
    int foreground = ParseOptions(argc, argv);
    if (!foreground && DaemonizeKmsgd() != 0) {
        SELF_LOG_ERROR("fork failed, strerr=%s, start kmsgd failed.\n", strerror(errno));
        return CleanUp(fd);
    }
    if (WaitResourceManagerReady() != 0) {
        return CleanUp(fd);
    }
    InstallQuitSignals();
    SELF_LOG_INFO("kmsgd process started......\n");
    SetLogAttr();
    RunLoop(fd);
    /* Logged before CleanUp, which frees the self-log paths. */
    SELF_LOG_ERROR("kmsgd process quit, signal=%d.\n", GetQuitSignal());
    (void)IAMRetrieveService();
    return CleanUp(fd);
}
