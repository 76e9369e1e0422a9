/* PEM blocks, PEM bundles, DER streams and signatures. */
#include "cmsv_pem.h"

#include <string.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "safestr.h"

/* Turns PEM or DER input into certificates, CRLs or a decoded SignedData. The entry points look at
   the first bytes: a PEM BEGIN marker sends the input through block search and Base64 decoding,
   anything else is taken as DER. Decoded objects may point into the DER bytes they came from, so
   those bytes are always a private copy, handed to the context with InternalCtxKeepBuffer once
   decoding succeeds. On failure the decoded objects are released first and their bytes after them.
   PEM text itself is only needed during the call. */
#define PEM_BEGIN "-----BEGIN"
#define PEM_END "-----END"
#define PEM_DASHES "-----"
/* The label markers include the closing dashes, so a block such as a certificate request, whose
   label merely starts with the same word, does not match. */
#define PEM_CERT_BEGIN "-----BEGIN CERTIFICATE-----"
#define PEM_CERT_END "-----END CERTIFICATE-----"
#define PEM_CRL_BEGIN "-----BEGIN X509 CRL-----"
#define PEM_CRL_END "-----END X509 CRL-----"
#define PEM_CMS_BEGIN "-----BEGIN CMS-----"
#define PEM_CMS_END "-----END CMS-----"
#define PEM_PKCS7_BEGIN "-----BEGIN PKCS7-----"
#define PEM_PKCS7_END "-----END PKCS7-----"

/* First occurrence of needle in text[0..len), or NULL: never reads past len. */
static const char *InternalFind(const char *text, uint32_t len, const char *needle) {
    size_t n = strlen(needle);
    if (text == NULL || n == 0 || n > len) {
        return NULL;
    }
    /* Stops at the last position where needle still fits: with len 10 and a needle of 5, i ends at
       5. */
    for (uint32_t i = 0; i + n <= len; i++) {
        if (text[i] == needle[0] && memcmp(text + i, needle, n) == 0) {
            return text + i;
        }
    }
    return NULL;
}

static int InternalStartsWith(const uint8_t *buf, uint32_t len, const char *prefix) {
    size_t n = strlen(prefix);
    /* The length test has to come first, as it keeps memcmp from reading beyond a short buffer. */
    return len >= n && memcmp(buf, prefix, n) == 0;
}

/* Copy of buf closed by a zero byte. */
static uint32_t InternalCopyText(const uint8_t *buf, uint32_t len, char **copy) {
    void *p = NULL;
    /* One extra byte holds the closing zero. */
    uint32_t ret = CmsvMalloc(&p, len + 1);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (memcpy_s(p, len + 1, buf, len) != 0) {
        CmsvFree(p);
        return CMSV_ERR_SAFE_COPY;
    }
    ((char *)p)[len] = '\0';
    *copy = p;
    return CMSV_OK;
}

/* The Base64 body of one block: starts skip characters after the BEGIN
 * marker and ends at the first END marker inside the block. */
static uint32_t InternalPemBody(const char *text, uint32_t len, const char *begin, uint32_t skip,
                                const char *end, uint8_t **der, uint32_t *derLen) {
    if (text == NULL || len == 0 || !InternalStartsWith((const uint8_t *)text, len, begin)) {
        return CMSV_ERR_PEM;
    }
    /* The END marker must carry the same label as BEGIN; a block closed with another label is
       refused. */
    const char *endMark = InternalFind(text, len, end);
    /* For a certificate the marker has 27 characters and skip is 1, so the body starts at offset
       28. */
    uint32_t bodyStart = (uint32_t)strlen(begin) + skip;
    /* An END marker at or before the body start means an empty body. Refusing it also keeps the
       unsigned subtraction below from wrapping around. */
    if (endMark == NULL || bodyStart >= (uint32_t)(endMark - text)) {
        return CMSV_ERR_PEM;
    }
    uint32_t bodyLen = (uint32_t)(endMark - text) - bodyStart;
    if (InternalBase64Decode((const uint8_t *)text + bodyStart, bodyLen, der, derLen) != CMSV_OK) {
        return CMSV_ERR_PEM;
    }
    return CMSV_OK;
}

