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

#define CMSV_FIELD_OUT(out, field) \
    (((out) == NULL || ((field)->flags & CMSV_ASN_SKIP) != 0) ? NULL : (void *)((uint8_t *)(out) + (field)->offset))

#endif
