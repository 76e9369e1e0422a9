/* Small system-call wrappers and owned-directory creation. Nothing here
 * logs: the self-log is built on these. */
#ifndef KMSGD_LOG_SYS_TOOL_H
#define KMSGD_LOG_SYS_TOOL_H

#include <pthread.h>
#include <pwd.h>
#include <stddef.h>
#include <sys/time.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOG_DIR_MODE 0750
#define PASSWD_BUFFER 16384U

/* Results of MakeDirOwned and MakeDirRecursive. */
enum {
    DIR_OK = 0,
    DIR_NO_PATH = 1,
    DIR_NO_MEMORY = 4,
    DIR_COPY_FAILED = 7,
    DIR_NOT_MADE = 27,
    DIR_OWNER_NOT_SET = 231,
};

/* Makes one directory (0750) owned by the current user; 0 when it exists. */
int MakeDirOwned(const char *path);

/* Makes root and then dir with MakeDirOwned; 0 when both exist afterwards,
 * -1 when either name is missing or empty. */
int MakeLogDirs(const char *root, const char *dir);

/* The current user's password entry (getpwuid_r); *found stays null when
 * there is none. */
int ToolGetOwnUser(struct passwd *entry, char *buf, size_t bufSize, struct passwd **found);

/* Wrappers: -2 for a missing argument, -1 for a failed call. */
int ToolOpenWithMode(const char *path, int flags, mode_t mode);
int ToolClose(int fd);
ssize_t ToolWrite(int fd, const void *buf, size_t len);
int ToolMkdir(const char *path, mode_t mode);
int ToolAccess(const char *path, int mode);
int ToolRealPath(const char *path, char *resolved, size_t size);
int ToolChmod(const char *path, mode_t mode);
int ToolChown(const char *path, uid_t uid, gid_t gid);
int ToolMutexLock(pthread_mutex_t *mutex);
int ToolMutexUnlock(pthread_mutex_t *mutex);
int ToolSleepMs(unsigned int ms);
int ToolGetTimeOfDay(struct timeval *tv);

/* Zeroed allocation; null for size 0. LogFree accepts null. */
void *LogMalloc(size_t size);
void LogFree(void *ptr);

#ifdef __cplusplus
}
#endif

#endif
