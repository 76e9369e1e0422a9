/* The table of known object identifiers and what a signature identifier
 * implies. */
#include "cmsv_oid.h"

#include <string.h>

#include "cmsv_build_config.h"

/* Translates between encoded object identifiers and the AOID numbers used by the rest of the code.
   The byte arrays below feed one constant table, which is scanned linearly in both directions:
   CmsvFindOid goes from number to octets, CmsvFindAoid from octets to number. The last two
   functions build on the second direction to split a signature identifier into its hash and its
   key algorithm. An identifier that is not in the table becomes AOID_UNKNOWN. The table is
   read-only and never freed, so results may point straight into it. */
static const uint8_t kUnknown[] = {0xff};
/* These arrays hold the DER content without tag and length. The first two arcs share a byte, 2 *
   40 + 16 = 96 = 0x60, and larger arcs are split into groups of 7 bits with the top bit set on all
   but the last: 840 = 6 * 128 + 72 gives 0x86, 0x48. */
static const uint8_t kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                  0x03, 0x04, 0x02, 0x01}; /* 2.16.840.1.101.3.4.2.1 */
static const uint8_t kSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                  0x03, 0x04, 0x02, 0x02}; /* 2.16.840.1.101.3.4.2.2 */
static const uint8_t kSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                  0x03, 0x04, 0x02, 0x03}; /* 2.16.840.1.101.3.4.2.3 */
/* The RSA identifiers below share their first eight bytes and differ only in the last one, so a
   wrong final byte silently turns one algorithm into another. */
static const uint8_t kRsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                               0x0d, 0x01, 0x01, 0x01}; /* 1.2.840.113549.1.1.1 */
static const uint8_t kRsassapss[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                     0x0d, 0x01, 0x01, 0x0a}; /* 1.2.840.113549.1.1.10 */
static const uint8_t kSha256withrsaencryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                   0x0d, 0x01, 0x01, 0x0b}; /* 1.2.840.113549.1.1.11 */
static const uint8_t kSha384withrsaencryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                   0x0d, 0x01, 0x01, 0x0c}; /* 1.2.840.113549.1.1.12 */
static const uint8_t kSha512withrsaencryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                   0x0d, 0x01, 0x01, 0x0d}; /* 1.2.840.113549.1.1.13 */
static const uint8_t kAtCommonname[] = {0x55, 0x04, 0x03};                  /* 2.5.4.3 */
static const uint8_t kAtLocalityname[] = {0x55, 0x04, 0x07};                /* 2.5.4.7 */
static const uint8_t kAtStateorprovincename[] = {0x55, 0x04, 0x08};         /* 2.5.4.8 */
static const uint8_t kAtOrganizationname[] = {0x55, 0x04, 0x0a};            /* 2.5.4.10 */
static const uint8_t kAtOrganizationalunitname[] = {0x55, 0x04, 0x0b};      /* 2.5.4.11 */
static const uint8_t kAtCountryname[] = {0x55, 0x04, 0x06};                 /* 2.5.4.6 */
static const uint8_t kPkcs9AtEmailaddress[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                               0x0d, 0x01, 0x09, 0x01}; /* 1.2.840.113549.1.9.1 */
static const uint8_t kCeKeyusage[] = {0x55, 0x1d, 0x0f};                /* 2.5.29.15 */
static const uint8_t kCeBasicconstraints[] = {0x55, 0x1d, 0x13};        /* 2.5.29.19 */
static const uint8_t kCeExtkeyusage[] = {0x55, 0x1d, 0x25};             /* 2.5.29.37 */
static const uint8_t kKpCodesigning[] = {0x2b, 0x06, 0x01, 0x05,
                                         0x05, 0x07, 0x03, 0x03}; /* 1.3.6.1.5.5.7.3.3 */
static const uint8_t kKpTimestamping[] = {0x2b, 0x06, 0x01, 0x05,
                                          0x05, 0x07, 0x03, 0x08};       /* 1.3.6.1.5.5.7.3.8 */
static const uint8_t kCeIssuingdistributionpoint[] = {0x55, 0x1d, 0x1c}; /* 2.5.29.28 */
static const uint8_t kCeCrlnumber[] = {0x55, 0x1d, 0x14};                /* 2.5.29.20 */
static const uint8_t kCeCrlreasons[] = {0x55, 0x1d, 0x15};               /* 2.5.29.21 */
static const uint8_t kPkcs7Signeddata[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                           0x0d, 0x01, 0x07, 0x02}; /* 1.2.840.113549.1.7.2 */
static const uint8_t kPkcs7Tstinfo[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                                        0x01, 0x09, 0x10, 0x01, 0x04}; /* 1.2.840.113549.1.9.16.1.4 */
static const uint8_t kCtAnimajsonvoucher[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                                              0x01, 0x09, 0x10, 0x01, 0x28}; /* 1.2.840.113549.1.9.16.1.40 */
static const uint8_t kPkcs9AtMessagedigest[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                0x0d, 0x01, 0x09, 0x04}; /* 1.2.840.113549.1.9.4 */
static const uint8_t kPkcs9AtContenttype[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                              0x0d, 0x01, 0x09, 0x03}; /* 1.2.840.113549.1.9.3 */
/* Under 1.2.840.113549.1.9.16, arc 1 holds content types and arc 2 attributes. The timestamp token
   is an attribute, hence 0x02 before the last byte where the TSTInfo content type has 0x01. */
