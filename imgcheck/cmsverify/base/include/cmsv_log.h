/*
 * How library code reports a failure: once, where it is detected, with its
 * function name, source line and code. The format is always a literal; outside
 * text goes in as an argument. Pass NULL when there is nothing to add.
 *
 *     CMSV_LOG_ERROR(CMSV_ERR_PARAM, "bad length. (len=%u)", len);
 *     CMSV_LOG_WARNING(ret, "Failed to add certificate into store.");
 *     CMSV_LOG_ERROR(CMSV_ERR_BUF_TOO_LARGE, NULL);
 */
#ifndef CMSV_LOG_H
#define CMSV_LOG_H

#include "cmsv_hooks.h"

#define CMSV_LOG_ERROR(code, ...) \
    CmsvLogCallback(CMSV_LOG_LEVEL_ERROR, CMSV_LOG_FILE_LABEL, __LINE__, __func__, (code), __VA_ARGS__)
#define CMSV_LOG_WARNING(code, ...) \
    CmsvLogCallback(CMSV_LOG_LEVEL_WARNING, CMSV_LOG_FILE_LABEL, __LINE__, __func__, (code), __VA_ARGS__)

#endif
