/*
 * Gives the checking and the sending side one set of rules for names, socket paths, time and
 * settings. Both sides build paths through the same function, so a target name leads to the socket
 * its receiver has bound. Names are checked and terminated first, since the path function expects
 * a C string.
 */
#define _GNU_SOURCE
#include "common.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "stubkit/stubkit.h"

/* Leaves *value untouched when nothing is forced. */
int pulsecheck_forced(const char *func, int *value) {
    long forced = 0;
    if (stub_forced_result(func, &forced) == STUB_FORCED_VALUE) {
        *value = (int)forced;
        return 1;
    }
    return 0;
}

/* Reads at most 255 bytes and stops at a zero byte, so text needs no terminator. For NULL the
   result is a literal and out is not written: use the return value, not out. */
const char *pulsecheck_token(char *out, size_t out_size, const char *text, uint32_t len) {
    char raw[256];
    if (text == NULL) {
        return "(null)";
    }
    size_t n = len < sizeof(raw) - 1 ? len : sizeof(raw) - 1;
    size_t i = 0;
    for (; i < n && text[i] != '\0'; i++) {
        raw[i] = text[i];
    }
    raw[i] = '\0';
    return stub_escape(out, out_size, raw);
}

int pulsecheck_copy_name(char *out, const char *name, uint32_t len) {
    /* The length limit is tested before strnlen reads the name. A zero byte inside fails: "ab\0c"
       with len 4 gives 2. */
    if (name == NULL || len == 0 || len > PULSECHECK_NAME_MAX || strnlen(name, len) != len) {
        return -EINVAL;
    }
    memcpy(out, name, len);
    out[len] = '\0';
    return 0;
}

int pulsecheck_socket_path(char *out, size_t out_size, const char *name) {
    const char *dir = getenv("PULSECHECK_DIR");
    const char *root = getenv("WARDEN_FS_ROOT");
    int n;
    if (dir != NULL && dir[0] != '\0') {
        n = snprintf(out, out_size, "%s%shb.%s", dir, dir[strlen(dir) - 1] == '/' ? "" : "/", name);
    } else {
        n = snprintf(out, out_size, "%s/dev/shm/iam/pulsecheck/hb.%s", root != NULL ? root : "", name);
    }
    /* A slash would lead into another directory. By now out has been written, so it means nothing
       unless 0 is returned. */
    if (strchr(name, '/') != NULL) {
        return -EINVAL;
    }
    return (n < 0 || (size_t)n >= out_size) ? -ENAMETOOLONG : 0;
}

int pulsecheck_env_ms(const char *var, int fallback) {
    const char *text = getenv(var);
    if (text == NULL || text[0] == '\0') {
        return fallback;
    }
    char *end = NULL;
    long value = strtol(text, &end, 10);
    /* The whole text must be a number from 1 to 3599999; "250ms" gives the fallback. */
    return (*end == '\0' && value > 0 && value < 3600000) ? (int)value : fallback;
}

int64_t pulsecheck_now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

struct timespec pulsecheck_deadline(int ms) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += ms / 1000;
    at.tv_nsec += (long)(ms % 1000) * 1000000L;
    /* tv_nsec must stay below one second. At .7 s, 1500 ms gives 1.2 s, which becomes one more
       second and .2 s. */
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}