static const uint8_t kPkcs9AtTimestampToken[] = {
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x10, 0x02, 0x0e}; /* 1.2.840.113549.1.9.16.2.14 */
/* The two purpose identifiers are product settings. */
static const uint8_t kVoucherSigning[] = CMSV_VOUCHER_OID_OCTETS;
/* The macro has to expand to a braced byte list without tag and length, since sizeof supplies the
   length in the table. A string literal would add its closing zero byte to that length. */
static const uint8_t kReleaseSigning[] = CMSV_RELEASE_OID_OCTETS;

/* Row order matters only for the index that the lookups report and for duplicates, where the first
   match wins. A new identifier needs its row and a matching CMSV_OID_COUNT: too small a count does
   not compile cleanly, and too large a one leaves zero-filled rows that are still scanned. */
static const CmsvOidEntry g_cvbOIDTable[CMSV_OID_COUNT] = {
    {AOID_UNKNOWN, sizeof(kUnknown), 0, CMSV_ASN_TAG_OID, kUnknown, "AOID_UNKNOWN"},
    {AOID_SHA256, sizeof(kSha256), 0, CMSV_ASN_TAG_OID, kSha256, "AOID_SHA256"},
    {AOID_SHA384, sizeof(kSha384), 0, CMSV_ASN_TAG_OID, kSha384, "AOID_SHA384"},
    {AOID_SHA512, sizeof(kSha512), 0, CMSV_ASN_TAG_OID, kSha512, "AOID_SHA512"},
    {AOID_RSA, sizeof(kRsa), 0, CMSV_ASN_TAG_OID, kRsa, "AOID_RSA"},
    {AOID_RSASSAPSS, sizeof(kRsassapss), 0, CMSV_ASN_TAG_OID, kRsassapss, "AOID_RSASSAPSS"},
    {AOID_SHA256WITHRSAENCRYPTION, sizeof(kSha256withrsaencryption), 0, CMSV_ASN_TAG_OID,
     kSha256withrsaencryption, "AOID_SHA256WITHRSAENCRYPTION"},
    {AOID_SHA384WITHRSAENCRYPTION, sizeof(kSha384withrsaencryption), 0, CMSV_ASN_TAG_OID,
     kSha384withrsaencryption, "AOID_SHA384WITHRSAENCRYPTION"},
    {AOID_SHA512WITHRSAENCRYPTION, sizeof(kSha512withrsaencryption), 0, CMSV_ASN_TAG_OID,
     kSha512withrsaencryption, "AOID_SHA512WITHRSAENCRYPTION"},
    {AOID_AT_COMMONNAME, sizeof(kAtCommonname), 0, CMSV_ASN_TAG_OID, kAtCommonname, "AOID_AT_COMMONNAME"},
    {AOID_AT_LOCALITYNAME, sizeof(kAtLocalityname), 0, CMSV_ASN_TAG_OID, kAtLocalityname,
     "AOID_AT_LOCALITYNAME"},
    {AOID_AT_STATEORPROVINCENAME, sizeof(kAtStateorprovincename), 0, CMSV_ASN_TAG_OID, kAtStateorprovincename,
     "AOID_AT_STATEORPROVINCENAME"},
    {AOID_AT_ORGANIZATIONNAME, sizeof(kAtOrganizationname), 0, CMSV_ASN_TAG_OID, kAtOrganizationname,
     "AOID_AT_ORGANIZATIONNAME"},
    {AOID_AT_ORGANIZATIONALUNITNAME, sizeof(kAtOrganizationalunitname), 0, CMSV_ASN_TAG_OID,
     kAtOrganizationalunitname, "AOID_AT_ORGANIZATIONALUNITNAME"},
    {AOID_AT_COUNTRYNAME, sizeof(kAtCountryname), 0, CMSV_ASN_TAG_OID, kAtCountryname, "AOID_AT_COUNTRYNAME"},
    {AOID_PKCS9_AT_EMAILADDRESS, sizeof(kPkcs9AtEmailaddress), 0, CMSV_ASN_TAG_OID, kPkcs9AtEmailaddress,
     "AOID_PKCS9_AT_EMAILADDRESS"},
    {AOID_CE_KEYUSAGE, sizeof(kCeKeyusage), 0, CMSV_ASN_TAG_OID, kCeKeyusage, "AOID_CE_KEYUSAGE"},
    {AOID_CE_BASICCONSTRAINTS, sizeof(kCeBasicconstraints), 0, CMSV_ASN_TAG_OID, kCeBasicconstraints,
     "AOID_CE_BASICCONSTRAINTS"},
    {AOID_CE_EXTKEYUSAGE, sizeof(kCeExtkeyusage), 0, CMSV_ASN_TAG_OID, kCeExtkeyusage, "AOID_CE_EXTKEYUSAGE"},
    {AOID_KP_CODESIGNING, sizeof(kKpCodesigning), 0, CMSV_ASN_TAG_OID, kKpCodesigning, "AOID_KP_CODESIGNING"},
    {AOID_KP_TIMESTAMPING, sizeof(kKpTimestamping), 0, CMSV_ASN_TAG_OID, kKpTimestamping,
     "AOID_KP_TIMESTAMPING"},
    {AOID_CE_ISSUINGDISTRIBUTIONPOINT, sizeof(kCeIssuingdistributionpoint), 0, CMSV_ASN_TAG_OID,
     kCeIssuingdistributionpoint, "AOID_CE_ISSUINGDISTRIBUTIONPOINT"},
    {AOID_CE_CRLNUMBER, sizeof(kCeCrlnumber), 0, CMSV_ASN_TAG_OID, kCeCrlnumber, "AOID_CE_CRLNUMBER"},
    {AOID_CE_CRLREASONS, sizeof(kCeCrlreasons), 0, CMSV_ASN_TAG_OID, kCeCrlreasons, "AOID_CE_CRLREASONS"},
    {AOID_PKCS7_SIGNEDDATA, sizeof(kPkcs7Signeddata), 0, CMSV_ASN_TAG_OID, kPkcs7Signeddata,
     "AOID_PKCS7_SIGNEDDATA"},
    {AOID_PKCS7_TSTINFO, sizeof(kPkcs7Tstinfo), 0, CMSV_ASN_TAG_OID, kPkcs7Tstinfo, "AOID_PKCS7_TSTINFO"},
    {AOID_CT_ANIMAJSONVOUCHER, sizeof(kCtAnimajsonvoucher), 0, CMSV_ASN_TAG_OID, kCtAnimajsonvoucher,
     "AOID_CT_ANIMAJSONVOUCHER"},
    {AOID_PKCS9_AT_MESSAGEDIGEST, sizeof(kPkcs9AtMessagedigest), 0, CMSV_ASN_TAG_OID, kPkcs9AtMessagedigest,
     "AOID_PKCS9_AT_MESSAGEDIGEST"},
    {AODI_PKCS9_AT_CONTENTTYPE, sizeof(kPkcs9AtContenttype), 0, CMSV_ASN_TAG_OID, kPkcs9AtContenttype,
     "AODI_PKCS9_AT_CONTENTTYPE"},
    {AOID_PKCS9_AT_TIMESTAMP_TOKEN, sizeof(kPkcs9AtTimestampToken), 0, CMSV_ASN_TAG_OID,
     kPkcs9AtTimestampToken, "AOID_PKCS9_AT_TIMESTAMP_TOKEN"},
    {AOID_QZ_KP_VOUCHERSIGNING, sizeof(kVoucherSigning), 0, CMSV_ASN_TAG_OID, kVoucherSigning,
     "AOID_QZ_KP_VOUCHERSIGNING"},
    {AOID_QZ_KP_RELEASESIGNING, sizeof(kReleaseSigning), 0, CMSV_ASN_TAG_OID, kReleaseSigning,
     "AOID_QZ_KP_RELEASESIGNING"},
};
/* Serves both as the bound of the scans and as the index that means not found. */
static const uint32_t g_cvbOidCount = CMSV_OID_COUNT;

