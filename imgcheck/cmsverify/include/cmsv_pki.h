/* The PKI store of a verify context: trusted roots, intermediate
 * certificates and CRLs, at most 16 of each. */
#ifndef CMSV_PKI_H
#define CMSV_PKI_H

#include <stdint.h>

#include "cmsv_ctx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CmsvPkiStore {
    CmsvList certList;
    CmsvList crlList;
} CmsvPkiStore;

/* Allocates the zeroed store of ctx; null ctx: CMSV_ERR_PARAM. */
uint32_t CmsvPkiInit(CmsvVrfCtx *ctx);
/* Releases every certificate and CRL and frees the store. */
void CmsvPkiUninit(CmsvVrfCtx *ctx);

#ifdef __cplusplus
}
#endif

#endif
