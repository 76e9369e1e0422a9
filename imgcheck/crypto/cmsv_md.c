/* Message digests by algorithm identifier. */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stddef.h>

#include "cmsv_crypto.h"
#include "cmsv_crypto_internal.h"

/* Incremental SHA-256, SHA-384 and SHA-512 hashing on top of OpenSSL's EVP interface. A context
   comes zeroed from the create call, gets its digest state at init, takes data through update and
   yields the digest at final. Update and final reject a context whose init has not succeeded,
   because they test the md pointer that init sets. The destroy call releases both the digest state
   and the context. */
struct CmsvMdCtx {
    uint32_t mark;
    EVP_MD_CTX *md;
};

/* The result is a constant object of OpenSSL, so callers must not free it. NULL means an
   unsupported identifier. */
const EVP_MD *_cvb_get_openssl_evpmd(uint32_t hashAoid) {
    switch (hashAoid) {
        case AOID_SHA256:
            return EVP_sha256();
        case AOID_SHA384:
            return EVP_sha384();
        case AOID_SHA512:
            return EVP_sha512();
        default:
            CRYPTO_LOG("invalid algorithm.");
            return NULL;
    }
}

uint32_t InternalCryptoAllocCtx(void **ctx, uint32_t size) {
    void *p = NULL;
    uint32_t ret = CmsvMalloc(&p, size);
    if (ret != 0 || p == NULL) {
        CRYPTO_LOG("CmsvMalloc failed. (ret=%d)", (int)ret);
        return ret != 0 ? ret : CMSV_ERR_MALLOC;
    }
    /* The zeroing matters: CmsvMdInit frees ctx->md before its first assignment, which works only
       if that pointer starts as NULL. */
    int err = memset_s(p, size, 0, size);
    if (err != 0) {
        CRYPTO_LOG("memset_s failed. (ret=%d)", err);
        CmsvFree(p);
        return CMSV_ERR_SAFE_COPY;
    }
    *ctx = p;
    return 0;
}

uint32_t CmsvMdCreateCtx(CmsvMdCtx **ctx) {
    if (ctx == NULL) {
        CRYPTO_LOG("para is null.");
        return CMSV_ERR_PARAM;
    }
    void *p = NULL;
    uint32_t ret = InternalCryptoAllocCtx(&p, sizeof(CmsvMdCtx));
    if (ret != 0) {
        return ret;
    }
    ((CmsvMdCtx *)p)->mark = CMSV_CRYPTO_CTX_MARK;
    *ctx = p;
    return 0;
}

uint32_t CmsvMdInit(CmsvMdCtx *ctx, uint32_t hashAoid) {
    if (ctx == NULL) {
        CRYPTO_LOG("pMd is null.");
        return CMSV_ERR_PARAM;
    }
    /* Lets one context be initialised again for another message; freeing NULL on first use does
       nothing. */
    EVP_MD_CTX_free(ctx->md);
    ctx->md = EVP_MD_CTX_new();
    if (ctx->md == NULL) {
        CRYPTO_LOG("EVP_MD_CTX_new failed.");
        return CMSV_ERR_CRYPTO;
    }
    const EVP_MD *md = NULL;
    if (EVP_MD_CTX_reset(ctx->md) != 1) {
        CRYPTO_LOG("EVP_MD_CTX_reset failed.");
    } else if ((md = _cvb_get_openssl_evpmd(hashAoid)) == NULL) {
        CRYPTO_LOG("_cvb_get_openssl_evpmd failed.");
    } else if (EVP_DigestInit_ex(ctx->md, md, NULL) != 1) {
        CRYPTO_LOG("EVP_DigestInit_ex failed.");
    } else {
        return 0;
    }
    EVP_MD_CTX_free(ctx->md);
    /* Without this, a later init or destroy would free the same state twice. */
    ctx->md = NULL;
    return CMSV_ERR_CRYPTO;
}

uint32_t CmsvMdUpdate(CmsvMdCtx *ctx, const uint8_t *data, uint32_t len) {
    /* An empty chunk is an error, so callers skip it; the digest of an empty message comes from
       init followed directly by final. */
    if (ctx == NULL || ctx->md == NULL || data == NULL || len == 0) {
        CRYPTO_LOG("invalid para.");
        return CMSV_ERR_UNSPECIFIED;
    }
    if (EVP_DigestUpdate(ctx->md, data, len) != 1) {
        CRYPTO_LOG("EVP_DigestUpdate failed.");
        return CMSV_ERR_CRYPTO;
    }
    return 0;
}

uint32_t CmsvMdFinal(CmsvMdCtx *ctx, uint8_t *out, uint32_t *outLen, uint32_t capacity) {
    if (ctx == NULL || ctx->md == NULL || out == NULL || outLen == NULL) {
        CRYPTO_LOG("input para is null.");
        return CMSV_ERR_PARAM;
    }
    int size = EVP_MD_CTX_get_size(ctx->md);
    /* EVP_DigestFinal_ex takes no buffer size, so the fit is checked first. SHA-384 with a
       capacity of 32 fails here, as 48 > 32, with out untouched. */
    if (size <= 0 || (uint32_t)size > capacity || (uint32_t)size > CMSV_MAX_DIGEST_LEN) {
        CRYPTO_LOG("digest does not fit. (size=%d; capacity=%u)", size, capacity);
        return CMSV_ERR_SAFE_COPY;
    }
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx->md, out, &n) != 1) {
        CRYPTO_LOG("EVP_DigestFinal failed.");
        return CMSV_ERR_CRYPTO;
    }
    *outLen = n;
    return 0;
}

void CmsvMdDestoryCtx(CmsvMdCtx *ctx) {
    if (ctx == NULL) {
        CRYPTO_LOG("input para is null.");
        return;
    }
    EVP_MD_CTX_free(ctx->md);
    CmsvFree(ctx);
    /* Empties the calling thread's whole OpenSSL error queue, including entries left by other
       calls. */
    ERR_clear_error();
}

void cvb_openssl_uninit(void) {
    ERR_clear_error();
}
