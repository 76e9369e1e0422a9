/* CRL summaries: decoding a CRL set into a vector of summaries, each marked
 * as issued under the trusted root or not. */
#include "cmsv_crl_info.h"

#include <stddef.h>

#include "cmsv_ctx.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"
#include "cmsv_pem.h"
#include "cmsv_pki_verify.h"
#include "safestr.h"

/* Decodes a CRL set and reduces each CRL to a self-contained summary of issuer name, update times,
   issuer serial, authored flag and, for self-signed issuers, revoked serials. CmsvDecodeCrl checks
   its arguments, loads the set into the context's store, then calls InternalGetCrlInfo for each
   CRL and packs the results into a vector that the caller releases with CmsvCrlFree. Loading has
   to come before summarising, because the authored check works through the context. That check
   also overwrites ctx->verifyTime, so the context is changed by every CRL whose issuer is found. */
void CmsvCrlInfoFree(CmsvCrlInfo *info) {
    if (info == NULL) {
        return;
    }
    CmsvFree(info->revoked);
    CmsvFree(info);
}

/* Serials match only with equal length and equal bytes, so 00 12 (length 2) and 12 (length 1)
   count as different. A NULL entries pointer gives 0, which lets callers pass a list that was
   never filled. */
int InternalSerialListed(const CmsvSerialEntry *entries, uint32_t count, const uint8_t *serial,
                         uint32_t len) {
    for (uint32_t i = 0; entries != NULL && i < count; i++) {
        if (entries[i].len == len && CmsvMemCmp(entries[i].serial, serial, len) == 0) {
            return 1;
        }
    }
    return 0;
}

uint32_t CmsvGetCrlIssuerName(CmsvCrlInfo *info, const CmsvX509Crl *crl) {
    char *text = NULL;
    uint32_t len = 0;
    /* Two unrenderable issuers would both read as "" and be taken for one. */
    uint32_t ret = CmsvConvertFromX509Name(&crl->tbs.issuer, &text, &len);
    /* Success without a text is turned into an error too, so that no caller goes on with an empty
       name. */
    if (ret != CMSV_OK || text == NULL) {
        ret = (ret != CMSV_OK) ? ret : CMSV_ERR_UNEXPECTED_TYPE;
        CMSV_LOG_ERROR(ret, "Failed to render crl issuer name.");
        return ret;
    }
    /* A name that does not fit is an error and is not shortened, since two long names with the
       same beginning would otherwise become equal. */
    if (len > CMSV_NAME_TEXT_MAX || strcpy_s(info->issuerName, sizeof(info->issuerName), text) != 0) {
        CmsvFree(text);
        CMSV_LOG_ERROR(CMSV_ERR_SAFE_COPY, "Failed to copy crl issuer name.");
        return CMSV_ERR_SAFE_COPY;
    }
    CmsvFree(text);
    return CMSV_OK;
}

/* CmsvGetCrlIsAuthored uses the thisUpdate stored here as its verification time, so this has to
   run first. */
uint32_t CmsvGetCrlUpdateTime(CmsvCrlInfo *info, const CmsvX509Crl *crl) {
    uint32_t ret = CmsvConvertDatetimeToTime(&crl->tbs.thisUpdate, &info->thisUpdate);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Failed to convert thisUpdate.");
    }
    return ret;
}

uint32_t CmsvGetCrlValidUntil(CmsvCrlInfo *info, const CmsvX509Crl *crl) {
    uint32_t ret = CmsvConvertDatetimeToTime(&crl->tbs.nextUpdate, &info->nextUpdate);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Failed to convert nextUpdate.");
    }
    return ret;
}

