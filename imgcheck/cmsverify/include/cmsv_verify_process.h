/* Processes queued by a detached-signature Begin and fed by Update. */
#ifndef CMSV_VERIFY_PROCESS_H
#define CMSV_VERIFY_PROCESS_H

#include <stdint.h>

#include "cmsv_ctx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMSV_MAX_DIGEST_LEN 64u
#define CMSV_MAX_SIGNATURE_LEN 516u

struct CmsvMdCtx;
struct CmsvCryptoVerifyCtx;

/* A digest process (mdCtx set: the content's digest must equal digest) or a
 * signature process (verifyCtx set: the content is verified against
 * signature). */
typedef struct CmsvVerifyProcess {
    struct CmsvMdCtx *mdCtx;
    uint32_t hashAlgId;
    uint8_t digest[CMSV_MAX_DIGEST_LEN];
    uint32_t digestLen;
    struct CmsvCryptoVerifyCtx *verifyCtx;
    uint8_t signature[CMSV_MAX_SIGNATURE_LEN];
    uint32_t signatureLen;
} CmsvVerifyProcess;

/* Frees one queued process with whatever it holds; the freeing function of
 * the context's process list. */
void InternalFreeVerifyProcess(void *process);

/* Checks of Update: the context, data and length, the length limit, and at
 * least one queued process (else CMSV_ERR_NO_PROCESS). */
uint32_t InternalCheckParmVerifyDetachSignatureUpdate(const CmsvVrfCtx *ctx, const uint8_t *data,
                                                      uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
