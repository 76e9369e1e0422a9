/*
 * Puts size checks and a defined failure result in front of the standard memory, string and printf
 * functions. The block functions share one argument check, while the string functions measure the
 * source and hand over to one routine that tests fit and overlap before writing. The formatting
 * functions all end in vsnprintf_s. When the destination is null or its size is refused, nothing
 * is written, since there is no usable buffer to clear.
 */
#include "safestr.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static int bad_size(size_t size)
{
    return size == 0 || size > SAFESTR_MAX_SIZE;
}

/* Compared as integers, because ordering pointers to different objects is undefined in C. Ranges
   that just touch do not overlap: 8 bytes at 100 and a block at 108 are apart, a block at 107 is
   not. */
static int overlaps(const void *a, size_t alen, const void *b, size_t blen)
{
    uintptr_t pa = (uintptr_t)a;
    uintptr_t pb = (uintptr_t)b;
    return pa < pb + blen && pb < pa + alen;
}

/* The checks shared by the two block copies; on failure the destination is cleared. */
static errno_t check_block_copy(void *dest, size_t dest_size, const void *src, size_t count)
{
    if (dest == NULL || bad_size(dest_size)) {
        return SAFESTR_EINVAL;
    }
    errno_t rc = 0;
    /* A null source fails even when count is 0. */
    if (src == NULL) {
        rc = SAFESTR_EINVAL;
    } else if (count > dest_size) {
        rc = SAFESTR_ERANGE;
    }
    if (rc != 0) {
        memset(dest, 0, dest_size);
    }
    return rc;
}

errno_t memcpy_s(void *dest, size_t dest_size, const void *src, size_t count)
{
    errno_t rc = check_block_copy(dest, dest_size, src, count);
    if (rc != 0 || count == 0) {
        return rc;
    }
    /* Identical pointers count as overlapping too. Clearing dest then also wipes the shared part
       of the source. */
    if (overlaps(dest, count, src, count)) {
        memset(dest, 0, dest_size);
        return SAFESTR_EOVERLAP;
    }
    memcpy(dest, src, count);
    return 0;
}

errno_t memmove_s(void *dest, size_t dest_size, const void *src, size_t count)
{
    errno_t rc = check_block_copy(dest, dest_size, src, count);
    if (rc != 0) {
        return rc;
    }
    /* memmove copes with overlap, so no such test is made here. */
    memmove(dest, src, count);
    return 0;
}

errno_t memset_s(void *dest, size_t dest_size, int c, size_t count)
{
    if (dest == NULL || bad_size(dest_size)) {
        return SAFESTR_EINVAL;
    }
    /* Fills the whole destination and still reports the error, so the buffer does not keep old
       content. */
    if (count > dest_size) {
        memset(dest, c, dest_size);
        return SAFESTR_ERANGE;
    }
    memset(dest, c, count);
    return 0;
}

/* Copies n bytes of src plus a terminator into dest after its first
 * offset bytes; the shared tail of the copy and append functions. */
static errno_t put_string(char *dest, size_t dest_size, size_t offset, const char *src, size_t n)
{
    /* The equal case fails because the terminator needs a byte: with size 6, five characters fit
       and six do not. In an append, a failure also discards the text that was there before. */
    if (offset + n >= dest_size) {
        dest[0] = '\0';
        return SAFESTR_ERANGE;
    }
    if (overlaps(dest, offset + n + 1, src, n + 1)) {
        dest[0] = '\0';
        return SAFESTR_EOVERLAP;
    }
    memcpy(dest + offset, src, n);
    dest[offset + n] = '\0';
    return 0;
}

static errno_t check_string_args(char *dest, size_t dest_size, const char *src)
{
    if (dest == NULL || bad_size(dest_size)) {
        return SAFESTR_EINVAL;
    }
    if (src == NULL) {
        dest[0] = '\0';
        return SAFESTR_EINVAL;
    }
    return 0;
}

errno_t strcpy_s(char *dest, size_t dest_size, const char *src)
{
    errno_t rc = check_string_args(dest, dest_size, src);
    if (rc != 0) {
        return rc;
    }
    /* Reads at most dest_size bytes of src. Reaching that limit means the text is too long, and
       put_string refuses it. */
    return put_string(dest, dest_size, 0, src, strnlen(src, dest_size));
}

errno_t strncpy_s(char *dest, size_t dest_size, const char *src, size_t count)
{
    errno_t rc = check_string_args(dest, dest_size, src);
    if (rc != 0) {
        return rc;
    }
    /* Stopping at count is not an error: "abcdef" with count 3 and size 4 gives "abc". With count
       4 the terminator no longer fits and the copy fails. */
    size_t limit = count < dest_size ? count : dest_size;
    return put_string(dest, dest_size, 0, src, strnlen(src, limit));
}

errno_t strcat_s(char *dest, size_t dest_size, const char *src)
{
    errno_t rc = check_string_args(dest, dest_size, src);
    if (rc != 0) {
        return rc;
    }
    size_t used = strnlen(dest, dest_size);
    if (used == dest_size) {
        dest[0] = '\0';
        return SAFESTR_EINVAL; /* destination was not terminated */
    }
    /* used is below dest_size here, so at least one byte is left, if only for the terminator. */
    return put_string(dest, dest_size, used, src, strnlen(src, dest_size - used));
}

errno_t strncat_s(char *dest, size_t dest_size, const char *src, size_t count)
{
    errno_t rc = check_string_args(dest, dest_size, src);
    if (rc != 0) {
        return rc;
    }
    size_t used = strnlen(dest, dest_size);
    if (used == dest_size) {
        dest[0] = '\0';
        return SAFESTR_EINVAL;
    }
    size_t room = dest_size - used;
    /* With "ab" in 5 bytes, "xyz" and count 2: room is 3, limit 2, and the result is "abxy". */
    size_t limit = count < room ? count : room;
    return put_string(dest, dest_size, used, src, strnlen(src, limit));
}

int vsnprintf_s(char *dest, size_t dest_size, size_t count, const char *format, va_list ap)
{
    if (dest == NULL || bad_size(dest_size)) {
        return -1;
    }
    if (format == NULL) {
        dest[0] = '\0';
        return -1;
    }
    /* Decides what happens to long output. With size 8, "hello" and count 3 leave "hel" and return
       -1; with count 8 a nine-character output leaves dest empty. */
    int cut = count < dest_size;
    size_t room = cut ? count + 1 : dest_size;
    int n = vsnprintf(dest, room, format, ap);
    if (n < 0) {
        dest[0] = '\0';
        return -1;
    }
    /* vsnprintf returns the length the full output would have had, so a value of room or more
       means it was cut. */
    if ((size_t)n < room) {
        return n;
    }
    if (!cut) {
        dest[0] = '\0';
    }
    return -1;
}

int snprintf_s(char *dest, size_t dest_size, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf_s(dest, dest_size, count, format, ap);
    va_end(ap);
    return n;
}

int vsprintf_s(char *dest, size_t dest_size, const char *format, va_list ap)
{
    /* Passing dest_size as count rules out the cut mode, so output that does not fit leaves dest
       empty. */
    return vsnprintf_s(dest, dest_size, dest_size, format, ap);
}

int sprintf_s(char *dest, size_t dest_size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsprintf_s(dest, dest_size, format, ap);
    va_end(ap);
    return n;
}
