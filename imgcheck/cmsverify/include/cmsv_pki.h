/* The PKI store of a verify context: trusted roots, intermediate
 * certificates and CRLs, at most 16 of each. */
#ifndef CMSV_PKI_H
#define CMSV_PKI_H

#include <stdint.h>

#include "cmsv_ctx.h"
#include "cmsv_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Signature checks of CRLs already made in this context: each CRL's
 * signature is verified once per candidate issuer. An entry holds a reference
 * on both records, so neither address is reused while it is remembered. */
#define CMSV_CRL_CHECK_CACHE_SIZE 32
typedef struct {
    CmsvX509Crl *crl;
    CmsvX509Cert *issuer;
    uint32_t verified; /* 1: the issuer's key verifies the CRL's signature */
} CmsvCrlSignatureCheck;

typedef struct CmsvPkiStore {
    CmsvList certList;
    CmsvList crlList;
    CmsvCrlSignatureCheck crlChecks[CMSV_CRL_CHECK_CACHE_SIZE];
    int32_t crlCheckCount;
} CmsvPkiStore;

/* Allocates the zeroed store of ctx; null ctx: CMSV_ERR_PARAM. */
uint32_t CmsvPkiInit(CmsvVrfCtx *ctx);
/* Releases every certificate and CRL and frees the store. */
void CmsvPkiUninit(CmsvVrfCtx *ctx);

#ifdef __cplusplus
}
#endif

#endif
