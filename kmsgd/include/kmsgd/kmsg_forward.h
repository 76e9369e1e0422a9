/* The record forwarder: one read pass over /dev/kmsg, and the parse,
 * format and hand-over of one record to the device log. */
#ifndef KMSGD_KMSG_FORWARD_H
#define KMSGD_KMSG_FORWARD_H

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

#include "kmsgd/kmsg_record.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KMSGD_MODULE_ID 23
#define KMSG_DEVICE "/dev/kmsg"
#define KMSG_ERROR_PAUSE_MS 1000U
/* A read buffer holds the largest record and a terminating zero. */
#define KMSG_BUFFER_SIZE (KMSG_RECORD_MAX + 1U)

/* One reader of kernel records; read and pause are seams for tests. */
typedef struct {
    int fd;
    char *readBuf; /* KMSG_BUFFER_SIZE bytes */
    ssize_t (*read)(int fd, void *buf, size_t count);
    void (*pause)(unsigned int ms);
    /* Null: the waits and the pause run with the current mask. Otherwise the
     * quit signals are blocked outside the waits and this is the mask to wait
     * with: a quit signal that arrives after the loop checked the quit flag
     * stays pending and ends the next wait at once, instead of being lost
     * before a wait that then lasts until the next record. */
    const sigset_t *waitMask;
    unsigned int readsSinceWait;
} KmsgReader;

/* Records read without a wait before pending quit signals are taken. */
#define KMSG_DRAIN_BATCH 64U

enum { KMSG_PASS_FORWARDED = 0, KMSG_PASS_DROPPED = 1, KMSG_PASS_RETRY = 2, KMSG_PASS_FAILED = -1 };

/* A reader over fd with the real read and sleep; readBuf is the caller's. */
void KmsgReaderInit(KmsgReader *reader, int fd, char *readBuf);

/* One pass of the loop: read one record, parse, format and forward it; or,
 * when the device has none, wait for one (KMSG_PASS_RETRY). */
int KmsgReadPass(KmsgReader *reader);

/* Parses, formats and forwards the len bytes read into readBuf. */
int KmsgHandleRecord(char *readBuf, size_t len);

/* Hands text to the device log at severity (0..7). */
void ForwardKmsgLine(unsigned int severity, const char *text);

/* Opens /dev/kmsg (or path) read-only and non-blocking at its end; the
 * descriptor or -1. */
int OpenKmsgAtEnd(const char *path);

#ifdef __cplusplus
}
#endif

#endif