static uint32_t InternalCopyRevokedSerials(CmsvCrlInfo *info, const CmsvX509Crl *crl) {
    const CmsvX509RevokedList *revoked = &crl->tbs.revoked;
    /* Without revocations, revoked stays NULL and revokedCount 0, as the zeroed allocation of the
       summary left them. */
    if (revoked->count <= 0) {
        return CMSV_OK;
    }
    /* Room is made for every entry of the CRL, although some may be skipped below; unused slots
       stay zeroed at the end. */
    uint32_t ret =
        CmsvMallocWith0((void **)&info->revoked, (uint32_t)(sizeof(CmsvSerialEntry) * revoked->count));
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
        return ret;
    }
    for (int32_t i = 0; i < revoked->count; i++) {
        const CmsvAsnOcts *serial = &revoked->entries[i].serialNumber;
        /* Skipped entries do not advance revokedCount, so the array has no gaps: of three serials
           with an empty second one, the first and third land in slots 0 and 1 and the count is 2. */
        if (serial->len == 0 || serial->len > CMSV_SERIAL_MAX) {
            continue;
        }
        CmsvSerialEntry *entry = &info->revoked[info->revokedCount++];
        (void)memcpy_s(entry->serial, sizeof(entry->serial), serial->data, serial->len);
        entry->len = serial->len;
    }
    return CMSV_OK;
}

/* Returning CMSV_OK does not mean the CRL is authored: a missing issuer or a failed verification
   only leaves info->authored at 0. An error is returned just for a failed self-signed check or a
   failed allocation. */
uint32_t CmsvGetCrlIsAuthored(CmsvVrfCtx *ctx, CmsvCrlInfo *info, const CmsvX509Crl *crl) {
    CmsvX509Cert *issuer = NULL;
    if (InternalFindIssuerOfCrl(ctx, crl, &issuer) != CMSV_OK) {
        return CMSV_OK; /* stays unauthored */
    }
    /* The issuer must have been valid when it issued this CRL. */
    ctx->verifyTime = info->thisUpdate;
    uint32_t result = 0;
    /* Both the status and the result are needed, as the call reports whether it ran and what it
       found separately. */
    if (CmsvPkiVerifyCert(ctx, issuer, 1, 1, &result) == CMSV_OK && result == 1) {
        info->authored = 1;
    }
    uint32_t selfSigned = 0;
    uint32_t ret = CmsvX509IsSelfSigned(issuer, &selfSigned);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Failed to check self sign for crl issuer.");
        return ret;
    }
    /* Only CRLs of a self-signed issuer bring their revoked serials along. This does not depend on
       authored, so a summary can hold revocations while authored is 0; InternalVerifyCrlEntry
       checks the flag before it reads them. */
    if (selfSigned) {
        ret = InternalCopyRevokedSerials(info, crl);
        if (ret != CMSV_OK) {
            return ret;
        }
    }
    const CmsvAsnOcts *serial = &issuer->tbs.serialNumber;
    /* A serial outside 1 to CMSV_SERIAL_MAX bytes is not copied and leaves issuerSerialLen at 0. */
    if (serial->len <= CMSV_SERIAL_MAX && serial->len > 0) {
        (void)memcpy_s(info->issuerSerial, sizeof(info->issuerSerial), serial->data, serial->len);
        info->issuerSerialLen = serial->len;
    }
    return CMSV_OK;
}

/* On success the caller owns the summary and releases it with CmsvCrlInfoFree; on failure the
   partly filled summary is freed here and *out is not written. */
uint32_t InternalGetCrlInfo(CmsvVrfCtx *ctx, const CmsvX509Crl *crl, CmsvCrlInfo **out) {
    CmsvCrlInfo *info = NULL;
    uint32_t ret = CmsvMallocWith0((void **)&info, (uint32_t)sizeof(*info));
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
        return ret;
    }
    ret = CmsvGetCrlIssuerName(info, crl);
    if (ret == CMSV_OK) {
        ret = CmsvGetCrlUpdateTime(info, crl);
    }
    if (ret == CMSV_OK) {
        ret = CmsvGetCrlValidUntil(info, crl);
    }
    /* Comes last because it needs info->thisUpdate from the step above. */
    if (ret == CMSV_OK) {
        ret = CmsvGetCrlIsAuthored(ctx, info, crl);
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Failed to get crl info.");
        CmsvCrlInfoFree(info);
        return ret;
    }
    *out = info;
    return CMSV_OK;
}

static uint32_t InternalCheckParamDecodeCrl(const CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len,
                                            CmsvCrlVector **vector) {
    uint32_t ret = CMSV_CHECK_CTX_ARGS(ctx, buf != NULL && len != 0 && vector != NULL);
    if (ret != CMSV_OK) {
        return ret;
    }
    return InternalCheckBufLen(len);
}

/* Decodes the set into the store: its CRLs replace the store's, its
 * certificates join it (roots excluded). */
