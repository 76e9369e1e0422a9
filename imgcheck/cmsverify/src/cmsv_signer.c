/* Checks of one signer: its certificate's usages and path, the signature
 * over its signed attributes and the digest of the content. */
#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"
#include "cmsv_pki_verify.h"
#include "cmsv_signer_internal.h"

/* Universal constructed SET: the type the signature over the attributes is
 * computed on, in place of their [0] IMPLICIT tag. */
#define CMSV_SET_IDENTIFIER ((uint8_t)((CMSV_ASN_CLASS_UNIVERSAL << 6) | 0x20u | CMSV_ASN_TAG_SET))

/* Verifies a single signer, with InternalVerifySignerInfo driving the steps and stopping at the
   first failure. It looks up the certificate, checks its usages and path, verifies the signature
   over the signed attributes, compares the content's hash with the messageDigest attribute and
   then compares the content types. The certificate is looked up through ctx, so
   InternalAddSignedDataCertsCrls has to run earlier for certificates carried in the message. The
   remaining helpers unwrap OCTET STRINGs and hash content for these steps and for the time-stamp
   and voucher code. */
uint32_t InternalOctetStringValue(const CmsvAsnOcts *element, CmsvAsnOcts *value) {
    /* The upper bound matters because CmsvBufInit takes a signed 32-bit length; a larger value
       would turn negative in the cast. */
    if (element == NULL || element->data == NULL || element->len == 0 || element->len > INT32_MAX) {
        return CMSV_ERR_PARAM;
    }
    CmsvBuf buf;
    uint8_t cls = 0;
    uint8_t constructed = 0;
    uint8_t tag = 0;
    uint32_t len = 0;
    uint32_t ret = CmsvBufInit(&buf, element->data, (int32_t)element->len);
    if (ret == CMSV_OK) {
        ret = InternalDecTag(&buf, &cls, &constructed, &tag);
    }
    /* A constructed OCTET STRING is refused because its body holds nested elements with their own
       tags, not the plain content bytes. */
    if (ret == CMSV_OK &&
        (cls != CMSV_ASN_CLASS_UNIVERSAL || constructed || tag != CMSV_ASN_TAG_OCTET_STRING)) {
        ret = CMSV_ERR_ASN1_PRIM_TAG;
    }
    if (ret == CMSV_OK) {
        ret = InternalDecLen(&buf, &len);
    }
    if (ret != CMSV_OK) {
        return ret;
    }
    /* No bytes are copied: value points into the element's buffer and is valid only as long as
       that buffer. For 04 03 61 62 63, pos is 2 after the tag and length, so data starts at 61 and
       len is 3. */
    value->data = element->data + buf.pos;
    value->len = len;
    value->cls = CMSV_ASN_CLASS_UNIVERSAL;
    value->constructed = 0;
    value->tag = CMSV_ASN_TAG_OCTET_STRING;
    return CMSV_OK;
}

uint32_t InternalAddSignedDataCertsCrls(CmsvVrfCtx *ctx, const CmsvPkcs7Content *signedData) {
    if (signedData->certList.count > 0) {
        uint32_t ret = InternalAddCertToStore(ctx, &signedData->certList, 0);
        if (ret != CMSV_OK) {
            return ret;
        }
    }
    if (signedData->crlList.count > 0) {
        /* Set before the CRLs are added, so the context already records their origin if adding
           them fails partway. */
        ctx->crlsFromSignature = 1;
        return InternalAddCrlsToStore(ctx, &signedData->crlList);
    }
    return CMSV_OK;
}

/* An entry matches only when both the algorithm identifier and its parameters are equal; agreement
   in one of them is not enough. An empty list gives 0. */
int InternalDigestAlgListed(const CmsvPkcs7SignedData *signedData, const CmsvPkcs7SignerInfo *signer) {
    const CmsvPkcs7DigestAlgs *algs = &signedData->digestAlgorithms;
    for (int32_t i = 0; i < algs->count; i++) {
        if (CmsvCompareAsnOcts(&algs->items[i].algorithm, &signer->digestAlgorithm.algorithm) == 0 &&
            CmsvCompareAsnOcts(&algs->items[i].parameters, &signer->digestAlgorithm.parameters) == 0) {
            return 1;
        }
    }
    return 0;
}

/* Tests the usages recorded in the certificate first, then has the path checked. requiredExku is a
   bit mask, and a single shared bit is enough to pass, so callers hand in one purpose at a time. */
