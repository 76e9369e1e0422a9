/* The log root, the self-log directory and the self-log's three paths. */
#ifndef KMSGD_LOG_PATH_MGR_H
#define KMSGD_LOG_PATH_MGR_H

#include "kmsgd/log_print.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEFAULT_WORKSPACE "/usr/trove"
#define WORKSPACE_MAX_LEN 64U

/* Each of these hands the paths it set up to the self-log (SelfLogInit). */
int InitSelfLogPaths(void);
void FreeSelfLogPaths(void);
const char *GetSelfLogPath(void);
const char *GetSelfLogOldPath(void);
const char *GetSelfLogLockPath(void);

int InitLogRootPath(void);
int InitWorkspacePath(void);
const char *GetLogRootPath(void);
const char *GetWorkspacePath(void);

#ifdef __cplusplus
}
#endif

#endif
