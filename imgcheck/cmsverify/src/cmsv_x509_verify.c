/* RSA keys of certificates, signature checks of certificates and CRLs, and
 * the RSASSA-PSS parameter rule. */
#include <string.h>

#include "cmsv_crypto.h"
#include "cmsv_errors.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"
#include "cmsv_x509.h"
#include "safestr.h"

/* Checks RSA signatures on certificates and CRLs. CmsvX509PubKeyVerify gathers key, hash and
   padding parameters from decoded records into one CmsvVerifyInfo, and CmsvCryptoVerifyQuick feeds
   it with the raw signed octets to a crypto context. The returned code tells whether the check
   could run and *result whether the signature holds, so callers need both. CmsvX509IsSelfSigned
   builds on this and on CmsvCheckAlgoPara, which compares the PSS parameters of key and signature. */
#define PSS_DEFAULT_SALT 20
#define PSS_DEFAULT_TRAILER 1

/* The RSASSA-PSS parameters of an identifier, all absent unless its
 * parameters decoded as such: parameters that started like them but failed
 * fall to the trailing element and leave only part of the values behind. */
static const CmsvPssParams *InternalPssParams(const CmsvAlgId *alg) {
    /* Static storage zeroes the members and keeps the returned address valid after the call. */
    static const CmsvPssParams absent;
    return alg->trailing.data == NULL ? &alg->pss : &absent;
}

static uint32_t InternalCopyKeyPart(CmsvKeyPart *out, const CmsvAsnOcts *value) {
    if (value->len > CMSV_MAX_KEY_OCTETS) {
        return CMSV_ERR_CERT_CONFLICT;
    }
    /* Clearing first leaves zeros beyond len even when out is reused for a shorter value. */
    memset(out, 0, sizeof(*out));
    if (value->len > 0 && memcpy_s(out->data, sizeof(out->data), value->data, value->len) != 0) {
        return CMSV_ERR_SAFE_COPY;
    }
    out->len = value->len;
    return CMSV_OK;
}

uint32_t CmsvX509ExtractPublicKey(const CmsvX509Cert *cert, CmsvKeyPart *exponent, CmsvKeyPart *modulus) {
    if (cert == NULL || exponent == NULL || modulus == NULL) {
        return CMSV_ERR_PARAM;
    }
    const CmsvRsaPublicKey *key = &cert->tbs.publicKey;
    /* Both lengths are checked before either copy, so an oversized key leaves both outputs
       untouched. The limit of 512 octets is 4096 bits. */
    if (key->modulus.len > CMSV_MAX_KEY_OCTETS || key->exponent.len > CMSV_MAX_KEY_OCTETS) {
        CMSV_LOG_ERROR(CMSV_ERR_CERT_CONFLICT, "Unsupported key length %u", key->modulus.len * 8u);
        return CMSV_ERR_CERT_CONFLICT;
    }
    uint32_t ret = InternalCopyKeyPart(exponent, &key->exponent);
    if (ret == CMSV_OK) {
        ret = InternalCopyKeyPart(modulus, &key->modulus);
    }
    return ret;
}

uint32_t InternalGetBigIntFromOcts(CmsvKeyPart *out, const CmsvAsnOcts *value) {
    if (out == NULL || value == NULL) {
        return CMSV_ERR_PARAM;
    }
    if (value->len > CMSV_MAX_KEY_OCTETS) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, "Unsupported key length %d", (int)(value->len * 8u));
        return CMSV_ERR_PARAM;
    }
    return InternalCopyKeyPart(out, value);
}

/* Fills only the key type, MGF1 hash, salt length and trailer; modulus, exponent and hashAoid are
   left to the caller. For plain RSA, -1 marks salt and trailer as not applicable. */
