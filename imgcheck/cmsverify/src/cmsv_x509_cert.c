/* Decoding and reference counting of certificates and CRLs. */
#include "cmsv_asn1.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_x509.h"

/* Turns DER certificates and CRLs into heap records and manages their lifetime by reference count.
   Decoding hands the matching template to CmsvAsnDecode, then stores the input position, the
   length used and a first reference owned by the caller. The Ref functions add owners and the Free
   functions drop them, the last drop releasing the record. The two kind tables at the end offer
   the same decode and free steps through untyped pointers. */
uint32_t CmsvX509DecodeCert(const uint8_t *data, uint32_t len, CmsvX509Cert **cert, uint32_t *consumed) {
    if (data == NULL || len == 0 || cert == NULL || consumed == NULL) {
        return CMSV_ERR_PARAM;
    }
    void *rec = NULL;
    uint32_t used = 0;
    uint32_t ret = CmsvAsnDecode(data, len, CmsvGetCmsvX509Cert(), 0, &rec, &used);
    if (ret != CMSV_OK) {
        return ret;
    }
    CmsvX509Cert *c = rec;
    /* The record points into the caller's buffer instead of holding a copy, so that buffer must
       outlive the record. */
    c->raw = data;
    c->rawLen = used;
    c->refCount = 1;
    *cert = c;
    *consumed = used;
    return CMSV_OK;
}

uint32_t CmsvX509DecodeCrl(const uint8_t *data, uint32_t len, CmsvX509Crl **crl, uint32_t *consumed) {
    if (data == NULL || len == 0 || crl == NULL || consumed == NULL) {
        return CMSV_ERR_PARAM;
    }
    void *rec = NULL;
    uint32_t used = 0;
    uint32_t ret = CmsvAsnDecode(data, len, CmsvGetCmsvX509Crl(), 0, &rec, &used);
    if (ret != CMSV_OK) {
        return ret;
    }
    CmsvX509Crl *c = rec;
    c->raw = data;
    c->rawLen = used;
    c->refCount = 1;
    *crl = c;
    *consumed = used;
    return CMSV_OK;
}

void CmsvX509RefCert(CmsvX509Cert *cert) {
    if (cert != NULL) {
        cert->refCount++;
    }
}

void CmsvX509RefCrl(CmsvX509Crl *crl) {
    if (crl != NULL) {
        crl->refCount++;
    }
}

void CmsvX509FreeCert(CmsvX509Cert *cert) {
    if (cert == NULL) {
        return;
    }
    /* A freshly decoded record has count 1, so one call frees it; after one CmsvX509RefCert it
       takes two. */
    if (--cert->refCount <= 0) {
        CmsvFree(cert);
    }
}

void CmsvX509FreeCrl(CmsvX509Crl *crl) {
    if (crl == NULL) {
        return;
    }
    if (--crl->refCount <= 0) {
        CmsvFree(crl);
    }
}

void CmsvX509FreeCertItem(void *cert) {
    CmsvX509FreeCert(cert);
}

void CmsvX509FreeCrlItem(void *crl) {
    CmsvX509FreeCrl(crl);
}

int CmsvX509HasKeyUsage(const CmsvX509Cert *cert, uint32_t mask) {
    if (cert == NULL) {
        return 0;
    }
    /* The named bits all live in the first content octet, whatever the
     * encoded length (a second octet only carries decipherOnly). */
    const CmsvAsnBitsInt *ku = &cert->tbs.extensions.keyUsage;
    /* With octets 2 and value 0x0680 the shift leaves 0x06, so mask 0x04 matches. One common bit
       is enough, and a length other than 1 or 2 gives no usage. */
    uint32_t first = ku->octets == 2 ? (ku->value >> 8) : (ku->octets == 1 ? ku->value : 0);
    return (first & mask) != 0;
}

/* The typed local avoids passing a void ** where a CmsvX509Cert ** is expected; *record stays
   untouched on failure. */
static uint32_t InternalDecodeCertRecord(const uint8_t *data, uint32_t len, void **record,
                                         uint32_t *consumed) {
    CmsvX509Cert *cert = NULL;
    uint32_t ret = CmsvX509DecodeCert(data, len, &cert, consumed);
    if (ret == CMSV_OK) {
        *record = cert;
    }
    return ret;
}

static uint32_t InternalDecodeCrlRecord(const uint8_t *data, uint32_t len, void **record,
                                        uint32_t *consumed) {
    CmsvX509Crl *crl = NULL;
    uint32_t ret = CmsvX509DecodeCrl(data, len, &crl, consumed);
    if (ret == CMSV_OK) {
        *record = crl;
    }
    return ret;
}

const CmsvX509Kind g_cmsvX509CertKind = {InternalDecodeCertRecord, CmsvX509FreeCertItem};
const CmsvX509Kind g_cmsvX509CrlKind = {InternalDecodeCrlRecord, CmsvX509FreeCrlItem};
