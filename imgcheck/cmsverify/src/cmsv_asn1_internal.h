/* Helpers shared by the DER decoders. */
#ifndef CMSV_ASN1_INTERNAL_H
#define CMSV_ASN1_INTERNAL_H

#include "cmsv_asn1.h"

typedef struct {
    uint8_t cls;
    uint8_t constructed;
    uint8_t tag;
    uint32_t len;    /* of the contents */
    uint32_t hdrLen; /* identifier and length octets */
} CmsvAsnHeader;

/* Reads identifier and length at the cursor; on failure the cursor is
 * restored. */
uint32_t InternalReadHeader(CmsvBuf *buf, CmsvAsnHeader *hdr);
/* Whether hdr carries the identifier that field expects (implicit tagging
 * replaces class and number; wildcards match anything). */
int InternalIdMatches(const CmsvAsnField *field, const CmsvAsnHeader *hdr);
/* A cursor over the contents that follow a header just read. */
CmsvBuf InternalContents(const CmsvBuf *buf, uint32_t len);

#define CMSV_FIELD_OUT(out, field)                            \
    (((out) == NULL || ((field)->flags & CMSV_ASN_SKIP) != 0) \
         ? NULL                                               \
         : (void *)((uint8_t *)(out) + (field)->offset))

#endif

/* Field entries of the structure templates. */
#define CMSV_F(type, flags, rec, member) \
    { &(type), 0, CMSV_ASN_TAGGING_NONE, (flags), offsetof(rec, member), 0, 0 }
#define CMSV_F_AT(type, flags, off) \
    { &(type), 0, CMSV_ASN_TAGGING_NONE, (flags), (off), 0, 0 }
#define CMSV_F_EXPLICIT(type, num, flags, rec, member) \
    { &(type), (num), CMSV_ASN_TAGGING_EXPLICIT, (flags), offsetof(rec, member), 0, 0 }
#define CMSV_F_IMPLICIT(type, num, flags, rec, member) \
    { &(type), (num), CMSV_ASN_TAGGING_IMPLICIT, (flags), offsetof(rec, member), 0, 0 }
#define CMSV_F_SKIP(type, flags) \
    { &(type), 0, CMSV_ASN_TAGGING_NONE, (flags) | CMSV_ASN_SKIP, 0, 0, 0 }
#define CMSV_F_ELEMENTS(type, flags, rec, member, max) \
    { &(type), 0, CMSV_ASN_TAGGING_NONE, (flags), offsetof(rec, member), (max), 0 }
#define CMSV_F_MAP(type, aoid, flags, rec, member) \
    { &(type), 0, CMSV_ASN_TAGGING_NONE, (flags), offsetof(rec, member), 0, (aoid) }
#define CMSV_COUNT(fields) ((uint32_t)(sizeof(fields) / sizeof((fields)[0])))
#define CMSV_SEQ(fields, rec)                                                                          \
    {                                                                                                  \
        fields, CMSV_COUNT(fields), CmsvDecodeSeq, CMSV_ASN_CLASS_UNIVERSAL, 1, CMSV_ASN_TAG_SEQUENCE, \
            sizeof(rec)                                                                                \
    }
