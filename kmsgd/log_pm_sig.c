/* Quit signals: the handler only stores the number; the loop reads it. */
#include <signal.h>
#include <string.h>

#include "kmsgd/log_pm.h"
#include "kmsgd/log_print.h"

static volatile sig_atomic_t g_quitSignal = 0;

/* Installed in this order; without SA_RESTART so that a blocked read of
 * /dev/kmsg returns with EINTR and the loop sees the stored number. */
static const int g_quitSignals[] = {SIGHUP,    SIGINT,  SIGTERM, SIGQUIT, SIGABRT, SIGALRM,
                                    SIGVTALRM, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2};

static void QuitHandler(int signo) {
    g_quitSignal = signo;
}

static int SigActionSet(int signo, void (*handler)(int)) {
    struct sigaction action;
    (void)memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    action.sa_flags = 0;
    (void)sigemptyset(&action.sa_mask);
    return sigaction(signo, &action, NULL);
}

void InstallQuitSignals(void) {
    (void)SigActionSet(SIGPIPE, SIG_IGN);
    for (size_t i = 0; i < sizeof(g_quitSignals) / sizeof(g_quitSignals[0]); i++) {
        int ret = SigActionSet(g_quitSignals[i], QuitHandler);
        if (ret != 0) {
            SELF_LOG_ERROR("SigActionSet failed, result is %d.\n", ret);
            continue;
        }
        SELF_LOG_INFO("examine and change a signal action, signal_type=%d.\n", g_quitSignals[i]);
    }
}

int BlockQuitSignals(sigset_t *waitMask) {
    sigset_t quitSet;
    (void)sigemptyset(&quitSet);
    for (size_t i = 0; i < sizeof(g_quitSignals) / sizeof(g_quitSignals[0]); i++) {
        (void)sigaddset(&quitSet, g_quitSignals[i]);
    }
    return sigprocmask(SIG_BLOCK, &quitSet, waitMask) == 0 ? 0 : -1;
}

int GetQuitSignal(void) {
    return (int)g_quitSignal;
}

void ResetQuitSignal(void) {
    g_quitSignal = 0;
}
