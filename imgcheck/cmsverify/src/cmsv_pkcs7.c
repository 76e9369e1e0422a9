/* Decoding of SignedData with its certificates and CRLs. */
#include "cmsv_pkcs7.h"

#include <string.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"

/* Turns encoded SignedData bytes into a CmsvPkcs7Content whose certificates and CRLs are decoded
   records. CmsvPkcs7DecodeSigned drives the work: the template decoder fills the structure, the
   content type and versions are checked, and then the raw certificates and CRLs captured by the
   template are decoded into certList and crlList. If a step after the template decode fails, the
   whole structure is released, so the caller gets a complete result or none. */
#define SIGNED_DATA_V1 1
#define SIGNED_DATA_V3 3

static int InternalIsAllowedVersion(int32_t version) {
    return version == SIGNED_DATA_V1 || version == SIGNED_DATA_V3;
}

uint32_t InternalCheckOID(const CmsvAsnOcts *contentType) {
    if (CmsvFindAoid(contentType, NULL) != AOID_PKCS7_SIGNEDDATA) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNED_DATA, "SignedData's OID error!");
        return CMSV_ERR_SIGNED_DATA;
    }
    return CMSV_OK;
}

/* Tests the content type first, since the versions mean something only for SignedData. The outer
   version and that of each signer must be 1 or 3, so a message with version 3 outside and one
   signer with version 2 is refused. */
uint32_t InternalCheckOIDAndVersion(const CmsvPkcs7Content *signedData) {
    if (signedData == NULL) {
        return CMSV_ERR_PARAM;
    }
    uint32_t ret = InternalCheckOID(&signedData->contentType);
    if (ret != CMSV_OK) {
        return ret;
    }
    const CmsvPkcs7SignedData *sd = &signedData->signedData;
    if (!InternalIsAllowedVersion(sd->version)) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNED_DATA, "SignedData version error.");
        return CMSV_ERR_SIGNED_DATA;
    }
    for (int32_t i = 0; i < sd->signerInfos.count; i++) {
        if (!InternalIsAllowedVersion(sd->signerInfos.items[i].version)) {
            CMSV_LOG_ERROR(CMSV_ERR_SIGNED_DATA, "signerInfos version error.");
            return CMSV_ERR_SIGNED_DATA;
        }
    }
    return CMSV_OK;
}

/* Whether a captured element starts with a universal constructed SEQUENCE,
 * the identifier of certificates and CRLs. */
static int InternalIsSequence(const CmsvAsnOcts *element) {
    /* The length test must come first, so that an empty element is refused without reading
       data[0]. */
    return element->len > 0 && element->data[0] == 0x30;
}

/* Decodes every captured element into list; the first failure empties the
 * list. */
static uint32_t InternalDecodeElements(const CmsvPkcs7RawList *elements, CmsvList *list,
                                       const CmsvX509Kind *kind, const char *decodeFailed,
                                       const char *addFailed) {
    if (elements == NULL || list == NULL) {
        return CMSV_ERR_PARAM;
    }
    for (int32_t i = 0; i < elements->count; i++) {
        const CmsvAsnOcts *element = &elements->items[i];
        void *record = NULL;
        uint32_t used = 0;
        /* The raw list template accepts elements of any type, so the type is tested here. A SET,
           starting with 0x31, becomes CMSV_ERR_UNEXPECTED_TYPE without reaching the decoder. */
        uint32_t ret = InternalIsSequence(element) ? kind->decode(element->data, element->len, &record, &used)
                                                   : CMSV_ERR_UNEXPECTED_TYPE;
        if (ret != CMSV_OK) {
            CMSV_LOG_ERROR(ret, "%s", decodeFailed);
            CmsvListFree(list, kind->release);
            return CMSV_ERR_SIGNED_DATA;
        }
        ret = CmsvListAdd(list, record);
        if (ret != CMSV_OK) {
            CMSV_LOG_ERROR(ret, "%s", addFailed);
            /* The list did not take this record, so freeing the list would miss it and it has to
               be released separately. */
            kind->release(record);
            CmsvListFree(list, kind->release);
            return CMSV_ERR_SIGNED_DATA;
        }
    }
    return CMSV_OK;
}

uint32_t InternalDecodeCert(const CmsvPkcs7RawList *certs, CmsvList *list) {
    return InternalDecodeElements(certs, list, &g_cmsvX509CertKind, "Can't decode cert in cms file",
                                  "Can't add cert to certs' list");
}

uint32_t InternalDecodeCrl(const CmsvPkcs7RawList *crls, CmsvList *list) {
    return InternalDecodeElements(crls, list, &g_cmsvX509CrlKind, "Can't decode crl in cms file",
                                  "Can't add crl to certs' list");
}

/* Both lists are embedded in the structure, so their records must be released before the structure
   itself. */
void CmsvPkcs7FreeSigned(CmsvPkcs7Content *signedData) {
    if (signedData == NULL) {
        return;
    }
    CmsvListFree(&signedData->certList, CmsvX509FreeCertItem);
    CmsvListFree(&signedData->crlList, CmsvX509FreeCrlItem);
    CmsvFree(signedData);
}

uint32_t CmsvPkcs7DecodeSigned(const uint8_t *data, uint32_t len, CmsvPkcs7Content **signedData,
                               uint32_t *consumed) {
    if (data == NULL || len == 0 || signedData == NULL || consumed == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    void *rec = NULL;
    uint32_t used = 0;
    uint32_t ret = CmsvAsnDecode(data, len, CmsvGetCmsvPkcs7Content(), 0, &rec, &used);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Decode SignedData failed.");
        return CMSV_ERR_SIGNED_DATA;
    }
    CmsvPkcs7Content *sd = rec;
    ret = InternalCheckOIDAndVersion(sd);
    if (ret == CMSV_OK) {
        ret = InternalDecodeCert(&sd->signedData.certificates, &sd->certList);
    }
    if (ret == CMSV_OK) {
        ret = InternalDecodeCrl(&sd->signedData.crls, &sd->crlList);
    }
    /* The output pointers are written only after every step has passed. On failure the caller's
       variables keep their old values and there is nothing for the caller to free. */
    if (ret != CMSV_OK) {
        CmsvPkcs7FreeSigned(sd);
        return ret;
    }
    *signedData = sd;
    *consumed = used;
    return CMSV_OK;
}