/* Decodes one certificate or CRL block; the context keeps its decoded bytes. */
static uint32_t InternalPemDecodeRecord(CmsvVrfCtx *ctx, const char *text, uint32_t len, const char *begin,
                                        uint32_t skip, const char *end, const CmsvX509Kind *kind,
                                        void **record) {
    uint8_t *der = NULL;
    uint32_t derLen = 0;
    uint32_t ret = InternalPemBody(text, len, begin, skip, end, &der, &derLen);
    if (ret != CMSV_OK) {
        return ret;
    }
    void *decoded = NULL;
    uint32_t used = 0;
    /* kind supplies the matching decode and release functions, which lets certificates and CRLs
       share this code and its cleanup. */
    ret = kind->decode(der, derLen, &decoded, &used);
    if (ret == CMSV_OK) {
        /* From here on the context owns der, and the record may go on pointing into it. If the
           context can't take it, der still belongs to this function and is freed below. */
        ret = InternalCtxKeepBuffer(ctx, der);
    }
    if (ret != CMSV_OK) {
        if (decoded != NULL) {
            /* The record goes before der, since it may point into those bytes. */
            kind->release(decoded);
        }
        CmsvFree(der);
        return ret;
    }
    *record = decoded;
    return CMSV_OK;
}

uint32_t InternalPemDecodeCert(CmsvVrfCtx *ctx, const char *text, uint32_t len, CmsvX509Cert **cert) {
    if (cert == NULL) {
        return CMSV_ERR_PARAM;
    }
    void *record = NULL;
    /* The body starts after the line break that follows the marker. */
    uint32_t ret = InternalPemDecodeRecord(ctx, text, len, PEM_CERT_BEGIN, 1, PEM_CERT_END,
                                           &g_cmsvX509CertKind, &record);
    if (ret == CMSV_OK) {
        *cert = record;
    }
    return ret;
}

/* Unlike for certificates, skip is 0, so the line break after the marker is handed to the Base64
   decoder as part of the body. */
uint32_t InternalPemDecodeCrl(CmsvVrfCtx *ctx, const char *text, uint32_t len, CmsvX509Crl **crl) {
    if (crl == NULL) {
        return CMSV_ERR_PARAM;
    }
    void *record = NULL;
    uint32_t ret =
        InternalPemDecodeRecord(ctx, text, len, PEM_CRL_BEGIN, 0, PEM_CRL_END, &g_cmsvX509CrlKind, &record);
    if (ret == CMSV_OK) {
        *crl = record;
    }
    return ret;
}

/* Collects the certificate and CRL blocks of a bundle. Text outside blocks and blocks with other
   labels are ignored, and finding no block at all is still CMSV_OK, so callers that need a record
   must check the lists. On a broken block structure, records already added stay in the lists. */
