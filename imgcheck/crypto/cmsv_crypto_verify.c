/* RSA (PKCS#1 v1.5) and RSASSA-PSS signature verification from a bare
 * modulus and exponent. */
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <stddef.h>

#include "cmsv_crypto.h"
#include "cmsv_crypto_internal.h"

/* Verifies one RSA signature through OpenSSL's EVP interface, starting from raw modulus and
   exponent octets. The context carries the built key and the running digest between calls: create
   it, initialise it, feed the data in one or more updates, finish, destroy. Initialising again
   replaces the earlier key and digest. A signature that does not match gives 0 in *result with a
   successful return, while a nonzero return means the check could not be carried out. */
struct CmsvCryptoVerifyCtx {
    uint32_t mark;
    EVP_MD_CTX *md;
    EVP_PKEY *key;
};

uint32_t CmsvCryptoVerifyCreateCtx(CmsvCryptoVerifyCtx **ctx) {
    if (ctx == NULL) {
        CRYPTO_LOG("input ctx is null.");
        return CMSV_ERR_UNSPECIFIED;
    }
    void *p = NULL;
    /* Zeroed memory leaves md and key NULL, which the OpenSSL free functions accept, so a context
       can be initialised or destroyed straight away. */
    uint32_t ret = InternalCryptoAllocCtx(&p, sizeof(CmsvCryptoVerifyCtx));
    if (ret != 0) {
        return ret;
    }
    ((CmsvCryptoVerifyCtx *)p)->mark = CMSV_CRYPTO_CTX_MARK;
    *ctx = p;
    return 0;
}

/* Builds a public key of the given type ("RSA" or "RSA-PSS") from its
 * big-endian modulus and exponent; NULL on any failure. */
static EVP_PKEY *InternalBuildRsaKey(const char *type, const CmsvVerifyInfo *info) {
    /* The pointers released at out are all set before the first jump, so the cleanup works
       whichever step failed. */
    EVP_PKEY *key = NULL;
    BIGNUM *n = BN_bin2bn(info->modulus.data, (int)info->modulus.len, NULL);
    BIGNUM *e = BN_bin2bn(info->exponent.data, (int)info->exponent.len, NULL);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM *params = NULL;
    EVP_PKEY_CTX *pctx = NULL;
    if (n == NULL || e == NULL || bld == NULL) {
        CRYPTO_LOG("RSA_new failed.");
        goto out;
    }
    /* The builder refers to n and e until OSSL_PARAM_BLD_to_param has copied them, so they must
       not be freed earlier. */
    if (OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) != 1 ||
        (params = OSSL_PARAM_BLD_to_param(bld)) == NULL) {
        CRYPTO_LOG("RSA_set0_key failed.");
        goto out;
    }
    pctx = EVP_PKEY_CTX_new_from_name(NULL, type, NULL);
    if (pctx == NULL || EVP_PKEY_fromdata_init(pctx) != 1 ||
        EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        CRYPTO_LOG("EVP_PKEY_new failed.");
        key = NULL;
    }
out:
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return key;
}

uint32_t CmsvCryptoVerifyInit(CmsvCryptoVerifyCtx *ctx, const CmsvVerifyInfo *info) {
    if (ctx == NULL || info == NULL || info->modulus.len == 0 || info->exponent.len == 0 ||
        info->modulus.len > CMSV_MAX_KEY_OCTETS || info->exponent.len > CMSV_MAX_KEY_OCTETS) {
        CRYPTO_LOG("input para is null.");
        return CMSV_ERR_PARAM;
    }
    const char *type = NULL;
    if (info->keyAoid == AOID_RSA) {
        type = "RSA";
    } else if (info->keyAoid == AOID_RSASSAPSS) {
        type = "RSA-PSS";
    } else {
        CRYPTO_LOG("EVP_PKEY_set_type failed.");
        return CMSV_ERR_CRYPTO_VERIFY_CTX;
    }
    /* The old state is released and cleared before the new one is built, so a failure below leaves
       an empty context that Update and Final refuse, not dangling pointers. */
    EVP_PKEY_free(ctx->key);
    EVP_MD_CTX_free(ctx->md);
    ctx->key = NULL;
    ctx->md = NULL;
    EVP_PKEY *key = InternalBuildRsaKey(type, info);
    if (key == NULL) {
        return CMSV_ERR_CRYPTO_VERIFY_CTX;
    }
    const EVP_MD *md = _cvb_get_openssl_evpmd(info->hashAoid);
    if (md == NULL) {
        CRYPTO_LOG("_cvb_get_openssl_evpmd failed.");
        EVP_PKEY_free(key);
        return CMSV_ERR_MALLOC;
    }
    EVP_MD_CTX *mdctx = EVP_MD_CTX_new();
    if (mdctx == NULL) {
        CRYPTO_LOG("EVP_MD_CTX_new failed.");
        EVP_PKEY_free(key);
        return CMSV_ERR_MALLOC;
    }
    /* An RSA-PSS key verifies with the library's defaults for such a key
     * (MGF1 over the same digest, any salt length); the parameters were
     * checked against the key's before. */
    if (EVP_DigestVerifyInit(mdctx, NULL, md, NULL, key) != 1) {
        CRYPTO_LOG("EVP_VerifyInit_ex failed.");
        EVP_MD_CTX_free(mdctx);
        EVP_PKEY_free(key);
        return CMSV_ERR_CRYPTO_VERIFY_CTX;
    }
    /* Stored only once every step has succeeded. The key is kept beside the digest context because
       Final needs its size. */
    ctx->key = key;
    ctx->md = mdctx;
    return 0;
}

