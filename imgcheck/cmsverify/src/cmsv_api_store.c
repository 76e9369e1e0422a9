/* Exported functions that fill and empty the PKI store of a context. */
#include <stddef.h>

#include "cmsv_ctx.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_pem.h"
#include "cmsv_pki_verify.h"

uint32_t CmsvVerifyAddCert(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len) {
    uint32_t ret = InternalCheckCtxBuf(ctx, buf, len, "InternalCheckParamVerifyAddCert", __LINE__);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* Starts empty so that the free at the end is valid on every path, including a failed decode. */
    CmsvList certs = {0};
    ret = CmsvDecodeCertCrl(ctx, buf, len, &certs, NULL);
    if (ret == CMSV_OK) {
        /* Trusted roots enter the store only here. */
        ret = InternalAddCertToStore(ctx, &certs, 1);
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Failed to add certificate.");
    }
    /* Drops this function's references, after success and failure alike; the store holds its own
       on the records it took. */
    CmsvListFree(&certs, CmsvX509FreeCertItem);
    return ret;
}

uint32_t CmsvVerifyAddCrl(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len) {
    uint32_t ret = InternalCheckCtxBuf(ctx, buf, len, "InternalCheckParamVerifyAddCrl", __LINE__);
    if (ret != CMSV_OK) {
        return ret;
    }
    CmsvList certs = {0};
    CmsvList crls = {0};
    ret = CmsvDecodeAndCheckCrl(ctx, buf, len, &certs, &crls);
    if (ret != CMSV_OK) {
        /* Every decoding failure is reported under this one code; the decoder's own code is
           dropped. */
        ret = CMSV_ERR_CRL_DECODE;
        CMSV_LOG_ERROR(ret, "Failed to decode crl.");
    } else {
        ret = InternalAddCrlsToStore(ctx, &crls);
    }
    /* Certificates that came with the CRLs are a by-product: self-signed ones are skipped, and a
       failure is only logged. A bundle without certificates also ends here, since an empty list is
       an error to the adder, yet the call still returns CMSV_OK. */
    if (ret == CMSV_OK && InternalAddCertToStore(ctx, &certs, 0) != CMSV_OK) {
        CMSV_LOG_WARNING(CMSV_OK, "Failed to add certificate into store.");
    }
    CmsvListFree(&certs, CmsvX509FreeCertItem);
    CmsvListFree(&crls, CmsvX509FreeCrlItem);
    return ret;
}

static uint32_t InternalAddFile(CmsvVrfCtx *ctx, const char *path,
                                uint32_t (*add)(CmsvVrfCtx *, const uint8_t *, uint32_t)) {
    uint32_t ret = CMSV_CHECK_CTX_ARGS(ctx, path != NULL);
    if (ret != CMSV_OK) {
        return ret;
    }
    uint8_t *buf = NULL;
    uint32_t len = 0;
    ret = InternalReadFile(path, &buf, &len);
    if (ret != CMSV_OK) {
        return ret;
    }
    ret = add(ctx, buf, len);
    /* The file buffer can go at once because the decoded records point into buffers that the
       context keeps, not into this one. */
    CmsvFree(buf);
    return ret;
}

uint32_t CmsvVerifyAddCertFile(CmsvVrfCtx *ctx, const char *path) {
    return InternalAddFile(ctx, path, CmsvVerifyAddCert);
}

uint32_t CmsvVerifyAddCrlFile(CmsvVrfCtx *ctx, const char *path) {
    return InternalAddFile(ctx, path, CmsvVerifyAddCrl);
}

uint32_t CmsvResetCert(CmsvVrfCtx *ctx, uint32_t mode) {
    uint32_t ret = InternalCheckCtx(ctx);
    /* The context check comes first, so ctx->store is read only from a valid context. */
    if (ret == CMSV_OK && (mode > 1 || ctx->store == NULL)) {
        ret = CMSV_ERR_PARAM;
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
        return ret;
    }
    CmsvList *certs = &ctx->store->certList;
    /* Collects the survivors in their old order. With mode 0, a list of root, intermediate, root
       becomes two roots; with mode 1 it stays empty. */
    CmsvList kept = {0};
    for (int32_t i = 0; i < certs->count; i++) {
        CmsvX509Cert *cert = certs->items[i];
        uint32_t selfSigned = 0;
        /* A certificate whose self-signed test fails with an error is released, not kept. The add
           cannot overflow, as kept has the same capacity as the list it is filled from. */
        if (cert != NULL && mode == 0 && CmsvX509IsSelfSigned(cert, &selfSigned) == CMSV_OK && selfSigned) {
            (void)CmsvListAdd(&kept, cert);
            continue;
        }
        CmsvX509FreeCert(cert);
    }
    /* Links into released certificates must not survive them. */
    for (int32_t i = 0; i < kept.count; i++) {
        CmsvX509Cert *cert = kept.items[i];
        /* A root linked to itself keeps its link, since it stays in the store. */
        if (cert->issuer != cert) {
            cert->issuer = NULL;
        }
    }
    *certs = kept;
    return CMSV_OK;
}

uint32_t CmsvResetCrl(CmsvVrfCtx *ctx) {
    uint32_t ret = InternalCheckCtx(ctx);
    if (ret == CMSV_OK && ctx->store == NULL) {
        ret = CMSV_ERR_PARAM;
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
        return ret;
    }
    /* Releases the list's references only; CRLs remembered in crlChecks are held by that cache's
       own references. */
    CmsvListFree(&ctx->store->crlList, CmsvX509FreeCrlItem);
    return CMSV_OK;
}
