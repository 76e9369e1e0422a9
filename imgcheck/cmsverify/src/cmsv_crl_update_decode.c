/* Turning a CRL bundle into a CRL update list. */
#include <stddef.h>

#include "cmsv_crl_update_internal.h"
#include "cmsv_ctx.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"
#include "cmsv_pem.h"
#include "cmsv_pki_verify.h"
#include "safestr.h"

/* Builds a list of update entries from a CRL bundle, each entry owning a copy of its encoding next
   to its name and serial. CmsvDecodeCrlToList decodes the bundle, has InternalAddCrlsToUpdateList
   make the CRL entries and, when asked, CmsvAddCertsToUpdateList the certificate entries. With
   verification on, the context's store is filled first, and each CRL then goes through
   InternalGetCrlInfo, which yields the issuer serial and root revocations. An entry belongs to the
   function that builds it until it is appended; from then on the list frees it. */
static uint32_t InternalSetRaw(CmsvCrlUpdateEntry *entry, const uint8_t *raw, uint32_t len) {
    uint32_t ret = CmsvMalloc((void **)&entry->raw, len);
    if (ret != CMSV_OK) {
        return ret;
    }
    (void)memcpy_s(entry->raw, len, raw, len);
    /* Set only once raw is filled, because InternalCopyUpdateEntry takes a rawLen above 0 to mean
       that raw can be read. */
    entry->rawLen = len;
    return CMSV_OK;
}

static uint32_t InternalSetName(CmsvCrlUpdateEntry *entry, const CmsvX509Name *name) {
    char *text = NULL;
    uint32_t len = 0;
    uint32_t ret = CmsvConvertFromX509Name(name, &text, &len);
    if (ret != CMSV_OK || text == NULL) {
        ret = (ret != CMSV_OK) ? ret : CMSV_ERR_UNEXPECTED_TYPE;
        CMSV_LOG_ERROR(ret, "Failed to render name.");
        return ret;
    }
    /* A name that does not fit fails the entry: the merge pairs entries by comparing names, and a
       shortened one could match the wrong issuer. */
    if (strcpy_s(entry->name, sizeof(entry->name), text) != 0) {
        ret = CMSV_ERR_SAFE_COPY;
        CMSV_LOG_ERROR(ret, "Failed to copy name.");
    }
    CmsvFree(text);
    return ret;
}

/* Fills the fields the merge needs: the issuer name to pair CRLs, and crlNumber with thisUpdate to
   decide which is newer. On failure the entry stays with the caller, which frees it. */
uint32_t CmsvSetCrlAddrInfo(CmsvCrlUpdateEntry *entry, const CmsvX509Crl *crl) {
    entry->type = CMSV_UPDATE_ENTRY_CRL;
    entry->crlNumber = crl->tbs.extensions.crlNumber;
    uint32_t ret = CmsvConvertDatetimeToTime(&crl->tbs.thisUpdate, &entry->thisUpdate);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Failed to convert thisUpdate.");
        return ret;
    }
    ret = InternalSetName(entry, &crl->tbs.issuer);
    if (ret == CMSV_OK) {
        ret = InternalSetRaw(entry, crl->raw, crl->rawLen);
    }
    return ret;
}

uint32_t CmsvCopyRevokeList(CmsvCrlUpdateList *list, uint32_t slot, const CmsvCrlInfo *info) {
    /* The record has five lists; a further one is refused, not written past. */
    if (slot >= CMSV_UPDATE_REVOKE_LISTS) {
        CMSV_LOG_ERROR(CMSV_ERR_CRL_UNTRUSTED, "too many root crls with revocations.");
        return CMSV_ERR_CRL_UNTRUSTED;
    }
    CmsvRevokedSerialList *target = &list->revoked[slot];
    /* Covers only the filled part of info->revoked, not the spare slots behind it. The caller
       makes sure that revokedCount is above 0. */
    uint32_t size = (uint32_t)sizeof(CmsvSerialEntry) * info->revokedCount;
    uint32_t ret = CmsvMalloc((void **)&target->serials, size);
    if (ret != CMSV_OK) {
        return ret;
    }
    (void)memcpy_s(target->serials, size, info->revoked, size);
    target->count = info->revokedCount;
    return CMSV_OK;
}

/* The issuer serial and root revocations of a CRL entry; *keep becomes 0 when
 * the CRL has no summary. */
