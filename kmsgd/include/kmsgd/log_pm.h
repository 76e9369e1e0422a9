/* Process handling: daemonising, readiness towards warden and quit signals. */
#ifndef KMSGD_LOG_PM_H
#define KMSGD_LOG_PM_H

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

#define READY_ATTEMPTS 3

/* daemon(), changing to '/' and keeping the standard streams; 0 or -1. */
int DaemonizeKmsgd(void);

/* IAMResMgrReady up to READY_ATTEMPTS times; 0 once accepted, -1 otherwise. */
int WaitResourceManagerReady(void);

/* Ignores SIGPIPE and installs the quit handler (no SA_RESTART). */
void InstallQuitSignals(void);

/* Blocks the quit signals; *waitMask gets the mask to wait with (the
 * previous one). 0 or -1. */
int BlockQuitSignals(sigset_t *waitMask);

/* The signal that ended the run, 0 while running. */
int GetQuitSignal(void);
void ResetQuitSignal(void);

#ifdef __cplusplus
}
#endif

#endif
