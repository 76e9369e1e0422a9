/*
 * Runs the process from start to exit: it sets up logging and signal handling, picks the yaml
 * path, builds a Warden on it and blocks in WaitForExit. A failed semaphore set-up or an empty
 * path returns before a Warden exists.
 */
#include <syslog.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "warden/core/Warden.h"
#include "warden/core/fs_root.h"
#include "warden/core/iam_log.h"

namespace VuIam {

int WardenMain(int argc, char *argv[]) {
    openlog("warden", LOG_PID, LOG_USER);
    IAM_LOG(LOG_INFO, "Warden start ...\n");

    // The semaphore exists before the handler can post it, so no signal is lost.
    if (InitShutdownSem() != 0) {
        IAM_LOG(LOG_ERR, "sem_init failed, errno = %d\n", errno);
        return -errno;
    }
    // The zeroed flags leave out SA_RESTART, so a blocking call that one of these signals
    // interrupts can fail with EINTR.
    struct sigaction action = {};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGINT, &action, nullptr);
    (void)sigaction(SIGTERM, &action, nullptr);

    std::string path = WardenFsPath(kDefaultEntryYamlPath);
    bool nullArgument = false;
    if (argc > 1) {
        if (argc > 2) {
            IAM_LOG(LOG_INFO, "Too many input arguments, only use argv[1]\n");
        }
        if (argv[1] == nullptr) {
            IAM_LOG(LOG_ERR, "argv[1] == nullptr\n");
            // The empty path makes the check below return -EINVAL; an empty string in argv[1] ends
            // there too.
            path.clear();
            nullArgument = true;
        } else {
            path = argv[1];
        }
    } else {
        IAM_LOG(LOG_INFO, "PATH of yaml file is not input, so use default path %s\n", path.c_str());
    }
    if (!nullArgument) {
        IAM_LOG(LOG_INFO, "PATH of yaml file is %s\n", path.c_str());
    }
    if (path.empty()) {
        return -EINVAL;
    }
    // By default SIGPIPE ends the process; once ignored, a write to a closed pipe or socket fails
    // with EPIPE instead.
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        IAM_LOG(LOG_WARNING, "Can't ignore SIGPIPE, warden may stop when get this signal.\n");
    }
    Warden warden(path);
    warden.WaitForExit();
    return 0;
}

}  // namespace VuIam
