/*
 * Object identifiers known to the library, each mapped to a small integer
 * (AOID), calendar times, and what a signature algorithm implies.
 */
#ifndef CMSV_OID_H
#define CMSV_OID_H

#include <stdint.h>

#include "cmsv_asn1.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    AOID_UNKNOWN = 0,
    AOID_SHA256 = 43,
    AOID_SHA384 = 44,
    AOID_SHA512 = 45,
    AOID_RSA = 53,
    AOID_RSASSAPSS = 62,
    AOID_SHA256WITHRSAENCRYPTION = 63,
    AOID_SHA384WITHRSAENCRYPTION = 64,
    AOID_SHA512WITHRSAENCRYPTION = 65,
    AOID_AT_COMMONNAME = 161,
    AOID_AT_LOCALITYNAME = 162,
    AOID_AT_STATEORPROVINCENAME = 163,
    AOID_AT_ORGANIZATIONNAME = 164,
    AOID_AT_ORGANIZATIONALUNITNAME = 165,
    AOID_AT_COUNTRYNAME = 168,
    AOID_PKCS9_AT_EMAILADDRESS = 172,
    AOID_CE_KEYUSAGE = 176,
    AOID_CE_BASICCONSTRAINTS = 184,
    AOID_CE_EXTKEYUSAGE = 188,
    AOID_KP_CODESIGNING = 192,
    AOID_KP_TIMESTAMPING = 193,
    AOID_CE_ISSUINGDISTRIBUTIONPOINT = 202,
    AOID_CE_CRLNUMBER = 203,
    AOID_CE_CRLREASONS = 204,
    AOID_PKCS7_SIGNEDDATA = 264,
    AOID_PKCS7_TSTINFO = 265,
    AOID_CT_ANIMAJSONVOUCHER = 266,
    AOID_PKCS9_AT_MESSAGEDIGEST = 271,
    AODI_PKCS9_AT_CONTENTTYPE = 272,
    AOID_PKCS9_AT_TIMESTAMP_TOKEN = 307,
    AOID_QZ_KP_VOUCHERSIGNING = 372,
    AOID_QZ_KP_RELEASESIGNING = 373,
};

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
