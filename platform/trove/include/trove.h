/* Device logging library (stand-in). Levels: 0 debug, 1 info, 2 warning, 3 error. */
#ifndef TROVE_H
#define TROVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DLOG_DEBUG 0
#define DLOG_INFO 1
#define DLOG_WARN 2
#define DLOG_ERROR 3

/* Event ids are the module id with this flag added. */
#define DLOG_EVENT_FLAG 0x1000000

/* Log attribute record, 64 bytes, passed by value to DlogSetAttr. */
typedef struct {
    uint32_t ownerKind;
    uint32_t pid;
    uint32_t deviceId;
    uint32_t reserved;
    uint8_t pad[48];
} LogAttr;

int CheckLogLevel(int moduleId, int level);
void DlogErrorInner(int moduleId, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void DlogWarnInner(int moduleId, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void DlogInfoInner(int moduleId, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void DlogDebugInner(int moduleId, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void DlogEventInner(int moduleId, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void DlogFlush(void);
int DlogSetAttr(LogAttr attr);
int dlog_setlevel(int moduleId, int level, int enableEvent);

#ifdef __cplusplus
}
#endif

#endif
