/* sscanf_s: a small scanner, because each %c, %s and %[ target is followed
 * by its size and a va_list cannot be handed on to vsscanf without it. */
#include <ctype.h>
#include <errno.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "safestr.h"

/* The length modifier of a conversion, which decides the type of the pointer taken from the
   argument list. */
enum length_mod { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_J, LEN_Z, LEN_T, LEN_BIG_L };

/* One parsed conversion. It is zeroed for every % in the format, so a missing width reads as 0 and
   suppress as false. */
struct conversion {
    bool suppress;
    size_t width; /* 0: none */
    enum length_mod length;
    char type;
    bool set[256]; /* %[ scan set */
};

/* Returns the position after the modifier. Two letters are tried before one, so "hhd" is LEN_HH
   and not LEN_H followed by a stray h. Without a modifier the position does not move. */
static const char *parse_length(const char *f, enum length_mod *len)
{
    *len = LEN_NONE;
    switch (*f) {
        case 'h':
            if (f[1] == 'h') { *len = LEN_HH; return f + 2; }
            *len = LEN_H; return f + 1;
        case 'l':
            if (f[1] == 'l') { *len = LEN_LL; return f + 2; }
            *len = LEN_L; return f + 1;
        case 'j': *len = LEN_J; return f + 1;
        case 'z': *len = LEN_Z; return f + 1;
        case 't': *len = LEN_T; return f + 1;
        case 'L': *len = LEN_BIG_L; return f + 1;
        default: return f;
    }
}

/* Parses a %[ set starting after '['; returns the position after ']' or NULL. */
static const char *parse_set(const char *f, bool set[256])
{
    bool negate = false;
    if (*f == '^') {
        negate = true;
        f++;
    }
    memset(set, 0, 256 * sizeof(bool));
    /* A ] directly after [ or [^ belongs to the set and does not end it: "[]a]" accepts ] and a. */
    if (*f == ']') {
        set[(unsigned char)']'] = true;
        f++;
    }
    while (*f != '\0' && *f != ']') {
        unsigned char lo = (unsigned char)*f;
        /* A dash makes a range only between two characters: "a-c" sets a, b and c, while in "a-]"
           the dash is an ordinary member. */
        if (f[1] == '-' && f[2] != ']' && f[2] != '\0') {
            unsigned char hi = (unsigned char)f[2];
            /* The counter is wider than unsigned char, so a range ending at 255 still finishes. A
               reversed range such as "c-a" adds nothing. */
            for (unsigned c = lo; c <= hi; c++) set[c] = true;
            f += 3;
        } else {
            set[lo] = true;
            f++;
        }
    }
    if (*f != ']') {
        return NULL;
    }
    if (negate) {
        for (int c = 0; c < 256; c++) set[c] = !set[c];
    }
    /* Done after the negation, which would otherwise have switched the zero byte on. scan_text
       relies on this to stop at the end of the input. */
    set[0] = false;
    return f + 1;
}

/* The list is passed by pointer so that the caller's position moves on too. The type given to
   va_arg must match the pointer the caller passed, hence one case per modifier. */
static void store_signed(va_list *ap, enum length_mod len, long long v)
{
    switch (len) {
        case LEN_HH: *va_arg(*ap, signed char *) = (signed char)v; break;
        case LEN_H: *va_arg(*ap, short *) = (short)v; break;
        case LEN_L: *va_arg(*ap, long *) = (long)v; break;
        case LEN_LL: *va_arg(*ap, long long *) = v; break;
        case LEN_J: *va_arg(*ap, intmax_t *) = (intmax_t)v; break;
        case LEN_Z: *va_arg(*ap, ssize_t *) = (ssize_t)v; break;
        case LEN_T: *va_arg(*ap, ptrdiff_t *) = (ptrdiff_t)v; break;
        default: *va_arg(*ap, int *) = (int)v; break;
    }
}

static void store_unsigned(va_list *ap, enum length_mod len, unsigned long long v)
{
    switch (len) {
        case LEN_HH: *va_arg(*ap, unsigned char *) = (unsigned char)v; break;
        case LEN_H: *va_arg(*ap, unsigned short *) = (unsigned short)v; break;
        case LEN_L: *va_arg(*ap, unsigned long *) = (unsigned long)v; break;
        case LEN_LL: *va_arg(*ap, unsigned long long *) = v; break;
        case LEN_J: *va_arg(*ap, uintmax_t *) = (uintmax_t)v; break;
        case LEN_Z: *va_arg(*ap, size_t *) = (size_t)v; break;
        case LEN_T: *va_arg(*ap, ptrdiff_t *) = (ptrdiff_t)v; break;
        default: *va_arg(*ap, unsigned int *) = (unsigned int)v; break;
    }
}

