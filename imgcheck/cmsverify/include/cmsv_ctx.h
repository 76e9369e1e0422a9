/*
 * The verify context and the checks every exported function starts with.
 * Decoded certificates, CRLs and SignedData records point into the buffers of
 * decodedBufs, which therefore live until the context is freed.
 */
#ifndef CMSV_CTX_H
#define CMSV_CTX_H

#include <stdint.h>

#include "cmsv_api.h"
#include "cmsv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Validity mark of a context created by this library. */
#define CMSV_CTX_MARK 384u

/* Input forms of a decoded buffer. */
#define CMSV_INPUT_FORM_DER 0u

struct CmsvPkiStore;

struct CmsvVrfCtx {
    uint64_t mark;              /* first word: CMSV_CTX_MARK once created */
    CmsvList decodedBufs;       /* buffers made or copied by the PEM/DER readers */
    struct CmsvPkiStore *store; /* certificates and CRLs */
    CmsvList processes;         /* queued CmsvVerifyProcess records */
    uint8_t crlsFromSignature;  /* a verified SignedData added CRLs to the store */
    int64_t verifyTime;         /* seconds since 1970; reference time of every date check */
    uint32_t lastCrlError;      /* last CRL-selection error */
    int32_t pathDepth;          /* nesting depth of path verification */
    uint32_t usageType;         /* CMSV_USAGE_*; 1 after creation */
    uint8_t inputForm;          /* CMSV_INPUT_FORM_DER after a DER read */
};

/* Null context: CMSV_ERR_NULL_CTX; wrong mark: CMSV_ERR_BAD_CTX. Logs nothing,
 * so that each caller logs under its own check function's name. */
uint32_t InternalCheckCtx(const CmsvVrfCtx *ctx);
/* Input buffers must be shorter than CMSV_MAX_INPUT_LEN; else logs and gives
 * CMSV_ERR_BUF_TOO_LARGE. */
uint32_t InternalCheckBufLen(uint32_t len);
/* Context, then the caller's own test of its other arguments (argsUsable is
 * nonzero when they are usable: CMSV_ERR_PARAM otherwise); a failure is logged
 * under the caller's name and line. The arguments are tested by the caller, so
 * their test must not read the context. */
uint32_t InternalCheckCtxArgs(const CmsvVrfCtx *ctx, int argsUsable, const char *caller, int32_t line);
#define CMSV_CHECK_CTX_ARGS(ctx, argsUsable) InternalCheckCtxArgs((ctx), (argsUsable), __func__, __LINE__)
/* Context, then pointer and non-zero length, then the length limit; a failure
 * of the first two is logged under the caller's name, of the limit by
 * InternalCheckBufLen. */
uint32_t InternalCheckCtxBuf(const CmsvVrfCtx *ctx, const void *buf, uint32_t len, const char *caller,
                             int32_t line);
/* Keeps buf in the context until it is freed; on failure the caller still
 * owns buf. */
uint32_t InternalCtxKeepBuffer(CmsvVrfCtx *ctx, uint8_t *buf);

#ifdef __cplusplus
}
#endif

#endif
