#define _GNU_SOURCE
#include "stubkit/stubkit.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int stub_journal(const char *lib, const char *func, const char *fmt, ...)
{
    const char *path = getenv("STUB_JOURNAL");
    if (path == NULL || path[0] == '\0') {
        return 0;
    }
    char line[STUB_JOURNAL_LINE_MAX];
    int head = snprintf(line, sizeof(line), "%s %s ", lib, func);
    if (head < 0 || (size_t)head >= sizeof(line)) {
        return -EINVAL;
    }
    va_list ap;
    va_start(ap, fmt);
    int body = vsnprintf(line + head, sizeof(line) - (size_t)head, fmt, ap);
    va_end(ap);
    if (body < 0) {
        return -EINVAL;
    }
    size_t len = (size_t)head + (size_t)body;
    /* vsnprintf returns the length it needed, not what it stored, so len can exceed the buffer. A
       head of 20 and a body of 9000 give 9020, cut to 8190; with the newline, 8191 bytes are
       written. */
    if (len > sizeof(line) - 2) {
        len = sizeof(line) - 2; /* keep the line whole: cut, never split */
    }
    line[len++] = '\n';

    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -errno;
    }
    ssize_t n = write(fd, line, len);
    /* A short write is reported and not continued, because a second write could land behind
       another writer's line. */
    int rc = (n == (ssize_t)len) ? 0 : (n < 0 ? -errno : -EIO);
    close(fd);
    return rc;
}

char *stub_escape(char *out, size_t out_size, const char *text)
{
    if (out == NULL || out_size == 0) {
        return out;
    }
    size_t o = 0;
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p != '\0'; p++) {
        /* Room for the longest escape, four characters, plus the terminator snprintf adds; n
           leaves that terminator out. */
        char buf[5];
        size_t n;
        switch (*p) {
            case '\\': memcpy(buf, "\\\\", 2); n = 2; break;
            case '\n': memcpy(buf, "\\n", 2); n = 2; break;
            case '\r': memcpy(buf, "\\r", 2); n = 2; break;
            case '\t': memcpy(buf, "\\t", 2); n = 2; break;
            case ' ': memcpy(buf, "\\s", 2); n = 2; break;
            default:
                /* Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. */
                if (*p < 0x20 || *p == 0x7f) {
                    snprintf(buf, sizeof(buf), "\\x%02x", *p);
                    n = 4;
                } else {
                    buf[0] = (char)*p;
                    n = 1;
                }
        }
        /* An escape goes in whole or not at all, and one byte is kept for the terminator. With
           out_size 4, "a" and one blank fit as a\s; a second blank would need 5 and ends the loop. */
        if (o + n >= out_size) {
            break;
        }
        memcpy(out + o, buf, n);
        o += n;
    }
    out[o] = '\0';
    return out;
}

#define FORCED_SLOTS 64

struct forced_count {
    char func[96];
    long used;
};

static pthread_mutex_t g_forced_lock = PTHREAD_MUTEX_INITIALIZER;
static struct forced_count g_forced[FORCED_SLOTS];

/* Counts one call of func; returns how many calls came before it. */
static long count_call(const char *func)
{
    long before = 0;
    pthread_mutex_lock(&g_forced_lock);
    for (int i = 0; i < FORCED_SLOTS; i++) {
        /* Slots fill from the front and are not freed, so reaching an empty one means func has no
           slot yet; it claims this one and the comparison below then matches. */
        if (g_forced[i].func[0] == '\0') {
            snprintf(g_forced[i].func, sizeof(g_forced[i].func), "%s", func);
        }
        if (strcmp(g_forced[i].func, func) == 0) {
            before = g_forced[i].used++;
            break;
        }
    }
    pthread_mutex_unlock(&g_forced_lock);
    return before;
}