static uint32_t InternalLoadCrlSet(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvList *certs,
                                   CmsvList *crls) {
    /* The reset runs before decoding, and nothing here undoes it when a later step fails. */
    uint32_t ret = CmsvResetCrl(ctx);
    if (ret != CMSV_OK) {
        return ret;
    }
    ret = CmsvDecodeAndCheckCrl(ctx, buf, len, certs, crls);
    if (ret != CMSV_OK) {
        return CMSV_ERR_CRL_DECODE;
    }
    if (InternalAddCrlsToStore(ctx, crls) != CMSV_OK) {
        return CMSV_ERR_CRL_DECODE;
    }
    if (InternalAddCertToStore(ctx, certs, 0) != CMSV_OK) {
        CMSV_LOG_ERROR(CMSV_ERR_CRL_DECODE, "Failed to add certificate into store.");
        return CMSV_ERR_CRL_DECODE;
    }
    return CMSV_OK;
}

/* An unusable CRL does not fail the call: if no CRL gets a summary, the result is CMSV_OK with an
   empty vector. *vector is cleared once the arguments have passed, and set only on success. */
uint32_t CmsvDecodeCrl(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvCrlVector **vector) {
    uint32_t ret = InternalCheckParamDecodeCrl(ctx, buf, len, vector);
    if (ret != CMSV_OK) {
        return ret;
    }
    *vector = NULL;
    CmsvList certs = {0};
    CmsvList crls = {0};
    CmsvCrlVector *out = NULL;
    ret = InternalLoadCrlSet(ctx, buf, len, &certs, &crls);
    if (ret == CMSV_OK) {
        ret = CmsvMallocWith0((void **)&out, (uint32_t)sizeof(*out));
    }
    /* Testing ret here also keeps the loop from running when out could not be allocated. */
    for (int32_t i = 0; ret == CMSV_OK && i < crls.count && i < CMSV_LIST_CAPACITY; i++) {
        CmsvCrlInfo *info = NULL;
        /* A CRL without a summary is left out; the comparison sees fewer. */
        if (crls.items[i] != NULL && InternalGetCrlInfo(ctx, crls.items[i], &info) == CMSV_OK) {
            /* count moves only with a stored summary: if the CRLs at 0 and 2 succeed and the one
               at 1 fails, they fill info[0] and info[1]. */
            out->info[out->count++] = info;
        }
    }
    /* The summaries hold copies of names, times and serials, so the decoded lists are released on
       success and failure alike. */
    CmsvListFree(&certs, CmsvX509FreeCertItem);
    CmsvListFree(&crls, CmsvX509FreeCrlItem);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Decode crl failed.");
        if (out != NULL) {
            (void)CmsvCrlFree(ctx, out);
        }
        return ret;
    }
    *vector = out;
    return CMSV_OK;
}

uint32_t CmsvDecodeCrlFile(CmsvVrfCtx *ctx, const char *path, CmsvCrlVector **vector) {
    uint32_t ret = CMSV_CHECK_CTX_ARGS(ctx, path != NULL && vector != NULL);
    if (ret != CMSV_OK) {
        return ret;
    }
    uint8_t *buf = NULL;
    uint32_t len = 0;
    ret = InternalReadFile(path, &buf, &len);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* CmsvDecodeCrl applies the checks for empty and oversized input, so they are not repeated for
       files. */
    ret = CmsvDecodeCrl(ctx, buf, len, vector);
    /* The decoder copies what it keeps into the context. */
    CmsvFree(buf);
    return ret;
}

uint32_t CmsvCrlFree(CmsvVrfCtx *ctx, CmsvCrlVector *vector) {
    /* The count is checked before it drives the loop; a value outside 0 to CMSV_LIST_CAPACITY is
       refused and nothing is freed. */
    if (ctx == NULL || vector == NULL || vector->count < 0 || vector->count > CMSV_LIST_CAPACITY) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    uint32_t ret = InternalCheckCtx(ctx);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
        return ret;
    }
    for (int32_t i = 0; i < vector->count; i++) {
        CmsvCrlInfoFree(vector->info[i]);
        vector->info[i] = NULL;
    }
    CmsvFree(vector);
    return CMSV_OK;
}