uint32_t InternalDecodePemCertCrl(CmsvVrfCtx *ctx, const char *text, uint32_t len, CmsvList *certList,
                                  CmsvList *crlList) {
    if (text == NULL || len == 0) {
        return CMSV_ERR_PARAM;
    }
    uint32_t pos = 0;
    for (;;) {
        const char *begin = InternalFind(text + pos, len - pos, PEM_BEGIN);
        if (begin == NULL) {
            return CMSV_OK;
        }
        uint32_t rest = len - (uint32_t)(begin - text);
        const char *end = InternalFind(begin, rest, PEM_END);
        if (end == NULL) {
            CMSV_LOG_ERROR(CMSV_ERR_PEM, "PEM block without END marker.");
            return CMSV_ERR_PEM;
        }
        uint32_t afterEnd = (uint32_t)(end - text) + (uint32_t)strlen(PEM_END);
        /* Finds the dashes that close the END line. The label in between is not examined here;
           InternalPemBody does that for the kinds it decodes. */
        const char *close = InternalFind(text + afterEnd, len - afterEnd, PEM_DASHES);
        if (close == NULL) {
            CMSV_LOG_ERROR(CMSV_ERR_PEM, "PEM END line not closed.");
            return CMSV_ERR_PEM;
        }
        /* Continues behind the closing dashes, so each round moves forward. With BEGIN at 10 and
           the closing dashes at 60, pos becomes 65 and blockLen 55. */
        pos = (uint32_t)(close - text) + (uint32_t)strlen(PEM_DASHES);
        uint32_t blockLen = pos - (uint32_t)(begin - text);
        /* A block that cannot be decoded or kept is skipped. */
        if (InternalStartsWith((const uint8_t *)begin, blockLen, PEM_CERT_BEGIN)) {
            CmsvX509Cert *cert = NULL;
            if (InternalPemDecodeCert(ctx, begin, blockLen, &cert) == CMSV_OK &&
                (certList == NULL || CmsvListAdd(certList, cert) != CMSV_OK)) {
                /* Without a list, or with a full one, nobody else owns the record, so it is
                   released at once. */
                CmsvX509FreeCert(cert);
            }
        } else if (InternalStartsWith((const uint8_t *)begin, blockLen, PEM_CRL_BEGIN)) {
            CmsvX509Crl *crl = NULL;
            if (InternalPemDecodeCrl(ctx, begin, blockLen, &crl) == CMSV_OK &&
                (crlList == NULL || CmsvListAdd(crlList, crl) != CMSV_OK)) {
                CmsvX509FreeCrl(crl);
            }
        }
    }
}

/* Drops the items appended to list since it held count items. */
static void InternalListTruncate(CmsvList *list, int32_t count, CmsvListFreeFunc freeFunc) {
    if (list == NULL) {
        return;
    }
    while (list->count > count) {
        list->count--;
        freeFunc(list->items[list->count]);
        list->items[list->count] = NULL;
    }
}

/* Reads certificates and CRLs that follow each other in DER without separators. Either the whole
   input is accepted or the lists are put back to their former length, unlike the PEM path, which
   skips bad blocks. */
uint32_t CmsvDecodeStreamCertCrl(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvList *certList,
                                 CmsvList *crlList) {
    if (buf == NULL || len == 0) {
        return CMSV_ERR_PARAM;
    }
    /* Decoding works on a copy because the records outlive this call and the caller's buffer may
       not. */
    uint8_t *copy = NULL;
    uint32_t ret = CmsvMalloc((void **)&copy, len);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (memcpy_s(copy, len, buf, len) != 0) {
        CmsvFree(copy);
        return CMSV_ERR_SAFE_COPY;
    }
    /* The lists may already hold records from earlier input; these marks limit a rollback to what
       this call added. */
    int32_t certStart = certList != NULL ? certList->count : 0;
    int32_t crlStart = crlList != NULL ? crlList->count : 0;
    uint32_t pos = 0;
    uint32_t lastError = CMSV_OK;
    ret = CMSV_OK;
    while (pos < len && ret == CMSV_OK) {
        CmsvX509Cert *cert = NULL;
        CmsvX509Crl *crl = NULL;
        uint32_t used = 0;
        /* The type of the next element is not known, so it is tried as a certificate first and as
           a CRL if that fails. used then says how far to advance. */
        lastError = CmsvX509DecodeCert(copy + pos, len - pos, &cert, &used);
        if (lastError == CMSV_OK) {
            ret = certList != NULL ? CmsvListAdd(certList, cert) : CMSV_OK;
            if (ret != CMSV_OK || certList == NULL) {
                CmsvX509FreeCert(cert);
            }
        } else {
            lastError = CmsvX509DecodeCrl(copy + pos, len - pos, &crl, &used);
            if (lastError != CMSV_OK) {
                /* Leaves pos at the start of the unreadable element, so that len - pos below is
                   the size of the undecoded rest. */
                break;
            }
            ret = crlList != NULL ? CmsvListAdd(crlList, crl) : CMSV_OK;
            if (ret != CMSV_OK || crlList == NULL) {
                CmsvX509FreeCrl(crl);
            }
        }
        pos += used;
    }
    /* A failed add outranks the check for leftover bytes. A rest of up to CMSV_DER_MAX_TRAILING
       bytes is tolerated although it could not be decoded. */
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Can't add decoded certificate or CRL to list.");
    } else if (len - pos > CMSV_DER_MAX_TRAILING) {
        CMSV_LOG_ERROR(lastError, "%u bytes after the last certificate or CRL.", len - pos);
        /* lastError is still CMSV_OK only if a decoder reported more bytes than were left. len -
           pos then wraps, for example 100 - 101 to 4294967295, and the input is refused with the
           general code. */
        ret = lastError != CMSV_OK ? lastError : CMSV_ERR_UNSPECIFIED;
    } else {
        ret = InternalCtxKeepBuffer(ctx, copy);
    }
    if (ret != CMSV_OK) {
        /* Nothing may keep pointing into the copy. */
        InternalListTruncate(certList, certStart, CmsvX509FreeCertItem);
        /* Both lists must be cut back before copy is freed, since their new records may point into
           it. */
        InternalListTruncate(crlList, crlStart, CmsvX509FreeCrlItem);
        CmsvFree(copy);
    }
    return ret;
}

