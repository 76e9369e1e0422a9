/* Processes queued by a detached-signature Begin and fed by Update. */
#ifndef CMSV_VERIFY_PROCESS_H
#define CMSV_VERIFY_PROCESS_H

#include <stdint.h>

#include "cmsv_ctx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CmsvVerifyProcess CmsvVerifyProcess;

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
