/*
 * Table-driven DER decoder. A template (CmsvAsnTemplate) describes one ASN.1
 * type and the record it fills; decoded values point into the input buffer,
 * which must outlive the record.
 */
#ifndef CMSV_ASN1_H
#define CMSV_ASN1_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bounds-checked read cursor. */
typedef struct {
    const uint8_t *data;
    int32_t size;
    uint32_t pos;
} CmsvBuf;

/* Tag classes and numbers. */
#define CMSV_ASN_CLASS_UNIVERSAL 0
#define CMSV_ASN_CLASS_APPLICATION 1
#define CMSV_ASN_CLASS_CONTEXT 2
#define CMSV_ASN_CLASS_PRIVATE 3
#define CMSV_ASN_ANY_CLASS (-2) /* wildcard of class and constructed flag */
#define CMSV_ASN_ANY_TAG 100    /* wildcard of the tag number */

#define CMSV_ASN_TAG_BOOLEAN 1
#define CMSV_ASN_TAG_INTEGER 2
#define CMSV_ASN_TAG_BIT_STRING 3
#define CMSV_ASN_TAG_OCTET_STRING 4
#define CMSV_ASN_TAG_NULL 5
#define CMSV_ASN_TAG_OID 6
#define CMSV_ASN_TAG_ENUMERATED 10
#define CMSV_ASN_TAG_SEQUENCE 16
#define CMSV_ASN_TAG_SET 17
#define CMSV_ASN_TAG_UTCTIME 23
#define CMSV_ASN_TAG_GENERALIZEDTIME 24

/* A decoded value: the bytes stay in the input. */
typedef struct {
    uint32_t len;
    uint8_t cls;
    uint8_t constructed;
    uint8_t tag;
    const uint8_t *data;
} CmsvAsnOcts;

/* Field flags. */
#define CMSV_ASN_OPTIONAL 0x01u
#define CMSV_ASN_LOOKAHEAD 0x02u /* decode without consuming */
#define CMSV_ASN_CAPTURE 0x04u   /* keep the whole encoding, identifier and length included */
#define CMSV_ASN_DEFAULT 0x10u   /* has a DEFAULT: may be absent */
#define CMSV_ASN_SKIP 0x20u      /* check and consume, store nothing */

/* Tagging of a field. */
#define CMSV_ASN_TAGGING_NONE 0
#define CMSV_ASN_TAGGING_EXPLICIT 1
#define CMSV_ASN_TAGGING_IMPLICIT 2

typedef struct CmsvAsnTemplate CmsvAsnTemplate;
typedef struct CmsvAsnField CmsvAsnField;

/* Every decoder: cursor, output location (NULL: store nothing), consumed
 * length, field entry (its type is the descriptor). Returns a code. */
typedef uint32_t (*CmsvAsnDecoder)(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field);

struct CmsvAsnField {
    const CmsvAsnTemplate *type;
    uint8_t tagNum;    /* context tag number of a tagged field */
    uint8_t tagging;   /* CMSV_ASN_TAGGING_* */
    uint8_t flags;     /* CMSV_ASN_* flags */
    size_t offset;     /* of the field in the parent record (SET OF: of the element array) */
    uint32_t maxCount; /* SET OF only */
    uint32_t aoid;     /* extension and attribute maps only: the identifier that selects the entry */
};

struct CmsvAsnTemplate {
    const CmsvAsnField *fields;
    uint32_t fieldCount;
    CmsvAsnDecoder decoder;
    int8_t cls;         /* or CMSV_ASN_ANY_CLASS */
    int8_t constructed; /* or CMSV_ASN_ANY_CLASS */
    uint8_t tagNum;     /* or CMSV_ASN_ANY_TAG */
    size_t recordSize;  /* record allocated by a top-level decode; element size of a SET OF */
};

/* Output of CmsvBitsToInt: the flag value and how many content octets it
 * came from (after the unused-bits octet). */
typedef struct {
    uint32_t value;
    uint32_t octets;
} CmsvAsnBitsInt;

/* Output of CmsvDecodeSetof: count, then the elements at the element field's
 * offset. */
typedef struct {
    int32_t count;
} CmsvAsnSetofHead;