uint32_t InternalVerifyIssuerCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert, uint32_t requiredExku) {
    if (!CmsvX509HasKeyUsage(cert, CMSV_KU_DIGITAL_SIGNATURE) ||
        (cert->tbs.extensions.exku & requiredExku) == 0) {
        CMSV_LOG_ERROR(CMSV_ERR_KEY_USAGE, "key usage or extended key usage of signer invalid. (exku=%u)",
                       requiredExku);
        return CMSV_ERR_KEY_USAGE;
    }
    uint32_t result = 0;
    uint32_t ret = CmsvPkiVerifyCert(ctx, cert, 1, requiredExku == CMSV_EXKU_TIMESTAMPING, &result);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Verify certificate path failed.");
        return ret;
    }
    /* The status says whether the check could be carried out and result says how it ended, so
       CMSV_OK with a result other than 1 is still a rejection. */
    if (result != 1) {
        CMSV_LOG_ERROR(CMSV_ERR_PATH_NOT_VERIFIED, "Certificate path not verified.");
        return CMSV_ERR_PATH_NOT_VERIFIED;
    }
    return CMSV_OK;
}

/* Gathers the verification inputs from two places: the key algorithm, its parameters and the hash
   come from the signer, the RSA exponent and modulus from the certificate. */
uint32_t InternalInitVerifyInfo(const CmsvPkcs7SignerInfo *signer, const CmsvX509Cert *cert,
                                CmsvVerifyInfo *info) {
    uint32_t keyAoid = CmsvGetEncAoidFromSign(&signer->signatureAlgorithm.algorithm);
    if (keyAoid != AOID_RSA && keyAoid != AOID_RSASSAPSS) {
        CMSV_LOG_ERROR(CMSV_ERR_ALGORITHM, "signature algorithm of signer not supported.");
        return CMSV_ERR_ALGORITHM;
    }
    uint32_t ret = CmsvVerifyInfoInit(keyAoid, &signer->signatureAlgorithm, info);
    if (ret != CMSV_OK) {
        return ret;
    }
    uint32_t hashAoid = CmsvFindAoid(&signer->digestAlgorithm.algorithm, NULL);
    if (!CmsvIsHashAoid(hashAoid)) {
        CMSV_LOG_ERROR(CMSV_ERR_ALGORITHM, "digest algorithm of signer not supported.");
        return CMSV_ERR_ALGORITHM;
    }
    /* Written after CmsvVerifyInfoInit, so the signer's digestAlgorithm decides the hash whatever
       the init stored there. */
    info->hashAoid = hashAoid;
    return CmsvX509ExtractPublicKey(cert, &info->exponent, &info->modulus);
}

/* Verifies the signature over the encoded signed attributes, not over the content itself. result
   stays 0 on the early failures, and a caller must test both the return value and result. */
uint32_t CmsvPkcs7DetachedSignatureVerify(const CmsvPkcs7SignerInfo *signer, const CmsvX509Cert *cert,
                                          uint32_t *result) {
    *result = 0;
    const CmsvAsnOcts *raw = &signer->signedAttrsRaw;
    /* Two bytes are the least an encoded element can have, one for the tag and one for the length. */
    if (raw->data == NULL || raw->len < 2) {
        return CMSV_ERR_SIGNED_DATA;
    }
    CmsvVerifyInfo info = {0};
    uint32_t ret = InternalInitVerifyInfo(signer, cert, &info);
    if (ret != CMSV_OK) {
        return ret;
    }
    CmsvCryptoVerifyCtx *verify = NULL;
    ret = CmsvCryptoVerifyCreateCtx(&verify);
    if (ret == CMSV_OK) {
        ret = CmsvCryptoVerifyInit(verify, &info);
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Failed to init verify context.");
        /* The context may exist even though preparing it failed, so it is released here too. */
        if (verify != NULL) {
            CmsvCryptoVerifyDestroyCtx(verify);
        }
        return ret;
    }
    /* The attributes travel under the context tag A0 but are signed under the SET tag 31. An
       encoding A0 4B ... is therefore fed in as 31, followed by the stored bytes from 4B onwards;
       hashing the stored first byte would make valid signatures fail. */
    const uint8_t setIdentifier = CMSV_SET_IDENTIFIER;
    ret = CmsvCryptoVerifyUpdate(verify, &setIdentifier, 1);
    if (ret == CMSV_OK) {
        ret = CmsvCryptoVerifyUpdate(verify, raw->data + 1, raw->len - 1);
    }
    if (ret == CMSV_OK) {
        ret = CmsvCryptoVerifyFinal(verify, signer->signature.data, signer->signature.len, result);
    }
    CmsvCryptoVerifyDestroyCtx(verify);
    return ret;
}

uint32_t InternalHashContent(const uint8_t *data, uint32_t len, uint32_t hashAoid, uint8_t *digest,
                             uint32_t *digestLen, uint32_t capacity) {
    CmsvMdCtx *md = NULL;
    uint32_t ret = CmsvMdCreateCtx(&md);
    if (ret == CMSV_OK) {
        ret = CmsvMdInit(md, hashAoid);
    }
    /* Empty content skips the update but still reaches the final step, which yields the hash of
       zero bytes. */
    if (ret == CMSV_OK && len > 0) {
        ret = CmsvMdUpdate(md, data, len);
    }
    if (ret == CMSV_OK) {
        ret = CmsvMdFinal(md, digest, digestLen, capacity);
    }
    if (md != NULL) {
        CmsvMdDestoryCtx(md);
    }
    return ret;
}

