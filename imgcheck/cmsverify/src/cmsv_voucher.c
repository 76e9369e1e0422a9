/* Vouchers: a SignedData with encapsulated JSON content, signed by a key with
 * the voucher-signing purpose and time-stamped like a code signature. */
#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"
#include "cmsv_pem.h"
#include "cmsv_signer_internal.h"
#include "safestr.h"

/* Verifies a voucher and hands its JSON content to the caller. The quick entry points decode the
   SignedData from a buffer or a file, InternalVerifyVoucherSignature checks every signer with its
   time stamp, and only then is the content copied out. The result owns its memory and is released
   with CmsvDestoryVoucherContent. The file variant also resets the context afterwards, while the
   buffer variant leaves what the voucher added in place. */
static uint32_t InternalCopyOcts(const CmsvAsnOcts *from, uint8_t **to, uint32_t *len) {
    /* Empty input becomes a NULL pointer with length 0 and still counts as success, without a
       zero-byte allocation. */
    if (from->len == 0) {
        *to = NULL;
        *len = 0;
        return CMSV_OK;
    }
    uint32_t ret = CmsvMalloc((void **)to, from->len);
    if (ret != CMSV_OK) {
        return ret;
    }
    (void)memcpy_s(*to, from->len, from->data, from->len);
    *len = from->len;
    return CMSV_OK;
}

uint32_t CmsvDestoryVoucherContent(CmsvVoucherContent *content) {
    if (content == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    /* The two buffers go before the structure that holds their pointers. */
    CmsvFree(content->contentType);
    CmsvFree(content->content);
    CmsvFree(content);
    return CMSV_OK;
}

uint32_t InternalObtainVoucherContent(const CmsvAsnOcts *contentType, const CmsvAsnOcts *content,
                                      CmsvVoucherContent **out) {
    CmsvVoucherContent *voucher = NULL;
    /* Zeroed, so that if a copy fails the cleanup below does not meet uninitialised pointers. */
    uint32_t ret = CmsvMallocWith0((void **)&voucher, (uint32_t)sizeof(*voucher));
    if (ret != CMSV_OK) {
        return ret;
    }
    ret = InternalCopyOcts(contentType, &voucher->contentType, &voucher->contentTypeLen);
    if (ret == CMSV_OK) {
        ret = InternalCopyOcts(content, &voucher->content, &voucher->contentLen);
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "copy voucher content failed.");
        (void)CmsvDestoryVoucherContent(voucher);
        return ret;
    }
    *out = voucher;
    return CMSV_OK;
}

uint32_t InternalVerifyVoucherSignature(CmsvVrfCtx *ctx, const CmsvPkcs7Content *signedData,
                                        CmsvVoucherContent **content) {
    const CmsvPkcs7SignedData *sd = &signedData->signedData;
    /* Checked before anything from the voucher is added to the context, so a wrong content type
       leaves the store unchanged. */
    if (CmsvFindAoid(&sd->encapContentInfo.eContentType, NULL) != AOID_CT_ANIMAJSONVOUCHER) {
        CMSV_LOG_ERROR(CMSV_ERR_VOUCHER_TYPE, "the voucher eContentType is not JSON.");
        return CMSV_ERR_VOUCHER_TYPE;
    }
    uint32_t ret = InternalAddSignedDataCertsCrls(ctx, signedData);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* Without this test an empty signer list would skip the loop, and content that nobody signed
       would be handed out. */
    if (sd->signerInfos.count <= 0) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNED_DATA, "voucher has no signer.");
        return CMSV_ERR_SIGNED_DATA;
    }
    CmsvAsnOcts json = {0};
    for (int32_t i = 0; i < sd->signerInfos.count; i++) {
        const CmsvPkcs7SignerInfo *signer = &sd->signerInfos.items[i];
        if (!InternalDigestAlgListed(sd, signer)) {
            CMSV_LOG_ERROR(CMSV_ERR_SIGNATURE_VERIFY, "digest algorithm of voucher signer not listed.");
            return CMSV_ERR_SIGNATURE_VERIFY;
        }
        /* Runs before the signer's own check because it sets ctx->verifyTime. Each signer brings
           its own token, so with two signers the second is judged by the second token's time. */
        ret = InternalVerifyTimeStamp(ctx, signer);
        if (ret != CMSV_OK) {
            return ret;
        }
        if (sd->encapContentInfo.eContent.len == 0 ||
            InternalOctetStringValue(&sd->encapContentInfo.eContent, &json) != CMSV_OK) {
            CMSV_LOG_ERROR(CMSV_ERR_VOUCHER_NO_CONTENT, "voucher has no content.");
            return CMSV_ERR_VOUCHER_NO_CONTENT;
        }
        /* All signers must pass; a single failure rejects the voucher even if earlier ones were
           verified. */
        ret = InternalVerifySignerInfo(ctx, signedData, signer, &json, CMSV_PURPOSE_VOUCHER);
        if (ret != CMSV_OK) {
            return ret;
        }
    }
    /* json still points into the decoded SignedData, which the caller frees, so the content is
       copied here. At least one signer was processed, so json has been set by now. */
    return InternalObtainVoucherContent(&sd->encapContentInfo.eContentType, &json, content);
}

uint32_t CmsvVerifyVoucherSignatureQuick(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len,
                                         CmsvVoucherContent **content) {
    uint32_t ret = InternalCheckCtxBuf(ctx, buf, len, "InternalCheckParamVerifyVoucher", __LINE__);
    if (ret == CMSV_OK && content == NULL) {
        ret = CMSV_ERR_PARAM;
        CMSV_LOG_ERROR(ret, NULL);
    }
    if (ret != CMSV_OK) {
        return ret;
    }
    *content = NULL; /* a failure hands out nothing, not a stale pointer */
    CmsvPkcs7Content *signedData = NULL;
    ret = CmsvDecodeSignature(ctx, buf, len, &signedData);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Decode voucher failed.");
        return ret;
    }
    ret = InternalVerifyVoucherSignature(ctx, signedData, content);
    /* Freed on success and failure alike; the content handed out is a separate copy and stays
       usable. */
    CmsvPkcs7FreeSigned(signedData);
    return ret;
}

uint32_t CmsvVerifyVoucherSignatureQuickFile(CmsvVrfCtx *ctx, const char *path,
                                             CmsvVoucherContent **content) {
    uint32_t ret = CMSV_CHECK_CTX_ARGS(ctx, path != NULL && content != NULL);
    if (ret != CMSV_OK) {
        return ret;
    }
    *content = NULL;
    uint8_t *buf = NULL;
    uint32_t len = 0;
    ret = InternalReadFile(path, &buf, &len);
    if (ret == CMSV_OK) {
        ret = CmsvVerifyVoucherSignatureQuick(ctx, buf, len, content);
        CmsvFree(buf);
    }
    /* Runs even when reading or verification failed, because a voucher rejected halfway may
       already have added certificates and CRLs. The 1 asks for every CRL to be dropped, not just
       those a signature brought. */
    uint32_t resetRet = InternalResetAfterQuick(ctx, 1, "reset failed!", "reset failed!");
    /* The voucher was verified but the context could not be reset, so the content is withdrawn and
       the caller never gets it along with an error. If verification failed, there is nothing to
       release. */
    if (resetRet != CMSV_OK && ret == CMSV_OK) {
        (void)CmsvDestoryVoucherContent(*content);
        *content = NULL;
    }
    /* A reset failure takes precedence: if the digest check fails and the reset fails too, the
       caller sees the reset's code. */
    return (resetRet != CMSV_OK) ? resetRet : ret;
}
