/* The log root, the self-log directory and the self-log's three paths. */
#ifndef KMSGD_LOG_PATH_MGR_H
#define KMSGD_LOG_PATH_MGR_H

#ifdef __cplusplus
extern "C" {
#endif

#define DEFAULT_LOG_ROOT "/var/log/npu/trove"
/* Replaces DEFAULT_LOG_ROOT (and so the built-in self-log paths) for tests. */
#define LOG_ROOT_ENV "KMSGD_LOG_ROOT"
#define DEFAULT_WORKSPACE "/usr/trove"
#define LOG_ROOT_MAX_LEN 255U
#define SELF_LOG_DIR_MAX_LEN 263U
#define SELF_LOG_PATH_MAX_LEN 279U
#define WORKSPACE_MAX_LEN 64U

int InitSelfLogPaths(void);
void FreeSelfLogPaths(void);
const char *GetSelfLogPath(void);
const char *GetSelfLogOldPath(void);
const char *GetSelfLogLockPath(void);
int InitLogDirs(void);

int InitLogRootPath(void);
int InitWorkspacePath(void);
const char *GetLogRootPath(void);
const char *GetWorkspacePath(void);

#ifdef __cplusplus
}
#endif

#endif