enum stub_forced stub_forced_result(const char *func, long *value)
{
    char name[128];
    if (snprintf(name, sizeof(name), "STUB_RC_%s", func) >= (int)sizeof(name)) {
        return STUB_NOT_FORCED;
    }
    const char *spec = getenv(name);
    if (spec == NULL || spec[0] == '\0') {
        return STUB_NOT_FORCED;
    }
    const char *colon = strchr(spec, ':');
    if (colon != NULL) {
        char *end = NULL;
        long limit = strtol(colon + 1, &end, 10);
        /* count_call stands last so that only a well-formed limit uses up a call. With "-5:2" the
           first two calls see 0 and 1 and are forced to -5; the third sees 2 and is not. */
        if (end == colon + 1 || *end != '\0' || count_call(func) >= limit) {
            return STUB_NOT_FORCED;
        }
    }
    size_t vlen = colon ? (size_t)(colon - spec) : strlen(spec);
    if (vlen == 5 && strncmp(spec, "throw", 5) == 0) {
        return STUB_FORCED_THROW;
    }
    char text[32];
    if (vlen == 0 || vlen >= sizeof(text)) {
        return STUB_NOT_FORCED;
    }
    /* The value is copied out so that strtol stops at a terminator instead of the colon, which the
       end check would refuse. */
    memcpy(text, spec, vlen);
    text[vlen] = '\0';
    char *end = NULL;
    /* Base 0 also takes hexadecimal and octal: "0x10" is 16 and "010" is 8. */
    long v = strtol(text, &end, 0);
    if (*end != '\0') {
        return STUB_NOT_FORCED;
    }
    *value = v;
    return STUB_FORCED_VALUE;
}

int stub_wait_ms(void)
{
    const char *s = getenv("STUB_WAIT_MS");
    if (s != NULL && s[0] != '\0') {
        char *end = NULL;
        long v = strtol(s, &end, 10);
        /* Anything malformed, negative or above one hour falls back to the default, so "5s" gives
           20000. */
        if (*end == '\0' && v >= 0 && v <= 3600000) {
            return (int)v;
        }
    }
    return 20000;
}

/* Guards the descriptor, buffer and length below. stub_control_read holds it for its whole wait,
   so a second reader queues here and its own timeout starts only once it has the lock. */
static pthread_mutex_t g_control_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_control_fd = -1;
static char g_control_buf[4096];
static size_t g_control_len;

static long long now_ms(void)
{
    struct timespec ts;
    /* The monotonic clock keeps deadlines right when the wall clock is set. */
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Moves one buffered line into line; 1 when there was one. */
static int take_line(char *line, size_t line_size)
{
    /* The caller must hold g_control_lock. */
    char *nl = memchr(g_control_buf, '\n', g_control_len);
    if (nl == NULL) {
        return 0;
    }
    size_t n = (size_t)(nl - g_control_buf);
    size_t copy = n < line_size - 1 ? n : line_size - 1;
    memcpy(line, g_control_buf, copy);
    line[copy] = '\0';
    /* The whole line leaves the buffer even if only part of it fitted the caller's. From
       "go\nstop\n", 8 bytes, "go" is taken and the 5 bytes of "stop\n" move to the front. */
    g_control_len -= n + 1;
    memmove(g_control_buf, nl + 1, g_control_len);
    return 1;
}

int stub_control_read(char *line, size_t line_size, int timeout_ms)
{
    if (line == NULL || line_size == 0) {
        return -EINVAL;
    }
    const char *path = getenv("STUB_CONTROL");
    if (path == NULL || path[0] == '\0') {
        return -ENOENT;
    }
    if (timeout_ms < 0) {
        timeout_ms = stub_wait_ms();
    }
    int rc = -ETIMEDOUT;
    pthread_mutex_lock(&g_control_lock);
    if (g_control_fd < 0) {
        /* Read-write so that the FIFO never reports end-of-file between writers. */
        g_control_fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (g_control_fd < 0) {
            rc = -errno;
            pthread_mutex_unlock(&g_control_lock);
            return rc;
        }
    }
    /* Fixed once, so signals and partial lines do not lengthen the wait. */
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        /* Buffered lines come before the time check, so a timeout of 0 still returns a line read
           earlier. */
        if (take_line(line, line_size)) {
            rc = 0;
            break;
        }
        long long left = deadline - now_ms();
        if (left <= 0) {
            break;
        }
        struct pollfd pfd = {.fd = g_control_fd, .events = POLLIN};
        int pr = poll(&pfd, 1, (int)left);
        if (pr < 0 && errno != EINTR) {
            rc = -errno;
            break;
        }
        /* A timeout or an interrupted poll goes round again, where the time left decides. */
        if (pr <= 0) {
            continue;
        }
        /* take_line has just found no newline, so a full buffer is one unfinished line. Emptying
           it also keeps the read below from asking for 0 bytes. */
        if (g_control_len == sizeof(g_control_buf)) {
            g_control_len = 0; /* a line longer than the buffer: drop it */
        }
        ssize_t n = read(g_control_fd, g_control_buf + g_control_len, sizeof(g_control_buf) - g_control_len);
        if (n > 0) {
            g_control_len += (size_t)n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            rc = -errno;
            break;
        }
    }
    pthread_mutex_unlock(&g_control_lock);
    return rc;
}
