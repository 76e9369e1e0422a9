/*
 * Object identifiers known to the library, each mapped to a small integer
 * (AOID), calendar times, and what a signature algorithm implies.
 */
#ifndef CMSV_OID_H
#define CMSV_OID_H

#include <stdint.h>

#include "cmsv_aoid.h"
#include "cmsv_asn1.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Extended-key-usage bits (only the first listed purpose counts). */
#define CMSV_EXKU_CODESIGNING 8u
#define CMSV_EXKU_TIMESTAMPING 64u
#define CMSV_EXKU_VOUCHERSIGNING 512u
#define CMSV_EXKU_RELEASESIGNING 1024u

typedef struct {
    uint64_t aoid;
    uint64_t len;      /* of the identifier's content octets */
    uint32_t reserved; /* 0 */
    uint32_t tag;      /* 6 */
    const uint8_t *octets;
    const char *name;
} CmsvOidEntry;

#define CMSV_OID_COUNT 32u

const CmsvOidEntry *GetCvbOIDTable(void);
uint32_t GetCvbOidCount(void);

/* Content octets of aoid and its table index; an aoid not in the table gives
 * a zero-length value and index GetCvbOidCount(). */
void CmsvFindOid(uint32_t aoid, CmsvAsnOcts *value, uint32_t *index);
/* AOID of an identifier's content octets (the first matching entry); 0 when
 * none matches or value is NULL. index may be NULL. */
uint32_t CmsvFindAoid(const CmsvAsnOcts *value, uint32_t *index);
/* 0 when equal in length and bytes. */
int32_t CmsvCompareAsnOcts(const CmsvAsnOcts *a, const CmsvAsnOcts *b);
uint32_t CmsvGetHashAoidFromSign(const CmsvAsnOcts *oid);
uint32_t CmsvGetEncAoidFromSign(const CmsvAsnOcts *oid);
/* True for SHA-256, SHA-384 and SHA-512. */
int CmsvIsHashAoid(uint32_t aoid);

/* Calendar value (UTC). */
typedef struct {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} CmsvDateTime;

/* UTCTime (YYMMDDhhmmssZ, 1950-2049) or GeneralizedTime (YYYYMMDDhhmmssZ)
 * into calendar fields; anything else gives 0x88000301. */
uint32_t CmsvConvertFromTime(const CmsvAsnOcts *time, CmsvDateTime *out);
uint32_t CmsvConvertDatetimeToTime(const CmsvAsnOcts *time, int64_t *seconds);
/* Seconds since 1970-01-01 00:00:00 UTC; 0 for NULL. */
int64_t CmsvMktime(const CmsvDateTime *dt);

#ifdef __cplusplus
}
#endif

#endif
