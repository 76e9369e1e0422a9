/* The library's log front end and its sink in the operation log. */
#include <stdarg.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "safestr.h"

/* Errors and warnings both leave as MAJOR lines; only the suggestion level gets its own line. A
   null name or text becomes an empty string because both are printed through %s. */
void CmsvLogPrint(uint32_t level, const char *fileLabel, int32_t line, const char *func, uint32_t code,
                  const char *message) {
    (void)fileLabel; /* the label is not printed */
    const char *name = (func != NULL) ? func : "";
    const char *text = (message != NULL) ? message : "";
    if (level == CMSV_LOG_LEVEL_SUGGESTION) {
        CMSV_LINE_SUGGESTION_LOG("[%s][%s:%d]: errcode=%u, message:%s\n\n", "cmsv", name, line, code, text);
    } else {
        CMSV_LINE_MAJOR_LOG("[%s][%s:%d]: errcode=%u, message:%s\n\n", "cmsv", name, line, code, text);
    }
}

void CmsvLogCallback(uint32_t level, const char *fileLabel, int32_t line, const char *func, uint32_t code,
                     const char *format, ...) {
    /* Only errors and warnings pass, so a suggestion reaches the sink only by a direct
       CmsvLogPrint call. */
    if ((level != CMSV_LOG_LEVEL_ERROR && level != CMSV_LOG_LEVEL_WARNING) || fileLabel == NULL ||
        func == NULL) {
        return;
    }
    char *message = NULL;
    /* The buffer is zeroed, so a null format, which skips the formatting below, logs an empty
       message. */
    if (CmsvMallocWith0((void **)&message, CMSV_LOG_MSG_CAPACITY) != CMSV_OK || message == NULL) {
        CmsvLogPrint(CMSV_LOG_LEVEL_ERROR, fileLabel, line, func, CMSV_ERR_MALLOC,
                     "Allocate memory for log message failed.");
        /* Without a buffer the raw format is logged as text: its conversions show unexpanded, and
           the arguments are lost. */
        CmsvLogPrint(level, fileLabel, line, func, code, format);
        return;
    }
    const char *text = message;
    if (format != NULL) {
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf_s(message, CMSV_LOG_MSG_CAPACITY, CMSV_LOG_MSG_CAPACITY - 1, format, ap);
        va_end(ap);
        /* Zero counts as failure too, so a format that expands to nothing logs the extra line and
           then itself. */
        if (n <= 0) {
            CmsvLogPrint(CMSV_LOG_LEVEL_ERROR, fileLabel, line, func, code, "format log message failed.");
            text = format;
        }
    }
    CmsvLogPrint(level, fileLabel, line, func, code, text);
    CmsvFree(message);
}