static uint32_t InternalVerifyCrlEntry(CmsvVrfCtx *ctx, CmsvCrlUpdateList *list, uint32_t *slot,
                                       const CmsvX509Crl *crl, CmsvCrlUpdateEntry *entry, int *keep) {
    CmsvCrlInfo *info = NULL;
    /* A CRL without a summary is dropped quietly and the rest of the bundle goes on, whereas an
       unauthored one below fails the whole list. */
    if (InternalGetCrlInfo(ctx, crl, &info) != CMSV_OK) {
        *keep = 0;
        return CMSV_OK;
    }
    uint32_t ret = CMSV_OK;
    if (!info->authored) {
        ret = CMSV_ERR_CRL_UNTRUSTED;
        CMSV_LOG_ERROR(ret, "crl is not authored by trusted root.");
    }
    if (ret == CMSV_OK) {
        (void)memcpy_s(entry->serial, sizeof(entry->serial), info->issuerSerial, info->issuerSerialLen);
        entry->serialLen = info->issuerSerialLen;
        /* Only CRLs with revocations use up a slot: if the first CRL revokes nothing and the
           second revokes two serials, the second one's go into slot 0. */
        if (info->revoked != NULL && info->revokedCount > 0) {
            ret = CmsvCopyRevokeList(list, (*slot)++, info);
        }
    }
    /* Entry and list have their own copies by now, so the summary is released on every path past
       this point. */
    CmsvCrlInfoFree(info);
    return ret;
}

/* With verifyFlag 0 the entries carry no serial and the list no revocations, as both come from
   InternalVerifyCrlEntry. On failure the entries appended so far stay in the list for the caller
   to free. */
uint32_t InternalAddCrlsToUpdateList(CmsvVrfCtx *ctx, CmsvCrlUpdateList *list, const CmsvList *crls,
                                     const CmsvList *certs, uint32_t verifyFlag) {
    /* All CRLs and certificates go into the store before the first CRL is verified, so the order
       within the bundle does not decide whether an issuer is available. */
    if (verifyFlag &&
        (InternalAddCrlsToStore(ctx, crls) != CMSV_OK || InternalAddCertToStore(ctx, certs, 0) != CMSV_OK)) {
        CMSV_LOG_ERROR(CMSV_ERR_CRL_DECODE, "Failed to add crl or certificate into store.");
        return CMSV_ERR_CRL_DECODE;
    }
    uint32_t slot = 0;
    for (int32_t i = 0; i < crls->count; i++) {
        const CmsvX509Crl *crl = crls->items[i];
        if (crl == NULL) {
            continue;
        }
        /* InternalAppendUpdateEntry has no bounds check of its own, so the limit is enforced
           before an entry is made. */
        if (InternalCrlEntryCount(list) >= CMSV_UPDATE_MAX_PER_TYPE) {
            CMSV_LOG_ERROR(CMSV_ERR_PARAM, "too many crls.");
            return CMSV_ERR_PARAM;
        }
        CmsvCrlUpdateEntry *entry = NULL;
        uint32_t ret = CmsvMallocWith0((void **)&entry, (uint32_t)sizeof(*entry));
        if (ret != CMSV_OK) {
            return ret;
        }
        int keep = 1;
        ret = CmsvSetCrlAddrInfo(entry, crl);
        if (ret == CMSV_OK && verifyFlag) {
            ret = InternalVerifyCrlEntry(ctx, list, &slot, crl, entry, &keep);
        }
        /* The entry has not been appended yet, so it must be freed here whether the CRL failed or
           was merely dropped. Only a failure ends the loop. */
        if (ret != CMSV_OK || !keep) {
            InternalFreeUpdateEntry(entry);
            if (ret != CMSV_OK) {
                return ret;
            }
            continue;
        }
        InternalAppendUpdateEntry(list, entry);
    }
    return CMSV_OK;
}

/* A certificate entry holds the certificate's own serial and subject, while a CRL entry holds its
   issuer's serial and name. The merge looks up both kinds of serial in the revocation lists. */