/* Ties the content to the key in two links: the signature covers the attributes, and the
   messageDigest attribute among them covers the content. Dropping either check would leave the
   content unbound. */
uint32_t InternalVerifyAttributeSign(const CmsvPkcs7SignerInfo *signer, const CmsvX509Cert *cert,
                                     const CmsvAsnOcts *content, uint32_t purpose) {
    uint32_t result = 0;
    uint32_t ret = CmsvPkcs7DetachedSignatureVerify(signer, cert, &result);
    /* Every failure here is reported under one code; the underlying status survives only in the
       log. */
    if (ret != CMSV_OK || result != 1) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNATURE_VERIFY, "signature of signed attributes not verified. (ret=%u)",
                       ret);
        return CMSV_ERR_SIGNATURE_VERIFY;
    }
    uint8_t digest[CMSV_MAX_DIGEST_LEN];
    uint32_t digestLen = 0;
    /* InternalInitVerifyInfo has already refused unsupported digest algorithms during the
       signature check above, so this lookup is not tested again. */
    uint32_t hashAoid = CmsvFindAoid(&signer->digestAlgorithm.algorithm, NULL);
    ret = InternalHashContent(content->data, content->len, hashAoid, digest, &digestLen, sizeof(digest));
    if (ret != CMSV_OK) {
        return ret;
    }
    const CmsvAsnOcts *expected = &signer->signedAttrs.messageDigest;
    /* The length is compared first, so the byte comparison runs only when the attribute is as long
       as the digest. A 20-byte attribute against a 32-byte hash fails without comparing bytes. */
    if (expected->len != digestLen || CmsvMemCmp(expected->data, digest, digestLen) != 0) {
        ret = (purpose == CMSV_PURPOSE_TIMESTAMP) ? CMSV_ERR_DIGEST_MISMATCH : CMSV_ERR_VOUCHER_DIGEST;
        CMSV_LOG_ERROR(ret, "message digest does not match.");
        return ret;
    }
    return CMSV_OK;
}

/* The signed contentType attribute must equal the type stated beside the content. That outer type
   is not itself covered by the signature, so without this comparison signed bytes could be
   presented as another type. */
uint32_t InternalCheckContrnType(const CmsvPkcs7SignedData *signedData, const CmsvPkcs7SignerInfo *signer) {
    if (CmsvCompareAsnOcts(&signer->signedAttrs.contentType, &signedData->encapContentInfo.eContentType) !=
        0) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNATURE_VERIFY, "eContentType is not Uniform.");
        return CMSV_ERR_SIGNATURE_VERIFY;
    }
    return CMSV_OK;
}

uint32_t InternalVerifySignerInfo(CmsvVrfCtx *ctx, const CmsvPkcs7Content *signedData,
                                  const CmsvPkcs7SignerInfo *signer, const CmsvAsnOcts *content,
                                  uint32_t purpose) {
    CmsvX509Cert *cert = CmsvPkiFindCertByIssuerSn(ctx, &signer->issuer, &signer->serialNumber);
    if (cert == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_TS_SIGNER_NOT_FOUND, "Can't find certificate of signer.");
        return CMSV_ERR_TS_SIGNER_NOT_FOUND;
    }
    /* Any purpose other than CMSV_PURPOSE_TIMESTAMP demands the voucher-signing usage, so a new
       purpose needs its own case here. */
    uint32_t exku = (purpose == CMSV_PURPOSE_TIMESTAMP) ? CMSV_EXKU_TIMESTAMPING : CMSV_EXKU_VOUCHERSIGNING;
    uint32_t ret = InternalVerifyIssuerCert(ctx, cert, exku);
    if (ret == CMSV_OK) {
        ret = CmsvCheckAlgoPara(&cert->tbs.keyAlgorithm, &signer->signatureAlgorithm);
    }
    if (ret != CMSV_OK) {
        return ret;
    }
    /* Signed attributes are mandatory: the next step verifies the signature over them and needs
       messageDigest to reach the content. */
    if (signer->signedAttrsRaw.len == 0 || signer->signedAttrs.messageDigest.len == 0) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNED_DATA, "signer has no signed attributes.");
        return CMSV_ERR_SIGNED_DATA;
    }
    ret = InternalVerifyAttributeSign(signer, cert, content, purpose);
    if (ret != CMSV_OK) {
        return ret;
    }
    return InternalCheckContrnType(&signedData->signedData, signer);
}
