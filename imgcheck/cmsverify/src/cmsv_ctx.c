/* Creation, checks and release of the verify context. */
#include "cmsv_ctx.h"

#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_pki.h"
#include "cmsv_verify_process.h"

/* Creates, checks and releases the verify context that the library's calls share. A context counts
   as usable while its mark field holds CMSV_CTX_MARK: CmsvVerifyCreateCtx sets it as the last
   step, CmsvVrfCtxFree clears it, and InternalCheckCtx tests it. The other checks build on
   InternalCheckCtx and add argument and length tests with logging. */
const char *CmsvGetVersion(void) {
    return CMSV_VERSION_TEXT;
}

uint32_t InternalCheckCtx(const CmsvVrfCtx *ctx) {
    if (ctx == NULL) {
        return CMSV_ERR_NULL_CTX;
    }
    if (ctx->mark != CMSV_CTX_MARK) {
        return CMSV_ERR_BAD_CTX;
    }
    return CMSV_OK;
}

uint32_t InternalCheckBufLen(uint32_t len) {
    /* The limit itself is already too large; the longest accepted input is CMSV_MAX_INPUT_LEN - 1
       bytes. */
    if (len >= CMSV_MAX_INPUT_LEN) {
        CMSV_LOG_ERROR(CMSV_ERR_BUF_TOO_LARGE, NULL);
        return CMSV_ERR_BUF_TOO_LARGE;
    }
    return CMSV_OK;
}

/* Logs under the caller's name and line, so the message points to the entry point that was
   misused. A bad context takes precedence over bad arguments in the returned code. */
uint32_t InternalCheckCtxArgs(const CmsvVrfCtx *ctx, int argsUsable, const char *caller, int32_t line) {
    const char *name = (caller != NULL) ? caller : __func__;
    uint32_t ret = InternalCheckCtx(ctx);
    if (ret == CMSV_OK && !argsUsable) {
        ret = CMSV_ERR_PARAM;
    }
    if (ret != CMSV_OK) {
        CmsvLogCallback(CMSV_LOG_LEVEL_ERROR, CMSV_LOG_FILE_LABEL, line, name, ret, NULL);
    }
    return ret;
}

uint32_t InternalCheckCtxBuf(const CmsvVrfCtx *ctx, const void *buf, uint32_t len, const char *caller,
                             int32_t line) {
    uint32_t ret = InternalCheckCtxArgs(ctx, buf != NULL && len != 0, caller, line);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* Logs the failure itself: each failure is reported once. */
    return InternalCheckBufLen(len);
}

/* After success the context owns buf and frees it with CmsvFree on release, so the caller must not
   free it. On failure nothing here frees it. */
uint32_t InternalCtxKeepBuffer(CmsvVrfCtx *ctx, uint8_t *buf) {
    uint32_t ret = InternalCheckCtx(ctx);
    if (ret == CMSV_OK) {
        ret = CmsvListAdd(&ctx->decodedBufs, buf);
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
    }
    return ret;
}

uint32_t CmsvVerifyCreateCtx(CmsvVrfCtx **ctx, const CmsvVrfCtxParam *param) {
    if (ctx != NULL) {
        *ctx = NULL; /* a failed creation hands out no context */
    }
    if (ctx == NULL || param == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    /* The size must match exactly, which catches a caller that uses a different layout of the
       parameter structure or left the field unset. */
    if (param->size != CMSV_CTX_PARAM_SIZE) {
        CMSV_LOG_ERROR(CMSV_ERR_BAD_CTX, "parameter size invalid. (size=%llu)",
                       (unsigned long long)param->size);
        return CMSV_ERR_BAD_CTX;
    }
    CmsvVrfCtx *created = NULL;
    uint32_t ret = CmsvMallocWith0((void **)&created, (uint32_t)sizeof(*created));
    if (ret != CMSV_OK || created == NULL) {
        ret = (ret != CMSV_OK) ? ret : CMSV_ERR_MALLOC;
        CMSV_LOG_ERROR(ret, NULL);
        return ret;
    }
    ret = CmsvPkiInit(created);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "create pki store failed.");
        /* The mark is not set yet, so CmsvVrfCtxFree would refuse this context; its memory is
           freed directly. */
        CmsvFree(created);
        return ret;
    }
    /* The default until CmsvSetSignatureUsageType selects another type. */
    created->usageType = CMSV_USAGE_CODE_SIGNING;
    created->mark = CMSV_CTX_MARK;
    *ctx = created;
    return CMSV_OK;
}

uint32_t CmsvVrfCtxFree(CmsvVrfCtx *ctx) {
    if (ctx == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    uint32_t ret = InternalCheckCtx(ctx);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
        return ret;
    }
    /* What the context holds is released before the context itself, since the lists are reached
       through it. */
    CmsvPkiUninit(ctx);
    CmsvListFree(&ctx->processes, InternalFreeVerifyProcess);
    CmsvListFree(&ctx->decodedBufs, CmsvFree);
    ctx->mark = 0;
    CmsvFree(ctx);
    return CMSV_OK;
}

uint32_t CmsvSetSignatureUsageType(CmsvVrfCtx *ctx, uint32_t type) {
    uint32_t ret = InternalCheckCtx(ctx);
    /* Only these two types are accepted; after a refusal the earlier setting stays in force. */
    if (ret == CMSV_OK && type != CMSV_USAGE_CODE_SIGNING && type != CMSV_USAGE_RELEASE_SIGNING) {
        ret = CMSV_ERR_PARAM;
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "invalid usage type. (type=%u)", type);
        return ret;
    }
    ctx->usageType = type;
    return CMSV_OK;
}
