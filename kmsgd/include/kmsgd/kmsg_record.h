/* Parsing of one /dev/kmsg record and its rewrite into a log line. */
#ifndef KMSGD_KMSG_RECORD_H
#define KMSGD_KMSG_RECORD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest record the kernel hands out in one read. */
#define KMSG_RECORD_MAX 8192U
/* Room of a formatted log line. */
#define KMSG_LINE_MAX 1022U
/* Copy budget of the text: an escape costs 5, other characters 2. */
#define KMSG_TEXT_BUDGET 1024U

typedef struct {
    uint16_t priority;
    uint64_t timestampUs;
} KmsgRecord;

/*
 * Parses the record in buf[0..len) in place: the unescaped message text is
 * moved to buf[0] and terminated, so buf must hold len + 1 bytes. Every
 * scan stops at len or at a zero byte. 0, or -ERANGE when the priority or
 * the time stamp overflows (the record is dropped).
 */
int ParseKmsgRecord(char *buf, size_t len, KmsgRecord *record);

/* "<severity>[seconds.micros] text" into out; its length, or -1. */
int FormatKmsgLine(char *out, size_t outSize, const KmsgRecord *record, const char *text);

#ifdef __cplusplus
}
#endif

#endif
