/*
 * The operation log: one text file shared by concurrent runs, appended one
 * whole line per write and rotated into one ".old" generation at 5 MiB under
 * an exclusive lock on a lock file. Every message of the tool, of the
 * library's hooks and of the crypto adapter goes here.
 *
 * Write lines with the level macros; the format must be a literal, outside
 * text goes in as an argument, and the text ends with "\n\n":
 *
 *     OPLOG_MAJOR("open crl file failed. (file=\"%s\")\n\n", path);
 */
#ifndef OP_LOG_H
#define OP_LOG_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest formatted line. */
#define OPLOG_LINE_MAX 1024u
/* Size at which the log rotates, and the size above which a rotation moves
 * it (the threshold less the longest line). */
#define OPLOG_ROTATE_THRESHOLD 0x500000u
#define OPLOG_ROTATE_MIN_SIZE (OPLOG_ROTATE_THRESHOLD - OPLOG_LINE_MAX - 1u)
#define OPLOG_TIMESTAMP_CAPACITY 128u

typedef struct {
    char *buf;
    uint32_t capacity;
} CatStrDest;

/* Creates the log directory (mode 0750) when it does not exist. */
void MkdirLogPath(void);
/* Writes one formatted line; never fails towards the caller. */
void PrintLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Local time "YYYY-MM-DD hh:mm:ss"; empty when the time cannot be read. */
void GetTimeStamp(uint32_t capacity, char *buf);
/* Descriptor of the log opened for appending, rotated first when message
 * would make it reach the threshold; -1 on failure. */
int GetRingFd(const char *path, const char *message);
/* Rotates path into path.old under the lock file; returns 0 when the log was
 * rotated or another process holds the lock, -1 when rotation cannot work. */
int SetRingFile(const char *path);
int OpenByMode(const char *path, int flags, mode_t mode);
int CatStr(const char *text1, uint32_t len1, const char *text2, uint32_t len2, CatStrDest *dest);

/* Sends the lines of the verification library's hooks and of the crypto
 * adapter to this log; the program calls it once at start. */
void OpLogInstallLibraryWriter(void);

/* Time stamp of the line being written (one static buffer: single-threaded). */
const char *OpLogTimeStamp(void);

#define OPLOG_HEAD(level) "%s " level " %s %s %s CHECK_TOOL: "
#define OPLOG_HEAD_ARGS "CRL", "root", OpLogTimeStamp(), "127.0.0.1"
#define OPLOG_MAJOR(fmt, ...) PrintLog(OPLOG_HEAD("MAJOR") fmt, OPLOG_HEAD_ARGS, ##__VA_ARGS__)
#define OPLOG_MINOR(fmt, ...) PrintLog(OPLOG_HEAD("MINOR") fmt, OPLOG_HEAD_ARGS, ##__VA_ARGS__)
#define OPLOG_SUGGESTION(fmt, ...) PrintLog(OPLOG_HEAD("SUGGESTION") fmt, OPLOG_HEAD_ARGS, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