uint32_t CmsvAddCertsToUpdateList(CmsvCrlUpdateList *list, const CmsvList *certs) {
    for (int32_t i = 0; i < certs->count; i++) {
        const CmsvX509Cert *cert = certs->items[i];
        if (cert == NULL) {
            continue;
        }
        /* Both the certificate limit and the total limit count, since the list may already hold
           CRL entries. */
        if (list->certEntryCount >= CMSV_UPDATE_MAX_PER_TYPE || list->entryCount >= CMSV_UPDATE_MAX_ENTRIES) {
            CMSV_LOG_ERROR(CMSV_ERR_PARAM, "too many certificates.");
            return CMSV_ERR_PARAM;
        }
        CmsvCrlUpdateEntry *entry = NULL;
        uint32_t ret = CmsvMallocWith0((void **)&entry, (uint32_t)sizeof(*entry));
        if (ret != CMSV_OK) {
            return ret;
        }
        entry->type = CMSV_UPDATE_ENTRY_CERT;
        const CmsvAsnOcts *serial = &cert->tbs.serialNumber;
        /* An overlong serial fails the list; without its serial the entry could not be matched
           against revocations later. */
        if (serial->len > CMSV_SERIAL_MAX) {
            ret = CMSV_ERR_SAFE_COPY;
            CMSV_LOG_ERROR(ret, "certificate serial too long.");
        } else {
            (void)memcpy_s(entry->serial, sizeof(entry->serial), serial->data, serial->len);
            entry->serialLen = serial->len;
            ret = InternalSetName(entry, &cert->tbs.subject);
        }
        if (ret == CMSV_OK) {
            ret = InternalSetRaw(entry, cert->raw, cert->rawLen);
        }
        if (ret != CMSV_OK) {
            InternalFreeUpdateEntry(entry);
            return ret;
        }
        InternalAppendUpdateEntry(list, entry);
    }
    return CMSV_OK;
}

static uint32_t InternalCheckParamDecodeCrlToList(const CmsvVrfCtx *ctx, const CmsvCrlListInput *input,
                                                  CmsvCrlUpdateList **list) {
    uint32_t ret = InternalCheckCtx(ctx);
    /* certFlag without verifyFlag is refused, so certificates enter a list only together with
       verified CRLs. */
    if (ret == CMSV_OK && (input == NULL || list == NULL || input->bundle == NULL || input->len == 0 ||
                           (input->certFlag && !input->verifyFlag))) {
        ret = CMSV_ERR_PARAM;
    }
    if (ret == CMSV_OK) {
        ret = InternalCheckBufLen(input->len);
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
    }
    return ret;
}

uint32_t CmsvDecodeCrlToList(CmsvVrfCtx *ctx, const CmsvCrlListInput *input, CmsvCrlUpdateList **list) {
    uint32_t ret = InternalCheckParamDecodeCrlToList(ctx, input, list);
    if (ret != CMSV_OK) {
        return ret;
    }
    *list = NULL; /* a failure hands out nothing, not a stale pointer */
    CmsvList certs = {0};
    CmsvList crls = {0};
    CmsvCrlUpdateList *made = NULL;
    ret = CmsvResetCrl(ctx);
    /* Decoding and allocation failures are both reported as CMSV_ERR_CRL_DECODE; a failed reset
       keeps its own code. */
    if (ret == CMSV_OK && CmsvDecodeAndCheckCrl(ctx, input->bundle, input->len, &certs, &crls) != CMSV_OK) {
        ret = CMSV_ERR_CRL_DECODE;
    }
    if (ret == CMSV_OK && CmsvMallocWith0((void **)&made, (uint32_t)sizeof(*made)) != CMSV_OK) {
        ret = CMSV_ERR_CRL_DECODE;
    }
    if (ret == CMSV_OK) {
        /* The list may end up empty with CMSV_OK, for example when no CRL had a summary;
           CmsvCheckCrlUpdateList refuses such a list before a merge. */
        ret = InternalAddCrlsToUpdateList(ctx, made, &crls, &certs, input->verifyFlag);
    }
    if (ret == CMSV_OK && input->certFlag) {
        ret = CmsvAddCertsToUpdateList(made, &certs);
    }
    /* The entries own copies of everything taken from these lists, so both can go before the
       result is handed out. */
    CmsvListFree(&certs, CmsvX509FreeCertItem);
    CmsvListFree(&crls, CmsvX509FreeCrlItem);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Decode crl to update list failed.");
        /* Also releases the entries and revocation lists added before the failure. */
        if (made != NULL) {
            (void)CmsvCrlUpdateListFree(made);
        }
        return ret;
    }
    *list = made;
    return CMSV_OK;
}