uint32_t CmsvBufInit(CmsvBuf *buf, const uint8_t *data, int32_t size);
uint32_t CmsvBufGet(CmsvBuf *buf, uint8_t *byte);
/* Only relative moves (whence 1) that stay within 0..size. */
uint32_t CmsvBufSeek(CmsvBuf *buf, int32_t offset, int32_t whence);

/* Reads an identifier and a length; the contents must lie within the cursor. */
uint32_t InternalDecTag(CmsvBuf *buf, uint8_t *cls, uint8_t *constructed, uint8_t *tag);
uint32_t InternalDecLen(CmsvBuf *buf, uint32_t *len);

uint32_t CmsvDecodeOctet(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field);
uint32_t CmsvDecodeBits(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field);
uint32_t CmsvDecodeSeq(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field);
uint32_t CmsvDecodeInt(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field);
uint32_t CmsvDecodeSetof(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field);
uint32_t CmsvDecodeMap(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field);
uint32_t CmsvBitsToInt(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field);
uint32_t CmsvOidToExku(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field);

/* Decodes one top-level element into a new zeroed record of the template's
 * size (freed by the caller with CmsvFree). Bytes after the element are not
 * examined; *consumed tells where it ended. */
uint32_t CmsvAsnDecode(const uint8_t *data, uint32_t len, const CmsvAsnTemplate *type, uint32_t flags,
                       void **record, uint32_t *consumed);

/* Shared descriptors. */
const CmsvAsnTemplate *CmsvGetCmsvAsnOcts(void);      /* any value */
const CmsvAsnTemplate *CmsvGetCmsvAsnBits(void);      /* BIT STRING */
const CmsvAsnTemplate *CmsvGetCmsvAsnEnum(void);      /* ENUMERATED into int32_t */
const CmsvAsnTemplate *CmsvGetCmsvAsnOidBundle(void); /* SEQUENCE OF up to 10 identifiers */
const CmsvAsnTemplate *CmsvGetCmsvX509ExtensionEntry(void);
const CmsvAsnTemplate *CmsvGetCmsvX509BasicConstraints(void);
const CmsvAsnTemplate *CmsvGetX509IssuingDistPoint(void);
const CmsvAsnTemplate *CmsvGetCmsvX509Cert(void);
const CmsvAsnTemplate *CmsvGetCmsvX509Crl(void);
const CmsvAsnTemplate *CmsvGetCmsvPkcs7Content(void);
const CmsvAsnTemplate *CmsvGetCmsvTimestampInfo(void);

/* Descriptors of plain universal values, used by the structure templates. */
extern const CmsvAsnTemplate g_cmsvAsnAny;
extern const CmsvAsnTemplate g_cmsvAsnInteger;   /* INTEGER value (CmsvAsnOcts) */
extern const CmsvAsnTemplate g_cmsvAsnIntValue;  /* INTEGER into int32_t */
extern const CmsvAsnTemplate g_cmsvAsnBoolean;   /* BOOLEAN into int32_t */
extern const CmsvAsnTemplate g_cmsvAsnEnumValue; /* ENUMERATED into int32_t */
extern const CmsvAsnTemplate g_cmsvAsnOid;
extern const CmsvAsnTemplate g_cmsvAsnOctetString;
extern const CmsvAsnTemplate g_cmsvAsnBitString;
extern const CmsvAsnTemplate g_cmsvAsnTime; /* UTCTime or GeneralizedTime */
extern const CmsvAsnTemplate g_cmsvAsnGeneralizedTime;
extern const CmsvAsnTemplate g_cmsvAsnKeyUsage;    /* BIT STRING into CmsvAsnBitsInt */
extern const CmsvAsnTemplate g_cmsvAsnExtKeyUsage; /* SEQUENCE OF identifiers into flag bits */

/* SEQUENCE OF up to 10 identifiers. */
#define CMSV_OID_BUNDLE_MAX 10
typedef struct {
    int32_t count;
    CmsvAsnOcts oids[CMSV_OID_BUNDLE_MAX];
} CmsvAsnOidBundle;

/* One extension or attribute entry of a map. */
typedef struct {
    CmsvAsnOcts oid;
    int32_t critical;
    CmsvAsnOcts value;
} CmsvX509ExtensionEntry;

#ifdef __cplusplus
}
#endif

#endif