uint32_t CmsvDecodeCertCrl(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvList *certList,
                           CmsvList *crlList) {
    if (ctx == NULL || buf == NULL) {
        return CMSV_ERR_PARAM;
    }
    if (len < CMSV_PEM_MIN_INPUT) {
        CMSV_LOG_ERROR(CMSV_ERR_PEM, "input too short. (len=%u)", len);
        return CMSV_ERR_PEM;
    }
    /* The marker has to be at the very first byte. PEM text with a leading blank line or comment
       is therefore treated as DER. */
    if (!InternalStartsWith(buf, len, PEM_BEGIN)) {
        ctx->inputForm = CMSV_INPUT_FORM_DER;
        return CmsvDecodeStreamCertCrl(ctx, buf, len, certList, crlList);
    }
    char *text = NULL;
    uint32_t ret = InternalCopyText(buf, len, &text);
    if (ret != CMSV_OK) {
        return ret;
    }
    ret = InternalDecodePemCertCrl(ctx, text, len, certList, crlList);
    /* The records refer to the Base64 output kept by the context and not to this text. */
    CmsvFree(text);
    return ret;
}

/* Reports each failure past the NULL check as CMSV_ERR_CRL_DECODE. The count covers the whole
   list, so it shows that this input held a CRL only if the caller passes an empty list. */
uint32_t CmsvDecodeAndCheckCrl(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvList *certList,
                               CmsvList *crlList) {
    if (crlList == NULL) {
        return CMSV_ERR_PARAM;
    }
    uint32_t ret = CmsvDecodeCertCrl(ctx, buf, len, certList, crlList);
    if (ret != CMSV_OK || crlList->count == 0) {
        CMSV_LOG_ERROR(CMSV_ERR_CRL_DECODE, "Decode CRL failed or crlList is empty");
        return CMSV_ERR_CRL_DECODE;
    }
    return CMSV_OK;
}

/* Decodes SignedData from der, which the context keeps on success; on
 * failure der is freed. */
static uint32_t InternalDecodeKeptSignedData(CmsvVrfCtx *ctx, uint8_t *der, uint32_t derLen,
                                             CmsvPkcs7Content **signedData) {
    CmsvPkcs7Content *sd = NULL;
    uint32_t used = 0;
    uint32_t ret = CmsvPkcs7DecodeSigned(der, derLen, &sd, &used);
    if (ret == CMSV_OK) {
        ret = InternalCtxKeepBuffer(ctx, der);
    }
    /* Covers a failed decode and a buffer the context could not take; in both cases der is still
       owned here and goes after the structure that may point into it. */
    if (ret != CMSV_OK) {
        CmsvPkcs7FreeSigned(sd);
        CmsvFree(der);
        return ret;
    }
    *signedData = sd;
    return CMSV_OK;
}

