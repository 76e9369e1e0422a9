/*
 * One /dev/kmsg record: "priority,sequence,timestamp,flags[,...];text".
 * Every scan is bounded by the record's end, because the record comes from
 * the kernel (or anything that holds the descriptor) and need not be well
 * formed.
 */
#include "kmsgd/kmsg_record.h"

#include <errno.h>
#include <stdio.h>

#include "safestr.h"

#define ESCAPE_COST 5U
#define PLAIN_COST 2U
#define SEVERITY_MASK 7U
#define US_PER_SECOND 1000000ULL

typedef struct {
    const char *pos;
    const char *end;
} Cursor;

static int AtEnd(const Cursor *c) {
    return c->pos >= c->end || *c->pos == '\0';
}

static int IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

/* Skips one separator, if any is left. */
static void SkipOne(Cursor *c) {
    if (!AtEnd(c)) {
        c->pos++;
    }
}

static int ReadU16(Cursor *c, uint16_t *out) {
    uint32_t value = 0;
    for (; !AtEnd(c) && IsDigit(*c->pos); c->pos++) {
        value = value * 10U + (uint32_t)(*c->pos - '0');
        if (value > UINT16_MAX) {
            return -ERANGE;
        }
    }
    *out = (uint16_t)value;
    SkipOne(c);
    return 0;
}

static int ReadU64(Cursor *c, uint64_t *out) {
    uint64_t value = 0;
    for (; !AtEnd(c) && IsDigit(*c->pos); c->pos++) {
        uint64_t digit = (uint64_t)(*c->pos - '0');
        if (value > (UINT64_MAX - digit) / 10U) {
            return -ERANGE;
        }
        value = value * 10U + digit;
    }
    *out = value;
    SkipOne(c);
    return 0;
}

static void SkipNumber(Cursor *c) {
    while (!AtEnd(c) && IsDigit(*c->pos)) {
        c->pos++;
    }
    SkipOne(c);
}

/* Moves past the first ';'; 0 when the record has none. */
static int SkipPastSemicolon(Cursor *c) {
    while (!AtEnd(c)) {
        if (*c->pos++ == ';') {
            return 1;
        }
    }
    return 0;
}

/* Digit value for '0'-'9', 10-35 for letters, the code itself otherwise. */
static unsigned int CharValue(unsigned char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'z') {
        return ch - 'a' + 10U;
    }
    if (ch >= 'A' && ch <= 'Z') {
        return ch - 'A' + 10U;
    }
    return ch;
}

/* "\xHH" with both characters inside the record. */
static int IsEscape(const Cursor *c) {
    return c->end - c->pos >= 4 && c->pos[0] == '\\' && c->pos[1] == 'x' && c->pos[2] != '\0' &&
           c->pos[3] != '\0';
}

static void CopyText(Cursor *c, char *dst) {
    unsigned int cost = 0;
    while (!AtEnd(c) && cost <= KMSG_TEXT_BUDGET) {
        if (IsEscape(c)) {
            unsigned int high = CharValue((unsigned char)c->pos[2]) % 16U;
            unsigned int low = CharValue((unsigned char)c->pos[3]);
            *dst++ = (char)(unsigned char)((high * 16U + low) & 0xffU);
            c->pos += 4;
            cost += ESCAPE_COST;
        } else {
            *dst++ = *c->pos++;
            cost += PLAIN_COST;
        }
    }
    *dst = '\0';
}

int ParseKmsgRecord(char *buf, size_t len, KmsgRecord *record) {
    Cursor c = {buf, buf + len};
    KmsgRecord parsed = {0, 0};
    if (ReadU16(&c, &parsed.priority) != 0) {
        return -ERANGE;
    }
    SkipNumber(&c);
    if (ReadU64(&c, &parsed.timestampUs) != 0) {
        return -ERANGE;
    }
    if (SkipPastSemicolon(&c)) {
        /* The text only moves towards the start, never past what was read. */
        CopyText(&c, buf);
    } else {
        buf[0] = '\0';
    }
    *record = parsed;
    return 0;
}

int FormatKmsgLine(char *out, size_t outSize, const KmsgRecord *record, const char *text) {
    unsigned short severity = (unsigned short)(record->priority & SEVERITY_MASK);
    unsigned long seconds = (unsigned long)(record->timestampUs / US_PER_SECOND);
    unsigned long micros = (unsigned long)(record->timestampUs % US_PER_SECOND);
    return snprintf_s(out, outSize, KMSG_LINE_MAX, "<%hu>[%lu.%06lu] %s", severity, seconds, micros, text);
}
