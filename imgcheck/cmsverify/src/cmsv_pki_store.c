/* Life of the PKI store. Its certificates and CRLs are reference-counted
 * records; releasing the store drops its references. */
#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_pki.h"
#include "cmsv_x509.h"

/* Creates the store that hangs off the verification context and tears it down again. A successful
   init leaves a zeroed store in ctx->store. Uninit clears that pointer at the end, so a repeated
   call returns early. */
uint32_t CmsvPkiInit(CmsvVrfCtx *ctx) {
    if (ctx == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    CmsvPkiStore *store = NULL;
    uint32_t ret = CmsvMallocWith0((void **)&store, (uint32_t)sizeof(*store));
    if (ret != CMSV_OK || store == NULL) {
        ret = (ret != CMSV_OK) ? ret : CMSV_ERR_MALLOC;
        CMSV_LOG_ERROR(ret, NULL);
        return ret;
    }
    ctx->store = store;
    return CMSV_OK;
}

void CmsvPkiUninit(CmsvVrfCtx *ctx) {
    if (ctx == NULL || ctx->store == NULL) {
        return;
    }
    CmsvListFree(&ctx->store->certList, CmsvX509FreeCertItem);
    CmsvListFree(&ctx->store->crlList, CmsvX509FreeCrlItem);
    /* Each check entry holds its own CRL and issuer certificate, which the two list releases above
       do not cover. */
    for (int32_t i = 0; i < ctx->store->crlCheckCount; i++) {
        CmsvX509FreeCrl(ctx->store->crlChecks[i].crl);
        CmsvX509FreeCert(ctx->store->crlChecks[i].issuer);
    }
    CmsvFree(ctx->store);
    ctx->store = NULL;
}
