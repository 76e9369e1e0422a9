/* The self-log (a small rotating file of kmsgd's own) and the system log. */
#ifndef KMSGD_LOG_PRINT_H
#define KMSGD_LOG_PRINT_H

#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SELF_LOG_LINE_MAX 1023U
#define SELF_LOG_SIZE_LIMIT 1048576L
/* Re-checked under the lock: another writer may have rotated meanwhile. */
#define SELF_LOG_ROTATE_SIZE (SELF_LOG_SIZE_LIMIT - 1025L)
#define SELF_LOG_FILE_MODE 0640
#define SELF_LOG_OLD_MODE 0440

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

/* Messages carry their tag, the source file name and line. */
#define SELF_LOG(tag, fmt, ...) SelfLogPrint("[" tag "] %s:%d: " fmt, __FILE_NAME__, __LINE__, ##__VA_ARGS__)
#define SELF_LOG_INFO(fmt, ...) SELF_LOG("INFO", fmt, ##__VA_ARGS__)
#define SELF_LOG_WARN(fmt, ...) SELF_LOG("WARNING", fmt, ##__VA_ARGS__)
#define SELF_LOG_ERROR(fmt, ...) SELF_LOG("ERROR", fmt, ##__VA_ARGS__)
#define SYS_LOG(priority, fmt, ...) \
    SystemLogPrint(priority, "%s:%d: " fmt, __FILE_NAME__, __LINE__, ##__VA_ARGS__)

#endif
