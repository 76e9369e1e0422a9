/*
 * Helpers shared by the platform stand-ins.
 *
 * Journal: when STUB_JOURNAL names a file, stub_journal() appends one whole
 * line "lib function key=value ..." with a single write() on an O_APPEND
 * descriptor, so lines from several threads and processes never interleave.
 *
 * Forced results: STUB_RC_<function>=VALUE forces every call of <function>
 * to return VALUE; STUB_RC_<function>=VALUE:N forces only the first N calls
 * of this process. VALUE "throw" asks a C++ entry point to throw.
 *
 * Control channel: when STUB_CONTROL names a FIFO made by the test, a
 * stand-in that waits for an outside event reads one command line from it.
 * Every wait gives up after STUB_WAIT_MS milliseconds (default 20000).
 */
#ifndef STUBKIT_STUBKIT_H
#define STUBKIT_STUBKIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STUB_JOURNAL_LINE_MAX 8192

/* Appends "lib func <formatted>\n" to the journal; 0, or a negative errno.
 * Without STUB_JOURNAL it does nothing and returns 0. */
int stub_journal(const char *lib, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* Copies text into out as one journal token: '\\', '\n', '\r', '\t', ' '
 * and other unprintable bytes become escapes (\\, \n, \r, \t, \s, \xHH).
 * The result is always terminated and cut to fit. Returns out. */
char *stub_escape(char *out, size_t out_size, const char *text);

enum stub_forced { STUB_NOT_FORCED = 0, STUB_FORCED_VALUE = 1, STUB_FORCED_THROW = 2 };

/* Looks up STUB_RC_<func>; on STUB_FORCED_VALUE stores the value in *value
 * (left untouched otherwise). Counts the call against an N limit. */
enum stub_forced stub_forced_result(const char *func, long *value);

/* Milliseconds a stand-in may wait for an outside event. */
int stub_wait_ms(void);

/* Reads the next command line from the STUB_CONTROL FIFO into line (without
 * the newline). 0 on success, -ENOENT when no control channel is set,
 * -ETIMEDOUT when nothing arrived within timeout_ms (stub_wait_ms() when
 * negative), another negative errno on failure. Lines are not lost between
 * calls: the FIFO stays open and unread bytes are kept. */
int stub_control_read(char *line, size_t line_size, int timeout_ms);

/* Little-endian field readers for records checked by byte offset. */
static inline uint32_t stub_u32_at(const void *rec, size_t off)
{
    const unsigned char *p = (const unsigned char *)rec + off;
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline int stub_all_zero(const void *rec, size_t off, size_t len)
{
    const unsigned char *p = (const unsigned char *)rec + off;
    for (size_t i = 0; i < len; i++) {
        if (p[i] != 0) {
            return 0;
        }
    }
    return 1;
}

#ifdef __cplusplus
}
#endif

#endif
