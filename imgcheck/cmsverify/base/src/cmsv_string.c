/* Memory and string comparison hooks: null-safe forms of the C library's. */
#include <string.h>

#include "cmsv_hooks.h"

/* Null input gives -1, the same as an ordinary "less" result, so two null buffers compare as
   different. */
int32_t CmsvMemCmp(const void *a, const void *b, uint32_t len) {
    if (a == NULL || b == NULL) {
        CMSV_LINE_MAJOR_LOG("input buffer is null.\n\n");
        return -1;
    }
    return memcmp(a, b, len);
}

int32_t CmsvStrNCmp(const char *a, const char *b, uint32_t len) {
    if (a == NULL || b == NULL) {
        CMSV_LINE_MAJOR_LOG("input buffer is null.\n\n");
        return -1;
    }
    return strncmp(a, b, len);
}

char *CmsvStrStr(const char *text, const char *pattern) {
    if (text == NULL || pattern == NULL) {
        CMSV_LINE_MAJOR_LOG("input pointer is null.\n\n");
        return NULL;
    }
    return strstr(text, pattern);
}

char *CmsvStrChr(const char *text, int32_t c) {
    if (text == NULL) {
        CMSV_LINE_MAJOR_LOG("input string is null.\n\n");
        return NULL;
    }
    /* The reduction keeps the low byte: 321 searches for 65, and -1 for 255. Searching for 0 finds
       the terminator. */
    return strchr(text, (unsigned char)(c % 256));
}

uint32_t CmsvStrlen(const char *text) {
    if (text == NULL) {
        CMSV_LINE_MAJOR_LOG("input string is null.\n\n");
        return 0;
    }
    return (uint32_t)strlen(text);
}

/* Fit for testing equality, not for sorting: strings of different length give -1 in either order,
   so "b" against "aa" is -1 although it sorts later. */
int32_t CmsvStrCmp(const char *a, const char *b) {
    if (a == NULL || b == NULL) {
        CMSV_LINE_MAJOR_LOG("input string is null.\n\n");
        return -1;
    }
    /* Stands after the null test, so two null pointers give -1, not 0. */
    if (a == b) {
        return 0;
    }
    size_t len = strlen(a);
    if (len != strlen(b)) {
        return -1;
    }
    /* The lengths are equal here, so comparing len characters covers both strings whole. */
    return strncmp(a, b, len);
}