/* Reads a number at *in; false on a matching failure. */
static bool scan_number(const char **in, const struct conversion *cv, va_list *ap)
{
    char text[128];
    /* Works on a copy of at most 127 characters, because the strto functions know no width. With
       "%3d" and "12345" the copy is "123", and "45" stays for the next conversion. */
    size_t width = cv->width ? cv->width : sizeof(text) - 1;
    if (width > sizeof(text) - 1) {
        width = sizeof(text) - 1;
    }
    size_t n = strnlen(*in, width);
    memcpy(text, *in, n);
    text[n] = '\0';
    char *end = NULL;
    errno = 0;
    int base = 10;
    switch (cv->type) {
        /* Base 0 lets the prefix decide: 0x for hexadecimal, a leading 0 for octal, otherwise
           decimal. */
        case 'i': base = 0; break;
        case 'o': base = 8; break;
        case 'x': case 'X': case 'p': base = 16; break;
        default: break;
    }
    if (strchr("eEfgGaA", cv->type) != NULL) {
        long double v = strtold(text, &end);
        /* No digits were found. The input position and the argument list are left as they were. */
        if (end == text) return false;
        if (!cv->suppress) {
            if (cv->length == LEN_L) *va_arg(*ap, double *) = (double)v;
            else if (cv->length == LEN_BIG_L) *va_arg(*ap, long double *) = v;
            else *va_arg(*ap, float *) = (float)v;
        }
    } else if (cv->type == 'd' || cv->type == 'i') {
        long long v = strtoll(text, &end, base);
        if (end == text) return false;
        if (!cv->suppress) store_signed(ap, cv->length, v);
    } else {
        unsigned long long v = strtoull(text, &end, base);
        if (end == text) return false;
        if (!cv->suppress) {
            if (cv->type == 'p') *va_arg(*ap, void **) = (void *)(uintptr_t)v;
            else store_unsigned(ap, cv->length, v);
        }
    }
    *in += end - text;
    return true;
}

/* %c, %s and %[: copies into a sized target. */
static bool scan_text(const char **in, const struct conversion *cv, va_list *ap)
{
    const char *p = *in;
    /* Without a width %c takes one character, while %s and %[ run until the input stops matching. */
    size_t limit = cv->width ? cv->width : (cv->type == 'c' ? 1 : SIZE_MAX);
    size_t n = 0;
    if (cv->type == 'c') {
        while (n < limit && p[n] != '\0') n++;
        /* %c needs its full width: "%3c" fails on "ab". */
        if (n < limit) return false;
    } else if (cv->type == 's') {
        while (n < limit && p[n] != '\0' && !isspace((unsigned char)p[n])) n++;
    } else {
        while (n < limit && cv->set[(unsigned char)p[n]]) n++;
    }
    if (n == 0) {
        return false;
    }
    /* A suppressed conversion has neither a target nor a size in the argument list, so nothing may
       be taken from it. */
    if (!cv->suppress) {
        char *dest = va_arg(*ap, char *);
        size_t size = va_arg(*ap, size_t);
        /* %c adds no terminator: "%3c" needs a size of 3, but a three-letter %s needs 4. */
        size_t need = cv->type == 'c' ? n : n + 1;
        if (dest == NULL || size < need) {
            /* Text that does not fit is not cut: the target is left empty, the input does not
               advance, and the scan ends. */
            if (dest != NULL && size > 0) dest[0] = '\0';
            return false;
        }
        memcpy(dest, p, n);
        if (cv->type != 'c') dest[n] = '\0';
    }
    *in = p + n;
    return true;
}

int vsscanf_s(const char *buffer, const char *format, va_list ap_in)
{
    if (buffer == NULL || format == NULL) {
        return -1;
    }
    va_list ap;
    /* The helpers need a va_list pointer. Where va_list is an array type, the parameter is really
       a plain pointer and its address would have the wrong type; a local copy avoids that. */
    va_copy(ap, ap_in);
    const char *in = buffer;
    const char *f = format;
    int assigned = 0;
    /* Separate from assigned, because suppressed fields count here: "5" scanned with "%*d %d"
       returns 0 and not -1. */
    bool converted = false;
    int result = 0;
    while (*f != '\0') {
        /* White space in the format matches any amount in the input, including none. */
        if (isspace((unsigned char)*f)) {
            while (isspace((unsigned char)*f)) f++;
            while (isspace((unsigned char)*in)) in++;
            continue;
        }
        if (*f != '%' || f[1] == '%') {
            /* For %% this steps to the second percent sign, which is then compared like any other
               character. */
            if (*f == '%') f++;
            if (*in == '\0') { result = converted ? assigned : -1; goto done; }
            if (*in != *f) break;
            in++;
            f++;
            continue;
        }
        f++;
        struct conversion cv = {0};
        if (*f == '*') {
            cv.suppress = true;
            f++;
        }
        while (isdigit((unsigned char)*f)) {
            cv.width = cv.width * 10 + (size_t)(*f - '0');
            f++;
        }
        f = parse_length(f, &cv.length);
        cv.type = *f;
        /* The format ends inside a conversion. Leaving here also keeps a zero byte away from the
           strchr tests below, which would find it as the end of their strings. */
        if (cv.type == '\0') {
            break;
        }
        f++;
        if (cv.type == '[') {
            f = parse_set(f, cv.set);
            if (f == NULL) { result = -1; goto done; }
        }
        /* Handled before the test for the end of input, so "%d%n" on "12" still stores 2. It does
           not count as an assigned field. */
        if (cv.type == 'n') {
            if (!cv.suppress) store_signed(&ap, cv.length, (long long)(in - buffer));
            continue;
        }
        /* %c and %[ take white space as data, so it is not skipped for them. */
        if (cv.type != 'c' && cv.type != '[') {
            while (isspace((unsigned char)*in)) in++;
        }
        if (*in == '\0') {
            result = converted ? assigned : -1;
            goto done;
        }
        bool ok;
        if (strchr("csb[", cv.type) != NULL && cv.type != 'b') {
            ok = scan_text(&in, &cv, &ap);
        } else if (strchr("diouxXpeEfgGaA", cv.type) != NULL) {
            ok = scan_number(&in, &cv, &ap);
        } else {
            ok = false;
        }
        /* A mismatch is not an error: the fields assigned so far are returned, which may be 0. */
        if (!ok) {
            break;
        }
        converted = true;
        if (!cv.suppress) assigned++;
    }
    result = assigned;
done:
    va_end(ap);
    return result;
}

int sscanf_s(const char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsscanf_s(buffer, format, ap);
    va_end(ap);
    return n;
}
