/* Helpers shared by the heartbeat stand-in's source files. */
#ifndef PULSECHECK_COMMON_H
#define PULSECHECK_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

/* Longest name a heartbeat carries. */
#define PULSECHECK_NAME_MAX 100

/* The forced result of func (STUB_RC_<func>) in *value: 1 when forced. */
int pulsecheck_forced(const char *func, int *value);

/* A name of the given length, escaped for the journal. */
const char *pulsecheck_token(char *out, size_t out_size, const char *text, uint32_t len);

/* Copies a name of exactly len bytes (1-100, no zero byte) into out, which
 * holds PULSECHECK_NAME_MAX + 1 bytes; 0 or -EINVAL. */
int pulsecheck_copy_name(char *out, const char *name, uint32_t len);

/* The socket path of name's heartbeats into out; 0 or a negative errno. */
int pulsecheck_socket_path(char *out, size_t out_size, const char *name);

/* A positive number of milliseconds from the environment, else fallback. */
int pulsecheck_env_ms(const char *var, int fallback);

/* Monotonic time in nanoseconds: silence is measured unrounded, so a name is
 * never taken for lost while part of its loss period is still missing. */
int64_t pulsecheck_now_ns(void);

/* An absolute CLOCK_MONOTONIC time ms milliseconds from now, for condition
 * variables set to that clock. */
struct timespec pulsecheck_deadline(int ms);

#endif