uint32_t CmsvVerifyInfoInit(uint32_t keyAoid, const CmsvAlgId *sigAlg, CmsvVerifyInfo *info) {
    if (sigAlg == NULL || info == NULL) {
        return CMSV_ERR_PARAM;
    }
    info->keyAoid = keyAoid;
    if (keyAoid != AOID_RSASSAPSS) {
        info->mgf1HashAoid = AOID_UNKNOWN;
        info->saltLen = -1;
        info->trailerField = -1;
        return CMSV_OK;
    }
    const CmsvPssParams *pss = InternalPssParams(sigAlg);
    uint32_t mgf1 = CmsvGetHashAoidFromSign(&pss->maskGenAlgorithm.hash.algorithm);
    if (!CmsvIsHashAoid(mgf1)) {
        CMSV_LOG_ERROR(CMSV_ERR_ALGORITHM, "mgf1 hash algorithm is not supported.");
        return CMSV_ERR_ALGORITHM;
    }
    info->mgf1HashAoid = mgf1;
    /* Zero counts as absent: a saltLength of 0 becomes 20, while 32 stays 32. */
    info->saltLen = pss->saltLength != 0 ? pss->saltLength : PSS_DEFAULT_SALT;
    info->trailerField = pss->trailerField != 0 ? pss->trailerField : PSS_DEFAULT_TRAILER;
    return CMSV_OK;
}

/* modulus and exponent may point into info itself, as they do in CmsvX509PubKeyVerify; this works
   because CmsvVerifyInfoInit leaves those members alone. */
uint32_t InternalGetCertVerifyInfo(const CmsvRsaPublicKey *key, const CmsvAlgId *sigAlg, CmsvKeyPart *modulus,
                                   CmsvKeyPart *exponent, CmsvVerifyInfo *info) {
    if (key == NULL || sigAlg == NULL || modulus == NULL || exponent == NULL || info == NULL) {
        return CMSV_ERR_PARAM;
    }
    uint32_t keyAoid = CmsvGetEncAoidFromSign(&sigAlg->algorithm);
    if (keyAoid != AOID_RSA && keyAoid != AOID_RSASSAPSS) {
        CMSV_LOG_ERROR(CMSV_ERR_ALGORITHM, "signature algorithm is not supported.");
        return CMSV_ERR_ALGORITHM;
    }
    uint32_t ret = CmsvVerifyInfoInit(keyAoid, sigAlg, info);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* A PKCS#1 v1.5 signature identifier names its hash, so sha256WithRSAEncryption yields both
       RSA (53) and SHA-256 (43). The RSASSA-PSS identifier names none, so the hash comes from its
       parameters. */
    const CmsvAsnOcts *hashOid =
        keyAoid == AOID_RSASSAPSS ? &InternalPssParams(sigAlg)->hashAlgorithm.algorithm : &sigAlg->algorithm;
    info->hashAoid = CmsvGetHashAoidFromSign(hashOid);
    if (!CmsvIsHashAoid(info->hashAoid)) {
        CMSV_LOG_ERROR(CMSV_ERR_ALGORITHM, "hash algorithm is not supported.");
        return CMSV_ERR_ALGORITHM;
    }
    ret = InternalGetBigIntFromOcts(modulus, &key->modulus);
    if (ret == CMSV_OK) {
        ret = InternalGetBigIntFromOcts(exponent, &key->exponent);
    }
    return ret;
}

uint32_t CmsvCryptoVerifyQuick(const void *signedRecord, const CmsvAsnOcts *signature,
                               const CmsvVerifyInfo *info, uint32_t *result) {
    if (signedRecord == NULL || signature == NULL || info == NULL || result == NULL) {
        return CMSV_ERR_PARAM;
    }
    *result = 0;
    /* Every signed record starts with its raw to-be-signed encoding. */
    const CmsvAsnOcts *tbs = signedRecord;
    /* Empty input is an error, not a negative verdict. *result is already 0 here, so neither this
       exit nor a later failure can leave an earlier 1 behind. */
    if (tbs->data == NULL || tbs->len == 0 || signature->data == NULL || signature->len == 0) {
        return CMSV_ERR_PARAM;
    }
    CmsvCryptoVerifyCtx *ctx = NULL;
    uint32_t ret = CmsvCryptoVerifyCreateCtx(&ctx);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* Each step runs only if the one before succeeded, yet control still reaches the destroy call,
       so the context is released on failure too. */
    ret = CmsvCryptoVerifyInit(ctx, info);
    if (ret == CMSV_OK) {
        ret = CmsvCryptoVerifyUpdate(ctx, tbs->data, tbs->len);
    }
    if (ret == CMSV_OK) {
        ret = CmsvCryptoVerifyFinal(ctx, signature->data, signature->len, result);
    }
    CmsvCryptoVerifyDestroyCtx(ctx);
    return ret;
}

