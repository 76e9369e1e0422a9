/*
 * CRL update lists: the raw CRLs (and optionally certificates) of a bundle
 * with what is needed to merge two bundles, keeping for each issuer the
 * newest CRL and dropping what a root's CRL has revoked. Every entry owns a
 * copy of its encoding, so a list outlives the context that made it.
 */
#ifndef CMSV_CRL_UPDATE_H
#define CMSV_CRL_UPDATE_H

#include <stdint.h>

#include "cmsv_api.h"
#include "cmsv_crl_info.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMSV_UPDATE_ENTRY_CRL 1u
#define CMSV_UPDATE_ENTRY_CERT 2u
#define CMSV_UPDATE_MAX_ENTRIES 32
#define CMSV_UPDATE_MAX_PER_TYPE 16
#define CMSV_UPDATE_REVOKE_LISTS 5

typedef struct {
    const uint8_t *bundle; /* PEM or DER */
    uint32_t len;
    uint32_t verifyFlag; /* validate each CRL's issuer and collect root revocations */
    uint32_t certFlag;   /* also list the bundle's certificates; needs verifyFlag */
} CmsvCrlListInput;

typedef struct {
    uint8_t type; /* CMSV_UPDATE_ENTRY_* */
    uint8_t *raw; /* owned copy of the encoding */
    uint32_t rawLen;
    int64_t thisUpdate;              /* CRL only */
    int32_t crlNumber;               /* CRL only; 0 without the extension */
    uint8_t serial[CMSV_SERIAL_MAX]; /* CRL: its issuer's serial (verify flag); certificate: its own */
    uint32_t serialLen;
    char name[CMSV_NAME_TEXT_MAX + 1]; /* CRL issuer or certificate subject */
} CmsvCrlUpdateEntry;

typedef struct {
    CmsvSerialEntry *serials; /* owned */
    uint32_t count;
} CmsvRevokedSerialList;

typedef struct {
    int32_t entryCount;
    int32_t certEntryCount;
    CmsvCrlUpdateEntry *entries[CMSV_UPDATE_MAX_ENTRIES];
    CmsvRevokedSerialList revoked[CMSV_UPDATE_REVOKE_LISTS];
} CmsvCrlUpdateList;

uint32_t CmsvDecodeCrlToList(CmsvVrfCtx *ctx, const CmsvCrlListInput *input, CmsvCrlUpdateList **list);
uint32_t CmsvCrlUpdateListCompare(CmsvVrfCtx *ctx, const CmsvCrlUpdateList *listA,
                                  const CmsvCrlUpdateList *listB, CmsvCrlUpdateList **merged);
uint32_t CmsvCrlUpdateListFree(CmsvCrlUpdateList *list);

uint32_t CmsvCheckCrlUpdateList(const CmsvCrlUpdateList *list);
uint32_t CmsvAddCertCrlToUpdateList(CmsvCrlUpdateList *list, const CmsvCrlUpdateEntry *entry,
                                    const CmsvCrlUpdateList *revoking);
uint32_t CmsvCrlListCompare(const CmsvCrlUpdateList *listA, const CmsvCrlUpdateList *listB,
                            CmsvCrlUpdateList *merged);

#ifdef __cplusplus
}
#endif

#endif