/* Gives access to the static table itself, so the caller must not free it and must stay below
   GetCvbOidCount(). */
const CmsvOidEntry *GetCvbOIDTable(void) {
    return g_cvbOIDTable;
}

uint32_t GetCvbOidCount(void) {
    return g_cvbOidCount;
}

/* Looks up the octets for a number; both outputs are optional. value->data points into the static
   table, so it stays valid for the life of the program and must not be freed. */
void CmsvFindOid(uint32_t aoid, CmsvAsnOcts *value, uint32_t *index) {
    /* Declared outside the loop because its final value carries the result: below the count it is
       the row found, equal to the count it means no row. */
    uint32_t i = 0;
    for (; i < g_cvbOidCount; i++) {
        if (g_cvbOIDTable[i].aoid == aoid) {
            break;
        }
    }
    if (value != NULL) {
        /* Cleared first, so an unknown number gives length 0 and a NULL data pointer and not what
           the caller had there before. AOID_UNKNOWN itself has a row and gives its one placeholder
           byte. */
        memset(value, 0, sizeof(*value));
        if (i < g_cvbOidCount) {
            value->len = (uint32_t)g_cvbOIDTable[i].len;
            value->tag = CMSV_ASN_TAG_OID;
            value->data = g_cvbOIDTable[i].octets;
        }
    }
    if (index != NULL) {
        *index = i;
    }
}