uint32_t CmsvX509PubKeyVerify(const void *signedRecord, const CmsvAsnOcts *signature,
                              const CmsvRsaPublicKey *key, const CmsvAlgId *sigAlg, uint32_t *result) {
    if (signedRecord == NULL || signature == NULL || key == NULL || sigAlg == NULL || result == NULL) {
        return CMSV_ERR_PARAM;
    }
    *result = 0;
    CmsvVerifyInfo info;
    memset(&info, 0, sizeof(info));
    uint32_t ret = InternalGetCertVerifyInfo(key, sigAlg, &info.modulus, &info.exponent, &info);
    if (ret != CMSV_OK) {
        return ret;
    }
    return CmsvCryptoVerifyQuick(signedRecord, signature, &info, result);
}

/* A positive outcome is remembered in cert->issuer: the record then points to itself and later
   calls skip the RSA work. A negative outcome is not stored and is worked out again on the next
   call. */
uint32_t CmsvX509IsSelfSigned(CmsvX509Cert *cert, uint32_t *selfSigned) {
    if (cert == NULL || selfSigned == NULL) {
        return CMSV_ERR_PARAM;
    }
    if (cert->issuer == cert) {
        *selfSigned = 1;
        return CMSV_OK;
    }
    /* Differing names settle the answer as a normal 0, before any key or algorithm is looked at. */
    if (CmsvCompareX509Name(&cert->tbs.issuer, &cert->tbs.subject) != CMSV_OK) {
        *selfSigned = 0;
        return CMSV_OK;
    }
    uint32_t result = 0;
    uint32_t ret = CmsvX509PubKeyVerify(cert, &cert->signatureValue, &cert->tbs.publicKey,
                                        &cert->signatureAlgorithm, &result);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* Runs before the self link is set, so a certificate whose PSS parameters disagree gives an
       error and stays unlinked. */
    ret = CmsvCheckAlgoPara(&cert->tbs.keyAlgorithm, &cert->signatureAlgorithm);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (result == 1) {
        cert->issuer = cert; /* no reference: a self link must not keep the record alive */
    }
    *selfSigned = result == 1 ? 1u : 0u;
    return CMSV_OK;
}

static int32_t InternalEffective(int32_t value, int32_t fallback) {
    return value != 0 ? value : fallback;
}

uint32_t CmsvCheckAlgoPara(const CmsvAlgId *keyAlg, const CmsvAlgId *sigAlg) {
    if (keyAlg == NULL || sigAlg == NULL) {
        return CMSV_ERR_PARAM;
    }
    uint32_t keyAoid = CmsvGetEncAoidFromSign(&keyAlg->algorithm);
    if (keyAoid != AOID_RSA && keyAoid != AOID_RSASSAPSS) {
        CMSV_LOG_ERROR(CMSV_ERR_ALGORITHM, "key algorithm is not supported.");
        return CMSV_ERR_ALGORITHM;
    }
    /* Plain RSA keys and PSS keys without parameters put no restriction on the signature. */
    if (keyAoid != AOID_RSASSAPSS || keyAlg->parameters.len == 0) {
        return CMSV_OK;
    }
    /* A PSS key restricted by parameters accepts only signatures that use
     * the same hashes and trailer and at least its salt length. */
    const CmsvPssParams *k = InternalPssParams(keyAlg);
    const CmsvPssParams *s = InternalPssParams(sigAlg);
    /* Defaults replace zeros on both sides before comparing. A key with salt length 32 refuses a
       signature that leaves its salt length out, as 20 is below 32; a key that leaves it out
       accepts a signature with 32. */
    if (CmsvCompareAsnOcts(&k->hashAlgorithm.algorithm, &s->hashAlgorithm.algorithm) != 0 ||
        CmsvCompareAsnOcts(&k->maskGenAlgorithm.hash.algorithm, &s->maskGenAlgorithm.hash.algorithm) != 0 ||
        InternalEffective(s->saltLength, PSS_DEFAULT_SALT) <
            InternalEffective(k->saltLength, PSS_DEFAULT_SALT) ||
        InternalEffective(s->trailerField, PSS_DEFAULT_TRAILER) !=
            InternalEffective(k->trailerField, PSS_DEFAULT_TRAILER)) {
        CMSV_LOG_ERROR(CMSV_ERR_PSS_PARAMS, "RSASSA-PSS parameters of signature and key disagree.");
        return CMSV_ERR_PSS_PARAMS;
    }
    return CMSV_OK;
}