uint32_t CmsvCryptoVerifyUpdate(CmsvCryptoVerifyCtx *ctx, const uint8_t *data, uint32_t len) {
    if (ctx == NULL || ctx->md == NULL || data == NULL || len == 0) {
        CRYPTO_LOG("input para is invalid.");
        return CMSV_ERR_PARAM;
    }
    if (EVP_DigestVerifyUpdate(ctx->md, data, len) != 1) {
        CRYPTO_LOG("EVP_VerifyUpdate failed.");
        return CMSV_ERR_CRYPTO;
    }
    return 0;
}

uint32_t CmsvCryptoVerifyFinal(CmsvCryptoVerifyCtx *ctx, const uint8_t *sig, uint32_t sigLen,
                               uint32_t *result) {
    if (result == NULL) {
        CRYPTO_LOG("r_result is null.");
        return CMSV_ERR_PARAM;
    }
    *result = 0;
    if (ctx == NULL || ctx->md == NULL || ctx->key == NULL || sig == NULL || sigLen == 0) {
        CRYPTO_LOG("in para is invalid.");
        return CMSV_ERR_PARAM;
    }
    /* For RSA this is the modulus length in octets, for example 256 for a 2048-bit key. */
    int keySize = EVP_PKEY_get_size(ctx->key);
    if (keySize <= 0 || sigLen > (uint32_t)keySize) {
        /* Longer than the modulus: it cannot be a signature of this key. */
        CRYPTO_LOG("signature longer than the key. (sigLen=%u; keyLen=%d)", sigLen, keySize);
        return 0;
    }
    /* check is what OpenSSL gets: the caller's octets when the length already fits, else a padded
       copy, so keySize is the right length for both. Any outcome of that call other than 1 counts
       as not verified. */
    const uint8_t *check = sig;
    uint8_t *padded = NULL;
    if (sigLen < (uint32_t)keySize) {
        /* Leading zero octets may have been dropped from the signature;
         * restore them up to the key's size. */
        void *p = NULL;
        uint32_t ret = CmsvMalloc(&p, (uint32_t)keySize);
        if (ret != 0 || p == NULL) {
            CRYPTO_LOG("CmsvMalloc failed.");
            return ret != 0 ? ret : CMSV_ERR_MALLOC;
        }
        padded = p;
        int err = memset_s(padded, (size_t)keySize, 0, (size_t)keySize);
        if (err != 0) {
            CRYPTO_LOG("memset_s failed. (ret=%d)", err);
            CmsvFree(padded);
            return CMSV_ERR_SAFE_COPY;
        }
        /* With sigLen 255 and keySize 256 the copy starts at offset 1 and fills the remaining 255
           octets, which is why the destination size equals sigLen. */
        err = memcpy_s(padded + (keySize - (int)sigLen), sigLen, sig, sigLen);
        if (err != 0) {
            CRYPTO_LOG("memcpy_s failed. (ret=%d)", err);
            CmsvFree(padded);
            return CMSV_ERR_SAFE_COPY;
        }
        check = padded;
    }
    *result = EVP_DigestVerifyFinal(ctx->md, check, (size_t)keySize) == 1 ? 1u : 0u;
    CmsvFree(padded);
    return 0;
}

void CmsvCryptoVerifyDestroyCtx(CmsvCryptoVerifyCtx *ctx) {
    if (ctx == NULL) {
        CRYPTO_LOG("in para is null.");
        return;
    }
    EVP_MD_CTX_free(ctx->md);
    EVP_PKEY_free(ctx->key);
    CmsvFree(ctx);
    /* OpenSSL queues errors per thread, and a failed check can leave entries there. Clearing the
       queue keeps them from being taken for errors of a later OpenSSL call on the same thread. */
    ERR_clear_error();
}