/* Looks up the number for encoded octets. The index starts as the table count, so each return
   without a match leaves it at the not-found value. The value's tag is not looked at. */
uint32_t CmsvFindAoid(const CmsvAsnOcts *value, uint32_t *index) {
    if (index != NULL) {
        *index = g_cvbOidCount;
    }
    if (value == NULL || value->data == NULL) {
        return AOID_UNKNOWN;
    }
    for (uint32_t i = 0; i < g_cvbOidCount; i++) {
        /* The lengths are compared first, so memcmp stays inside both buffers and a prefix can't
           match: the two bytes 55 04 are not taken for 55 04 03. */
        if (g_cvbOIDTable[i].len == value->len &&
            memcmp(g_cvbOIDTable[i].octets, value->data, value->len) == 0) {
            if (index != NULL) {
                *index = i;
            }
            return (uint32_t)g_cvbOIDTable[i].aoid;
        }
    }
    return AOID_UNKNOWN;
}

/* Tests for equality and does not define an order: a NULL argument or a difference in length gives
   -1 whichever side is which. Callers should compare the result with 0 and not sort by it. Tags
   are ignored. */
int32_t CmsvCompareAsnOcts(const CmsvAsnOcts *a, const CmsvAsnOcts *b) {
    if (a == NULL || b == NULL) {
        return -1;
    }
    if (a == b) {
        return 0;
    }
    if (a->len != b->len) {
        return -1;
    }
    /* Equal lengths are known here. Empty values are equal even if one has a NULL data pointer,
       and shared storage needs no byte comparison. */
    if (a->data == b->data || a->len == 0) {
        return 0;
    }
    /* The length is above 0 at this point, so a NULL on one side is a mismatch, and memcmp must
       not be given it. */
    if (a->data == NULL || b->data == NULL) {
        return -1;
    }
    return memcmp(a->data, b->data, a->len);
}

/* Limits which digests are accepted for signers: SHA-1, for instance, has no row in the table,
   comes out of CmsvFindAoid as AOID_UNKNOWN and is refused here. */
int CmsvIsHashAoid(uint32_t aoid) {
    return aoid == AOID_SHA256 || aoid == AOID_SHA384 || aoid == AOID_SHA512;
}

/* Yields the hash named by either a plain digest identifier or a combined signature identifier:
   1.2.840.113549.1.1.11 is found as AOID_SHA256WITHRSAENCRYPTION and gives AOID_SHA256. */
uint32_t CmsvGetHashAoidFromSign(const CmsvAsnOcts *oid) {
    switch (CmsvFindAoid(oid, NULL)) {
        case AOID_SHA256:
        case AOID_SHA256WITHRSAENCRYPTION:
            return AOID_SHA256;
        case AOID_SHA384:
        case AOID_SHA384WITHRSAENCRYPTION:
            return AOID_SHA384;
        case AOID_SHA512:
        case AOID_SHA512WITHRSAENCRYPTION:
            return AOID_SHA512;
        /* Plain RSA and RSASSA-PSS end here as well, because their identifiers name no hash; for
           PSS the hash is in the algorithm parameters. AOID_UNKNOWN thus doesn't prove that the
           identifier itself is unknown. */
        default:
            return AOID_UNKNOWN;
    }
}

/* The other half of the split: yields the key algorithm and drops the hash, so
   1.2.840.113549.1.1.11 gives AOID_RSA. A plain digest identifier names no key algorithm and gives
   AOID_UNKNOWN. */
uint32_t CmsvGetEncAoidFromSign(const CmsvAsnOcts *oid) {
    switch (CmsvFindAoid(oid, NULL)) {
        case AOID_RSA:
        case AOID_SHA256WITHRSAENCRYPTION:
        case AOID_SHA384WITHRSAENCRYPTION:
        case AOID_SHA512WITHRSAENCRYPTION:
            return AOID_RSA;
        /* Kept apart from AOID_RSA because PSS uses a different padding from the PKCS #1 v1.5
           signatures behind the combined identifiers above. */
        case AOID_RSASSAPSS:
            return AOID_RSASSAPSS;
        default:
            return AOID_UNKNOWN;
    }
}
