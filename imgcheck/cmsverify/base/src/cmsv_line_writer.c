/* The one way out for the lines of the hooks and the crypto adapter. */
#include <stddef.h>

#include "cmsv_hooks.h"

static CmsvLineWriter g_lineWriter = NULL;

void CmsvSetLineWriter(CmsvLineWriter writer) {
    g_lineWriter = writer;
}

void CmsvWriteLine(uint32_t level, const char *format, ...) {
    CmsvLineWriter writer = g_lineWriter;
    if (writer == NULL || format == NULL) {
        return;
    }
    va_list args;
    va_start(args, format);
    writer(level, format, args);
    va_end(args);
}
