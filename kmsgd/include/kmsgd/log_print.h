/* The self-log (a small rotating file of kmsgd's own) and the system log. */
#ifndef KMSGD_LOG_PRINT_H
#define KMSGD_LOG_PRINT_H

#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEFAULT_LOG_ROOT "/var/log/npu/trove"
/* Replaces DEFAULT_LOG_ROOT (and so the built-in self-log paths) for tests. */
#define LOG_ROOT_ENV "KMSGD_LOG_ROOT"
#define LOG_ROOT_MAX_LEN 255U
#define SELF_LOG_DIR_MAX_LEN 263U
#define SELF_LOG_PATH_MAX_LEN 279U
#define SELF_LOG_DIR_NAME "/troved"
#define SELF_LOG_NAME "/trovedlog"
#define SELF_LOG_OLD_NAME "/trovedlog.old"
#define SELF_LOG_LOCK_NAME "/tmp.lock"

#define SELF_LOG_LINE_MAX 1023U
#define SELF_LOG_SIZE_LIMIT 1048576L
/* Re-checked under the lock: another writer may have rotated meanwhile. */
#define SELF_LOG_ROTATE_SIZE (SELF_LOG_SIZE_LIMIT - 1025L)
#define SELF_LOG_FILE_MODE 0640
#define SELF_LOG_OLD_MODE 0440

enum { SELF_LOG_FILE, SELF_LOG_OLD_FILE, SELF_LOG_LOCK_FILE, SELF_LOG_PATH_COUNT };

/* Where the self-log writes. A null or empty file or lock file means its
 * built-in default; logRoot and dir, when both are set, are made again when
 * the self-log does not open. */
typedef struct {
    const char *file;
    const char *lockFile;
    const char *logRoot;
    const char *dir;
} SelfLogPaths;

/* Takes copies of paths; null brings back the built-in defaults and no
 * directories to make. Until the first call the defaults apply. */
void SelfLogInit(const SelfLogPaths *paths);

/* The log root used when none is configured (LOG_ROOT_ENV or
 * DEFAULT_LOG_ROOT), and the built-in path of one of the self-log's files
 * under it. */
const char *SelfLogDefaultRoot(void);
const char *SelfLogDefaultPath(int which);
/* The file name (no directory) of one of the self-log's files. */
const char *SelfLogFileName(int which);

/* Appends one time-stamped line; failures drop the line. */
void SelfLogPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* One message to the system log at the given priority (LOG_WARNING, LOG_ERR). */
void SystemLogPrint(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Waits of the rotation loop while another writer holds the lock; tests
 * replace it to count the waits. */
void SelfLogSetLockWait(void (*wait)(void));

#ifdef __cplusplus
}
#endif

/* Messages carry their tag, the source file name and line. A file whose
 * messages name another source file defines LOG_SOURCE_NAME before any
 * include. */
#ifndef LOG_SOURCE_NAME
#define LOG_SOURCE_NAME __FILE_NAME__
#endif
#define SELF_LOG(tag, fmt, ...) SelfLogPrint("[" tag "] %s:%d: " fmt, LOG_SOURCE_NAME, __LINE__, ##__VA_ARGS__)
#define SELF_LOG_INFO(fmt, ...) SELF_LOG("INFO", fmt, ##__VA_ARGS__)
#define SELF_LOG_WARN(fmt, ...) SELF_LOG("WARNING", fmt, ##__VA_ARGS__)
#define SELF_LOG_ERROR(fmt, ...) SELF_LOG("ERROR", fmt, ##__VA_ARGS__)
#define SYS_LOG(priority, fmt, ...) \
    SystemLogPrint(priority, "%s:%d: " fmt, LOG_SOURCE_NAME, __LINE__, ##__VA_ARGS__)

#endif
