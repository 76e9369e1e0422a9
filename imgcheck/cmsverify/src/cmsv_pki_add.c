/* Putting certificates and CRLs into the PKI store and finding them again.
 * The store holds a reference on every record it lists. */
#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"
#include "cmsv_pki_verify.h"

/* Adds certificates and CRLs to the lists in ctx->store and finds certificates there by issuer and
   serial number. The single adders look for a duplicate by signature value, append the record and
   then take a reference on it. The bulk adders run them over a whole list and treat a record that
   is already present as success, so adding the same list twice does no harm. Lookups hand out
   pointers into the store without taking a reference. */
static uint32_t InternalCheckStore(const CmsvVrfCtx *ctx, const void *item) {
    if (ctx == NULL || item == NULL || ctx->store == NULL) {
        return CMSV_ERR_PARAM;
    }
    return CMSV_OK;
}

/* On success the store has a reference of its own and the caller still has to release the one it
   came with. On any error, CMSV_ERR_CERT_EXISTS included, no reference is taken. */
uint32_t CmsvPkiStoreAddCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert) {
    uint32_t ret = InternalCheckStore(ctx, cert);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
        return ret;
    }
    CmsvList *certs = &ctx->store->certList;
    for (int32_t i = 0; i < certs->count; i++) {
        const CmsvX509Cert *stored = certs->items[i];
        if (stored == NULL || CmsvCompareAsnOcts(&stored->signatureValue, &cert->signatureValue) != 0) {
            continue;
        }
        /* One signature value, two contents: someone forged or re-signed. */
        return (CmsvCompareAsnOcts(&stored->tbsRaw, &cert->tbsRaw) == 0) ? CMSV_ERR_CERT_EXISTS
                                                                         : CMSV_ERR_CERT_CONFLICT;
    }
    ret = CmsvListAdd(certs, cert);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "certificate store is full.");
        return ret;
    }
    /* Taken only once the list has accepted the record, so a full store leaves no reference to
       undo. */
    CmsvX509RefCert(cert);
    return CMSV_OK;
}

/* An equal signature value alone makes a CRL a duplicate; unlike for certificates, the contents
   are not compared. */
uint32_t CmsvPkiStoreAddCrl(CmsvVrfCtx *ctx, CmsvX509Crl *crl) {
    uint32_t ret = InternalCheckStore(ctx, crl);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
        return ret;
    }
    CmsvList *crls = &ctx->store->crlList;
    for (int32_t i = 0; i < crls->count; i++) {
        const CmsvX509Crl *stored = crls->items[i];
        if (stored != NULL && CmsvCompareAsnOcts(&stored->signatureValue, &crl->signatureValue) == 0) {
            return CMSV_ERR_CRL_EXISTS;
        }
    }
    ret = CmsvListAdd(crls, crl);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "crl store is full.");
        return ret;
    }
    CmsvX509RefCrl(crl);
    return CMSV_OK;
}

/* An empty list is an error here, while InternalAddCrlsToStore accepts one. A failure doesn't roll
   back: if the third of three certificates conflicts with a stored one, the first two stay in the
   store. */
uint32_t InternalAddCertToStore(CmsvVrfCtx *ctx, const CmsvList *certs, int rootsAllowed) {
    if (certs == NULL || certs->count <= 0) {
        return CMSV_ERR_UNSPECIFIED;
    }
    for (int32_t i = 0; i < certs->count; i++) {
        CmsvX509Cert *cert = certs->items[i];
        if (cert == NULL) {
            continue;
        }
        /* A self-signed certificate ends a path successfully in InternalVerifyCertificate, so one
           that arrives with a CRL or a message must not enter the store. It is skipped with a
           warning and the rest of the list is still added. */
        if (!rootsAllowed) {
            uint32_t selfSigned = 0;
            uint32_t ret = CmsvX509IsSelfSigned(cert, &selfSigned);
            if (ret != CMSV_OK) {
                CMSV_LOG_ERROR(ret, "Failed to check self sign for certificate.");
                return ret;
            }
            if (selfSigned) {
                CMSV_LOG_WARNING(CMSV_OK,
                                 "There is a root certificate, which is not allowed when add crl or cms.");
                continue;
            }
        }
        uint32_t ret = CmsvPkiStoreAddCert(ctx, cert);
        if (ret != CMSV_OK && ret != CMSV_ERR_CERT_EXISTS) {
            CMSV_LOG_ERROR(ret, "Failed to add certificate into PKI context.");
            return ret;
        }
    }
    return CMSV_OK;
}

uint32_t InternalAddCrlsToStore(CmsvVrfCtx *ctx, const CmsvList *crls) {
    if (crls == NULL) {
        return CMSV_ERR_PARAM;
    }
    for (int32_t i = 0; i < crls->count; i++) {
        if (crls->items[i] == NULL) {
            continue;
        }
        uint32_t ret = CmsvPkiStoreAddCrl(ctx, crls->items[i]);
        if (ret != CMSV_OK && ret != CMSV_ERR_CRL_EXISTS) {
            CMSV_LOG_ERROR(ret, "Failed to add crl into PKI context.");
            return ret;
        }
    }
    return CMSV_OK;
}

/* Returns the store's own lists, not copies, so the caller must not free them and will see later
   additions through them. Either output may be NULL, but not both. */
uint32_t CmsvGetCertAndCrlList(CmsvVrfCtx *ctx, CmsvList **certs, CmsvList **crls) {
    if (ctx == NULL || ctx->store == NULL || (certs == NULL && crls == NULL)) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    if (certs != NULL) {
        *certs = &ctx->store->certList;
    }
    if (crls != NULL) {
        *crls = &ctx->store->crlList;
    }
    return CMSV_OK;
}

/* Both values must match because serial numbers are unique only within one issuer: serial 5 from
   two CAs names two certificates. An empty issuer or serial finds nothing. */
CmsvX509Cert *CmsvPkiFindCertByIssuerSn(CmsvVrfCtx *ctx, const CmsvX509Name *issuer,
                                        const CmsvAsnOcts *serial) {
    if (ctx == NULL || ctx->store == NULL || issuer == NULL || issuer->count <= 0 || serial == NULL ||
        serial->len == 0) {
        return NULL;
    }
    const CmsvList *certs = &ctx->store->certList;
    for (int32_t i = 0; i < certs->count; i++) {
        CmsvX509Cert *cert = certs->items[i];
        if (cert != NULL && CmsvCompareX509Name(&cert->tbs.issuer, issuer) == 0 &&
            CmsvCompareAsnOcts(&cert->tbs.serialNumber, serial) == 0) {
            return cert;
        }
    }
    return NULL;
}
