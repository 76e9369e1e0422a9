/*
 * Summaries of the CRLs of one CRL set (bundle) and the comparison of two
 * sets: which is newer, whether they are the same, or whether they conflict.
 */
#ifndef CMSV_CRL_INFO_H
#define CMSV_CRL_INFO_H

#include <stdint.h>

#include "cmsv_api.h"
#include "cmsv_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMSV_SERIAL_MAX 32u

/* Comparison results. */
#define CMSV_CRL_CMP_SAME 0u
#define CMSV_CRL_CMP_FIRST_NEWER 1u
#define CMSV_CRL_CMP_SECOND_NEWER 2u
#define CMSV_CRL_CMP_CONFLICT 3u

typedef struct {
    uint8_t serial[CMSV_SERIAL_MAX];
    uint32_t len;
} CmsvSerialEntry;

struct CmsvCrlInfo {
    int32_t authored; /* the CRL's issuer certificate validated */
    int64_t thisUpdate;
    int64_t nextUpdate;
    char issuerName[CMSV_NAME_TEXT_MAX + 1];
    uint8_t issuerSerial[CMSV_SERIAL_MAX]; /* serial of the CRL issuer's certificate */
    uint32_t issuerSerialLen;
    CmsvSerialEntry *revoked; /* owned; only for CRLs of a self-signed issuer */
    uint32_t revokedCount;
};

uint32_t InternalGetCrlInfo(CmsvVrfCtx *ctx, const CmsvX509Crl *crl, CmsvCrlInfo **info);
uint32_t CmsvGetCrlIssuerName(CmsvCrlInfo *info, const CmsvX509Crl *crl);
uint32_t CmsvGetCrlUpdateTime(CmsvCrlInfo *info, const CmsvX509Crl *crl);
uint32_t CmsvGetCrlValidUntil(CmsvCrlInfo *info, const CmsvX509Crl *crl);
uint32_t CmsvGetCrlIsAuthored(CmsvVrfCtx *ctx, CmsvCrlInfo *info, const CmsvX509Crl *crl);
void CmsvCrlInfoFree(CmsvCrlInfo *info);

uint32_t CmsvCompareBundleIntercrossCrl(CmsvVrfCtx *ctx, const CmsvCrlVector *v1, const CmsvCrlVector *v2,
                                        uint32_t *state);
/* 1 when two summaries of the vector have the same issuer text. */
int32_t CmsvFindBundleDuplicateCrlIssuer(const CmsvCrlVector *vector);
uint32_t CmsvCheckBundleCompareResult(const CmsvCrlVector *v1, const CmsvCrlVector *v2, uint32_t state);

/* Whether serial (len bytes) is one of the entries. */
int InternalSerialListed(const CmsvSerialEntry *entries, uint32_t count, const uint8_t *serial, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