/* Accepts both the CMS and the PKCS7 label, which wrap the same kind of content. The marker must
   open the text and the END label must be of the same kind. */
uint32_t CmsvPemDecodeCms(CmsvVrfCtx *ctx, const char *text, uint32_t len, CmsvPkcs7Content **signedData) {
    if (text == NULL || len == 0 || signedData == NULL) {
        return CMSV_ERR_PARAM;
    }
    const char *begin = PEM_CMS_BEGIN;
    const char *end = PEM_CMS_END;
    uint32_t missingEnd = CMSV_ERR_PEM;
    if (InternalStartsWith((const uint8_t *)text, len, PEM_PKCS7_BEGIN)) {
        begin = PEM_PKCS7_BEGIN;
        end = PEM_PKCS7_END;
        missingEnd = CMSV_ERR_UNSPECIFIED;
    } else if (!InternalStartsWith((const uint8_t *)text, len, PEM_CMS_BEGIN)) {
        CMSV_LOG_ERROR(CMSV_ERR_PEM, "no CMS or PKCS7 block.");
        return CMSV_ERR_PEM;
    }
    /* Looked up ahead of InternalPemBody so that a missing END marker gets its own code and
       message; there it would be indistinguishable from a bad body. */
    if (InternalFind(text, len, end) == NULL) {
        CMSV_LOG_ERROR(missingEnd, "signature block without END marker.");
        return missingEnd;
    }
    uint8_t *der = NULL;
    uint32_t derLen = 0;
    uint32_t ret = InternalPemBody(text, len, begin, 0, end, &der, &derLen);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "bad signature block.");
        return ret;
    }
    /* Ownership of der passes on with this call, in failure as in success, so it must not be freed
       here. */
    return InternalDecodeKeptSignedData(ctx, der, derLen, signedData);
}

uint32_t CmsvDecodeSignature(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len,
                             CmsvPkcs7Content **signedData) {
    if (ctx == NULL || buf == NULL || signedData == NULL) {
        return CMSV_ERR_PARAM;
    }
    if (len < CMSV_PEM_MIN_INPUT) {
        CMSV_LOG_ERROR(CMSV_ERR_PEM, "signature too short. (len=%u)", len);
        return CMSV_ERR_PEM;
    }
    uint32_t ret;
    if (InternalStartsWith(buf, len, PEM_BEGIN)) {
        char *text = NULL;
        ret = InternalCopyText(buf, len, &text);
        if (ret != CMSV_OK) {
            return ret;
        }
        ret = CmsvPemDecodeCms(ctx, text, len, signedData);
        /* Freed on success and failure alike, since the SignedData was decoded from separate DER
           bytes. */
        CmsvFree(text);
    } else {
        /* DER is copied too: the context's certificates must not point into
         * a buffer the caller may free. */
        uint8_t *der = NULL;
        ret = CmsvMalloc((void **)&der, len);
        if (ret != CMSV_OK) {
            return ret;
        }
        if (memcpy_s(der, len, buf, len) != 0) {
            CmsvFree(der);
            return CMSV_ERR_SAFE_COPY;
        }
        ctx->inputForm = CMSV_INPUT_FORM_DER;
        ret = InternalDecodeKeptSignedData(ctx, der, len, signedData);
    }
    if (ret != CMSV_OK) {
        /* Gives callers one code for whatever went wrong in decoding; the length, allocation and
           copy failures above return their own codes before this point. */
        CMSV_LOG_ERROR(CMSV_ERR_SIGNATURE_DECODE, "Can't decode signature.");
        return CMSV_ERR_SIGNATURE_DECODE;
    }
    return CMSV_OK;
}
