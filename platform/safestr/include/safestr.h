/*
 * Bounded string and memory functions. Every function takes the destination
 * size first, returns 0 on success and nonzero on failure (a null pointer, a
 * zero or oversized destination, overlapping buffers, or a result that does
 * not fit), never writes past the destination size, and leaves a string
 * destination empty on failure.
 */
#ifndef SAFESTR_H
#define SAFESTR_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int errno_t;

/* Largest destination size accepted; larger values are taken as a sign of
 * a negative length cast to size_t. */
#define SAFESTR_MAX_SIZE ((size_t)0x7fffffffUL)

#define SAFESTR_EINVAL 22
#define SAFESTR_ERANGE 34
#define SAFESTR_EOVERLAP 54

errno_t memcpy_s(void *dest, size_t dest_size, const void *src, size_t count);
errno_t memmove_s(void *dest, size_t dest_size, const void *src, size_t count);
errno_t memset_s(void *dest, size_t dest_size, int c, size_t count);
errno_t strcpy_s(char *dest, size_t dest_size, const char *src);
errno_t strncpy_s(char *dest, size_t dest_size, const char *src, size_t count);
errno_t strcat_s(char *dest, size_t dest_size, const char *src);
errno_t strncat_s(char *dest, size_t dest_size, const char *src, size_t count);

/* Formatting: the number of characters written, or -1. snprintf_s and
 * vsnprintf_s write at most count characters; when count is below
 * dest_size a longer output is cut to count characters and -1 returned;
 * otherwise an output that does not fit leaves dest empty and returns -1. */
int sprintf_s(char *dest, size_t dest_size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int vsprintf_s(char *dest, size_t dest_size, const char *format, va_list ap)
    __attribute__((format(printf, 3, 0)));
int snprintf_s(char *dest, size_t dest_size, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int vsnprintf_s(char *dest, size_t dest_size, size_t count, const char *format, va_list ap)
    __attribute__((format(printf, 4, 0)));

/* Like sscanf, but every %c, %s and %[ target is followed by its size as a
 * size_t. Returns the number of assigned fields,
 * or -1 at end of input before the first conversion or on a bad call. */
int sscanf_s(const char *buffer, const char *format, ...);
int vsscanf_s(const char *buffer, const char *format, va_list ap);

#ifdef __cplusplus
}
#endif

#endif
