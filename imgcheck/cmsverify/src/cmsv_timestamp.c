/* The RFC 3161 time-stamp token that every signer must carry: it proves when
 * the signature existed, and its time is the reference of every date check. */
#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"
#include "cmsv_signer_internal.h"

/* Checks the time-stamp token attached to a signer and takes the verification time from it.
   InternalVerifyTimeStamp decodes the token and unwraps its TSTInfo, which is matched against the
   signer's signature value before genTime is stored in ctx->verifyTime. Only then are the token's
   certificates and CRLs added and its own signer verified, so that signer's path check runs with
   the new time in place. A later failure still makes the whole call fail. */
uint32_t InternalVerifyTstInfo(CmsvVrfCtx *ctx, const CmsvAsnOcts *tstInfo, const CmsvPkcs7SignerInfo *signer,
                               const CmsvPkcs7Content *timeStamp) {
    void *record = NULL;
    uint32_t used = 0;
    uint32_t ret = CmsvAsnDecode(tstInfo->data, tstInfo->len, CmsvGetCmsvTimestampInfo(), 0, &record, &used);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "decode TSTInfo failed.");
        return ret;
    }
    const CmsvTimestampInfo *info = record;
    uint8_t digest[CMSV_MAX_DIGEST_LEN];
    uint32_t digestLen = 0;
    uint32_t hashAoid = CmsvFindAoid(&info->hashAlgorithm.algorithm, NULL);
    int64_t genTime = 0;
    if (CmsvFindAoid(&timeStamp->signedData.encapContentInfo.eContentType, NULL) != AOID_PKCS7_TSTINFO) {
        ret = CMSV_ERR_TS_CONTENT_TYPE;
        CMSV_LOG_ERROR(ret, "the timestamp eContentType not TSTInfo.");
    } else if (!CmsvIsHashAoid(hashAoid)) {
        ret = CMSV_ERR_TS_HASH_ALGORITHM;
        CMSV_LOG_ERROR(ret, "the timestamp hash algorithm not supported.");
    } else {
        /* The imprint covers the signature value of the signer, not the signed content, which is
           what ties the token to this one signature. */
        ret = InternalHashContent(signer->signature.data, signer->signature.len, hashAoid, digest, &digestLen,
                                  sizeof(digest));
    }
    /* digest holds a usable value only after hashing succeeded, hence the status test before the
       comparison. */
    if (ret == CMSV_OK && (info->hashedMessage.len != digestLen ||
                           CmsvMemCmp(info->hashedMessage.data, digest, digestLen) != 0)) {
        ret = CMSV_ERR_TS_IMPRINT;
        CMSV_LOG_ERROR(ret, "the timestamp not match with target cms.");
    }
    if (ret == CMSV_OK) {
        ret = CmsvConvertDatetimeToTime(&info->genTime, &genTime);
        if (ret != CMSV_OK) {
            CMSV_LOG_ERROR(ret, "the timestamp genTime invalid.");
        }
    }
    if (ret == CMSV_OK) {
        /* Reached only when the content type, hash algorithm, imprint and genTime have all been
           accepted; otherwise the context keeps its earlier time. */
        ctx->verifyTime = genTime;
    }
    /* Every path after a successful decode ends here. info points into this record, so genTime was
       converted to a plain number first. */
    CmsvFree(record);
    return ret;
}

static uint32_t InternalVerifyTokenSigners(CmsvVrfCtx *ctx, const CmsvPkcs7Content *token,
                                           const CmsvAsnOcts *tst) {
    const CmsvPkcs7Signers *signers = &token->signedData.signerInfos;
    /* With exactly one signer, a single verification time belongs to a single token signature;
       zero signers would otherwise let the loop below pass without checking anything. */
    if (signers->count != 1) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNED_DATA, "the timestamp must carry exactly one signer.");
        return CMSV_ERR_SIGNED_DATA;
    }
    for (int32_t i = 0; i < signers->count; i++) {
        const CmsvPkcs7SignerInfo *tsSigner = &signers->items[i];
        if (!InternalDigestAlgListed(&token->signedData, tsSigner)) {
            CMSV_LOG_ERROR(CMSV_ERR_SIGNATURE_VERIFY, "digest algorithm of timestamp signer not listed.");
            return CMSV_ERR_SIGNATURE_VERIFY;
        }
        /* tst is the inner value without the OCTET STRING tag and length, because the message
           digest of a SignedData covers only those content bytes. */
        uint32_t ret = InternalVerifySignerInfo(ctx, token, tsSigner, tst, CMSV_PURPOSE_TIMESTAMP);
        if (ret != CMSV_OK) {
            return ret;
        }
    }
    return CMSV_OK;
}

uint32_t InternalVerifyTimeStamp(CmsvVrfCtx *ctx, const CmsvPkcs7SignerInfo *signer) {
    const CmsvAsnOcts *tokenRaw = &signer->unsignedAttrs.timeStampToken;
    if (tokenRaw->data == NULL || tokenRaw->len == 0) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNED_DATA, "the signer has no timestamp.");
        return CMSV_ERR_SIGNED_DATA;
    }
    CmsvPkcs7Content *token = NULL;
    uint32_t used = 0;
    uint32_t ret = CmsvPkcs7DecodeSigned(tokenRaw->data, tokenRaw->len, &token, &used);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "decode timestamp failed.");
        return ret;
    }
    CmsvAsnOcts tst = {0};
    /* tst becomes a view into the decoded token, so the token must outlive every step that uses it
       and is freed last. */
    ret = InternalOctetStringValue(&token->signedData.encapContentInfo.eContent, &tst);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "timestamp carries no TSTInfo.");
    }
    if (ret == CMSV_OK) {
        ret = InternalVerifyTstInfo(ctx, &tst, signer, token);
    }
    if (ret == CMSV_OK) {
        /* Must precede the signer check, which looks up the certificate through ctx and may need
           one that arrives in this token. */
        ret = InternalAddSignedDataCertsCrls(ctx, token);
    }
    if (ret == CMSV_OK) {
        ret = InternalVerifyTokenSigners(ctx, token, &tst);
    }
    CmsvPkcs7FreeSigned(token);
    return ret;
}
