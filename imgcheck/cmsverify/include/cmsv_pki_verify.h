/*
 * Filling the PKI store of a context and validating certificate paths in it.
 * A certificate below a root is accepted only when a current CRL of the same
 * trust hierarchy covers it.
 */
#ifndef CMSV_PKI_VERIFY_H
#define CMSV_PKI_VERIFY_H

#include <stdint.h>

#include "cmsv_list.h"
#include "cmsv_pki.h"
#include "cmsv_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Deepest certificate path and deepest nesting of CRL-issuer walks. */
#define CMSV_PATH_MAX_DEPTH 10

/* Score bits of a CRL for one certificate. */
#define CMSV_CRL_SCORE_LISTED 0x80
#define CMSV_CRL_SCORE_CURRENT 0x40
#define CMSV_CRL_SCORE_SAME_ISSUER 0x20
#define CMSV_CRL_SCORE_INDIRECT 0x10

/* Revocation reasons a CA or time-stamping path tolerates until the date. */
#define CMSV_REASON_AFFILIATION_CHANGED 3
#define CMSV_REASON_SUPERSEDED 4
#define CMSV_REASON_CESSATION_OF_OPERATION 5

typedef struct {
    int32_t score;
    CmsvX509Crl *crl;
} CmsvCrlCandidate;

/* A store certificate with an equal signature value is the same certificate
 * (CMSV_ERR_CERT_EXISTS) or a conflicting one (CMSV_ERR_CERT_CONFLICT). */
uint32_t CmsvPkiStoreAddCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert);
/* An equal signature value makes the CRL a duplicate (CMSV_ERR_CRL_EXISTS). */
uint32_t CmsvPkiStoreAddCrl(CmsvVrfCtx *ctx, CmsvX509Crl *crl);
/* Adds a decoded list; self-signed ones are skipped unless rootsAllowed. An
 * empty list gives CMSV_ERR_UNSPECIFIED. */
uint32_t InternalAddCertToStore(CmsvVrfCtx *ctx, const CmsvList *certs, int rootsAllowed);
/* Adds every CRL of a decoded list; duplicates are skipped. */
uint32_t InternalAddCrlsToStore(CmsvVrfCtx *ctx, const CmsvList *crls);
uint32_t CmsvGetCertAndCrlList(CmsvVrfCtx *ctx, CmsvList **certs, CmsvList **crls);
CmsvX509Cert *CmsvPkiFindCertByIssuerSn(CmsvVrfCtx *ctx, const CmsvX509Name *issuer,
                                        const CmsvAsnOcts *serial);

/* The issuer of a certificate or CRL in the store; codes as the path rules. */
uint32_t InternalFindIssuerOfCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert, CmsvX509Cert **issuer);
uint32_t InternalFindIssuerOfCrl(CmsvVrfCtx *ctx, const CmsvX509Crl *crl, CmsvX509Cert **issuer);
CmsvX509Cert *InternalFindCertRoot(CmsvVrfCtx *ctx, CmsvX509Cert *cert, int32_t depth);
/* 0 when the CRL does not apply to the certificate, else its score bits. */
int32_t InternalCrlGetScore(CmsvVrfCtx *ctx, const CmsvX509Cert *cert, const CmsvX509Crl *crl,
                            const CmsvX509Cert *certRoot);
CmsvX509Crl *InternalFindBestCrlOfCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert, int timeStamp);
uint32_t InternalCheckCrlOfCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert, int timeStamp, CmsvX509Crl **crl);
uint32_t InternalCheckCertDate(const CmsvVrfCtx *ctx, const CmsvX509Cert *cert);
uint32_t InternalVerifyCertificate(CmsvVrfCtx *ctx, CmsvX509Cert *cert, int timeStamp, CmsvX509Cert **issuer,
                                   int *done);
/* The path walk; *result is 1 when the path verified. */
uint32_t CmsvPkiVerifyCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert, int topLevel, int timeStamp,
                           uint32_t *result);
/* Checks the issuer signature of every unlinked store certificate. */
uint32_t CmsvPkiVerifyCertList(CmsvVrfCtx *ctx);

#ifdef __cplusplus
}
#endif

#endif
