/* The decoders that interpret templates. Every failure leaves the cursor
 * where the element started. */
#include <string.h>

#include "cmsv_asn1_internal.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"

/* Decodes DER elements into C records as directed by templates: a template names the decoder and
   the identifier to expect, and a field adds tagging, flags and the offset in the record.
   CmsvAsnDecode allocates the record and starts the outermost decoder; the container decoders then
   run their fields' decoders on a sub-cursor limited to the contents. A decoder that succeeds
   moves the cursor past its element and reports the octets used. Octet and bit values are stored
   as pointers into the input, so the input must outlive the record. */
uint32_t InternalReadHeader(CmsvBuf *buf, CmsvAsnHeader *hdr) {
    uint32_t start = buf->pos;
    uint32_t ret = InternalDecTag(buf, &hdr->cls, &hdr->constructed, &hdr->tag);
    if (ret == CMSV_OK) {
        ret = InternalDecLen(buf, &hdr->len);
    }
    if (ret != CMSV_OK) {
        buf->pos = start;
        return ret;
    }
    hdr->hdrLen = buf->pos - start;
    return CMSV_OK;
}

int InternalIdMatches(const CmsvAsnField *field, const CmsvAsnHeader *hdr) {
    const CmsvAsnTemplate *t = field->type;
    int cls = t->cls;
    int constructed = t->constructed;
    int tag = t->tagNum;
    /* Only class and number are replaced; the constructed bit still comes from the template. An
       implicit [0] over a constructed type is therefore expected as A0, over a primitive type as
       80. */
    if (field->tagging == CMSV_ASN_TAGGING_IMPLICIT) {
        cls = CMSV_ASN_CLASS_CONTEXT;
        tag = field->tagNum;
    }
    return (cls == CMSV_ASN_ANY_CLASS || cls == hdr->cls) &&
           (constructed == CMSV_ASN_ANY_CLASS || constructed == hdr->constructed) &&
           (tag == CMSV_ASN_ANY_TAG || tag == hdr->tag);
}

/* The result shares the bytes of buf but has its own position, which keeps nested decoders from
   reading beyond len. buf itself does not move, so the caller adds len once the contents are
   accepted. len must come from a header read on buf, because InternalDecLen has then checked it
   against the remaining octets. */
CmsvBuf InternalContents(const CmsvBuf *buf, uint32_t len) {
    CmsvBuf sub = {buf->data + buf->pos, (int32_t)len, 0};
    return sub;
}

static void InternalStoreOcts(void *out, uint32_t len, const CmsvAsnHeader *hdr, const uint8_t *data) {
    CmsvAsnOcts *o = out;
    o->len = len;
    o->cls = hdr->cls;
    o->constructed = hdr->constructed;
    o->tag = hdr->tag;
    o->data = data;
}

/* Stores a view of an element's contents without interpreting them. The flags vary this:
   CMSV_ASN_CAPTURE widens the view to the header, CMSV_ASN_SKIP stores nothing, and
   CMSV_ASN_LOOKAHEAD stores but leaves the cursor at the element. */
uint32_t CmsvDecodeOctet(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field) {
    const CmsvAsnTemplate *t = field->type;
    uint32_t start = buf->pos;
    CmsvAsnHeader hdr;
    uint32_t ret = InternalReadHeader(buf, &hdr);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (!InternalIdMatches(field, &hdr)) {
        buf->pos = start;
        return CMSV_ERR_ASN1_PRIM_TAG;
    }
    uint8_t flags = field->flags;
    /* Together these flags would neither store anything nor advance, so the combination is
       refused. */
    if ((flags & CMSV_ASN_LOOKAHEAD) != 0 && (flags & CMSV_ASN_SKIP) != 0) {
        buf->pos = start;
        return CMSV_ERR_ASN1_RAW_TAG;
    }
    const uint8_t *value = buf->data + buf->pos;
    uint32_t len = hdr.len;
    /* The test uses the template's number, so it also holds under an implicit tag. Contents 00 B5
       are stored as B5 with length 1, and the number zero, a lone 00, is stored with length 0. */
    if (t->tagNum == CMSV_ASN_TAG_INTEGER && len > 0 && value[0] == 0x00) {
        /* The sign octet of a positive number: a 4096-bit modulus stays 512 bytes. */
        value++;
        len--;
    }
    /* Starts again from the element's first octet, which also brings back a sign octet dropped
       above. A 2-octet header with 5 octets of contents gives a length of 7. */
    if ((flags & CMSV_ASN_CAPTURE) != 0) {
        value = buf->data + start;
        len = hdr.hdrLen + hdr.len;
    }
    if (out != NULL && (flags & CMSV_ASN_SKIP) == 0) {
        InternalStoreOcts(out, len, &hdr, value);
    }
    buf->pos += hdr.len;
    /* Putting the cursor back lets the next field of the template read the same element again, for
       example once as raw octets and once decoded. Because consumed is 0, such a field cannot be a
       SET OF element or sit in an explicit wrapper; both treat that as an error. */
    if ((flags & CMSV_ASN_LOOKAHEAD) != 0) {
        buf->pos = start;
        *consumed = 0;
        if (out != NULL && field->tagging == CMSV_ASN_TAGGING_IMPLICIT) {
            /* Record the type the implicit tag stands for (e.g. SET for signed attributes). */
            CmsvAsnOcts *o = out;
            o->cls = (uint8_t)t->cls;
            o->constructed = (uint8_t)t->constructed;
            o->tag = t->tagNum;
        }
        return CMSV_OK;
    }
    *consumed = buf->pos - start;
    return CMSV_OK;
}

uint32_t CmsvDecodeBits(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field) {
    uint32_t start = buf->pos;
    CmsvAsnHeader hdr;
    uint32_t ret = InternalReadHeader(buf, &hdr);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* The contents begin with the unused-bits octet, so empty contents are malformed. From 03 02
       07 80 the record gets length 1 and a pointer to the 80; 03 01 00 is accepted as an empty
       value. */
    if (!InternalIdMatches(field, &hdr) || hdr.constructed != 0 || hdr.len == 0) {
        buf->pos = start;
        return CMSV_ERR_ASN1_BIT_STRING;
    }
    if (out != NULL && (field->flags & CMSV_ASN_SKIP) == 0) {
        /* The unused-bits octet is read and ignored. */
        InternalStoreOcts(out, hdr.len - 1, &hdr, buf->data + buf->pos + 1);
    }
    buf->pos += hdr.len;
    *consumed = buf->pos - start;
    return CMSV_OK;
}

/* Whether the next element carries the identifier that field expects,
 * explicit wrapper included. */
static int InternalNextMatches(const CmsvBuf *sub, const CmsvAsnField *field) {
    /* Works on a copy, so the caller's cursor stays put. CmsvDecodeSeq uses the answer to tell an
       optional field that is absent from one that is present but broken. */
    CmsvBuf peek = *sub;
    uint8_t cls = 0;
    uint8_t constructed = 0;
    uint8_t tag = 0;
    if (InternalDecTag(&peek, &cls, &constructed, &tag) != CMSV_OK) {
        return 0;
    }
    if (field->tagging == CMSV_ASN_TAGGING_EXPLICIT) {
        return cls == CMSV_ASN_CLASS_CONTEXT && constructed == 1 && tag == field->tagNum;
    }
    /* The two lengths can be zero because InternalIdMatches reads only class, constructed bit and
       number. */
    CmsvAsnHeader hdr = {cls, constructed, tag, 0, 0};
    return InternalIdMatches(field, &hdr);
}

/* Decodes one field of a SEQUENCE at the cursor. */
static uint32_t InternalDecodeField(CmsvBuf *sub, void *out, const CmsvAsnField *f) {
    uint32_t consumed = 0;
    if (f->type == NULL || f->type->decoder == NULL) {
        return CMSV_ERR_ASN1_NO_DECODER;
    }
    /* Without an explicit wrapper the decoder checks the identifier itself, an implicit tag
       included. */
    if (f->tagging != CMSV_ASN_TAGGING_EXPLICIT) {
        return f->type->decoder(sub, out, &consumed, f);
    }
    uint32_t start = sub->pos;
    CmsvAsnHeader hdr;
    uint32_t ret = InternalReadHeader(sub, &hdr);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (hdr.cls != CMSV_ASN_CLASS_CONTEXT || hdr.constructed != 1 || hdr.tag != f->tagNum) {
        sub->pos = start;
        return CMSV_ERR_ASN1_SEQUENCE;
    }
    /* The decoder gets the same field as the wrapper, yet InternalIdMatches swaps the tag only for
       implicit tagging, so the inner element is matched against its type's own identifier. */
    CmsvBuf inner = InternalContents(sub, hdr.len);
    ret = f->type->decoder(&inner, out, &consumed, f);
    if (ret == CMSV_OK && consumed != hdr.len) {
        /* The explicit wrapper holds exactly one element. */
        ret = CMSV_ERR_ASN1_SEQUENCE;
    }
    if (ret != CMSV_OK) {
        sub->pos = start;
        return ret;
    }
    sub->pos += hdr.len;
    return CMSV_OK;
}

/* Walks the template's fields and the contents side by side, in template order. A field that fails
   is passed over if it is optional or has a default, otherwise the whole element fails. Fields
   decoded before a failure have already been written to out, so the record is usable only after
   CMSV_OK. */
uint32_t CmsvDecodeSeq(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field) {
    const CmsvAsnTemplate *t = field->type;
    uint32_t start = buf->pos;
    CmsvAsnHeader hdr;
    uint32_t ret = InternalReadHeader(buf, &hdr);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (!InternalIdMatches(field, &hdr)) {
        buf->pos = start;
        return CMSV_ERR_ASN1_TAG;
    }
    CmsvBuf sub = InternalContents(buf, hdr.len);
    if (t->tagNum == CMSV_ASN_TAG_BIT_STRING && t->cls == CMSV_ASN_CLASS_UNIVERSAL) {
        /* A structure carried in a BIT STRING: skip the unused-bits octet. */
        uint8_t unused = 0;
        if (CmsvBufGet(&sub, &unused) != CMSV_OK) {
            buf->pos = start;
            return CMSV_ERR_ASN1_BIT_STRING;
        }
    }
    /* The error of an optional field that was present but broken: reported
     * instead of the less telling error it causes further on. */
    uint32_t hidden = CMSV_OK;
    for (uint32_t i = 0; i < t->fieldCount; i++) {
        const CmsvAsnField *f = &t->fields[i];
        int optional = (f->flags & (CMSV_ASN_OPTIONAL | CMSV_ASN_DEFAULT)) != 0;
        /* Once the contents are used up, only optional and default fields may remain. Nothing is
           written for them, so the caller must have initialised the record, as CmsvDecodeMap does
           with memset. */
        if (sub.pos >= (uint32_t)sub.size) {
            if (optional) {
                continue;
            }
            ret = hidden != CMSV_OK ? hidden : CMSV_ERR_ASN1_SEQUENCE;
            buf->pos = start;
            return ret;
        }
        uint32_t fieldStart = sub.pos;
        int present = InternalNextMatches(&sub, f);
        ret = InternalDecodeField(&sub, CMSV_FIELD_OUT(out, f), f);
        if (ret == CMSV_OK) {
            continue;
        }
        sub.pos = fieldStart;
        /* Take an extension whose critical flag is 01 02 FF FF. CmsvDecodeInt rejects the
           two-octet BOOLEAN, the field is passed over, and the wildcard value field takes that
           element instead. The real value is then left over, and the check after the loop reports
           CMSV_ERR_ASN1_BOOLEAN rather than a general sequence error. */
        if (optional) {
            if (present && hidden == CMSV_OK) {
                hidden = ret;
            }
            continue;
        }
        buf->pos = start;
        return hidden != CMSV_OK ? hidden : ret;
    }
    /* Octets left after the last field are an error, so an element the template does not know is
       never silently dropped. */
    if (sub.pos != (uint32_t)sub.size) {
        buf->pos = start;
        return hidden != CMSV_OK ? hidden : CMSV_ERR_ASN1_SEQUENCE;
    }
    buf->pos += hdr.len;
    *consumed = buf->pos - start;
    return CMSV_OK;
}

/* Reads INTEGER, ENUMERATED and BOOLEAN into an int32_t. With CMSV_ASN_SKIP only the identifier is
   checked, so a number of more than four octets can still be stepped over. */
uint32_t CmsvDecodeInt(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field) {
    const CmsvAsnTemplate *t = field->type;
    uint32_t start = buf->pos;
    CmsvAsnHeader hdr;
    uint32_t ret = InternalReadHeader(buf, &hdr);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (!InternalIdMatches(field, &hdr)) {
        buf->pos = start;
        return CMSV_ERR_ASN1_PRIM_TAG;
    }
    const uint8_t *p = buf->data + buf->pos;
    if ((field->flags & CMSV_ASN_SKIP) == 0) {
        if (hdr.len > 4) {
            buf->pos = start;
            return CMSV_ERR_ASN1_INTEGER;
        }
        int32_t value = 0;
        if (t->tagNum == CMSV_ASN_TAG_BOOLEAN) {
            if (hdr.len != 1) {
                buf->pos = start;
                return CMSV_ERR_ASN1_BOOLEAN;
            }
            /* DER encodes TRUE as FF; any other octet is read as 0 and is not an error. */
            value = p[0] == 0xFF ? 1 : 0;
        } else if (hdr.len > 0) {
            /* Starting from all ones extends the sign of a negative number: FE becomes 0xFFFFFFFE,
               which is -2, while 00 80 becomes 128. Empty contents do not get here and leave the
               value 0. */
            uint32_t v = (p[0] & 0x80u) != 0 ? 0xFFFFFFFFu : 0u;
            for (uint32_t i = 0; i < hdr.len; i++) {
                v = (v << 8) | p[i];
            }
            /* Copying the bits avoids converting an out-of-range unsigned value to a signed type. */
            memcpy(&value, &v, sizeof(value));
        }
        if (out != NULL) {
            *(int32_t *)out = value;
        }
    }
    buf->pos += hdr.len;
    *consumed = buf->pos - start;
    return CMSV_OK;
}

/* Decodes a SET OF or SEQUENCE OF into an array inside out. The template's single field describes
   every element: offset is where the array starts and maxCount how many records it holds. The
   record must begin with a CmsvAsnSetofHead, through which the count is written once all elements
   have decoded. */
uint32_t CmsvDecodeSetof(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field) {
    const CmsvAsnTemplate *t = field->type;
    if (t->fieldCount != 1 || t->fields == NULL || t->fields[0].type == NULL ||
        t->fields[0].type->decoder == NULL) {
        return CMSV_ERR_PARAM;
    }
    const CmsvAsnField *elem = &t->fields[0];
    uint32_t start = buf->pos;
    CmsvAsnHeader hdr;
    uint32_t ret = InternalReadHeader(buf, &hdr);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (!InternalIdMatches(field, &hdr) || hdr.constructed != 1) {
        buf->pos = start;
        return CMSV_ERR_ASN1_SET_OF;
    }
    CmsvBuf sub = InternalContents(buf, hdr.len);
    uint32_t count = 0;
    while (sub.pos < (uint32_t)sub.size) {
        /* Tested before the slot is computed, so no element is written past the array. A maxCount
           of 0 admits only an empty set. */
        if (count >= elem->maxCount) {
            buf->pos = start;
            return CMSV_ERR_ASN1_SET_OF;
        }
        void *slot = NULL;
        if (out != NULL) {
            /* With offset 8 and records of 24 bytes, the third element goes to 8 + 2 * 24 = 56. */
            slot = (uint8_t *)out + elem->offset + (size_t)count * elem->type->recordSize;
        }
        uint32_t used = 0;
        ret = elem->type->decoder(&sub, slot, &used, elem);
        /* An element that reports no progress would keep this loop running forever, so it counts
           as a failure. */
        if (ret != CMSV_OK || used == 0) {
            buf->pos = start;
            return CMSV_ERR_ASN1_SET_OF;
        }
        count++;
    }
    if (out != NULL) {
        ((CmsvAsnSetofHead *)out)->count = (int32_t)count;
    }
    buf->pos += hdr.len;
    *consumed = buf->pos - start;
    return CMSV_OK;
}

static const CmsvAsnField *InternalFindMapEntry(const CmsvAsnTemplate *t, uint32_t aoid) {
    /* Refused before the search, so an unrecognised identifier cannot select a field that happens
       to carry the same value. */
    if (aoid == AOID_UNKNOWN) {
        return NULL;
    }
    for (uint32_t i = 0; i < t->fieldCount; i++) {
        if (t->fields[i].aoid == aoid) {
            return &t->fields[i];
        }
    }
    return NULL;
}

/* Decodes a list of identifier and value pairs into one record. Each entry is split by
   CmsvDecodeSeq, its identifier selects a field of the template, and that field's decoder reads
   the value. An identifier that does not occur is not reported, so a caller that needs one must
   look for it in the record. */
uint32_t CmsvDecodeMap(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field) {
    const CmsvAsnTemplate *t = field->type;
    uint32_t start = buf->pos;
    CmsvAsnHeader hdr;
    uint32_t ret = InternalReadHeader(buf, &hdr);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (!InternalIdMatches(field, &hdr) || hdr.constructed != 1) {
        buf->pos = start;
        return CMSV_ERR_ASN1_SET_OF;
    }
    CmsvBuf sub = InternalContents(buf, hdr.len);
    const CmsvAsnField entryField = {CmsvGetCmsvX509ExtensionEntry(), 0, CMSV_ASN_TAGGING_NONE, 0, 0, 0, 0};
    while (sub.pos < (uint32_t)sub.size) {
        CmsvX509ExtensionEntry entry;
        /* The critical flag is a default field and is not written when absent, so the entry has to
           start out zeroed. */
        memset(&entry, 0, sizeof(entry));
        uint32_t used = 0;
        ret = CmsvDecodeSeq(&sub, &entry, &used, &entryField);
        if (ret != CMSV_OK || entry.value.len == 0) {
            buf->pos = start;
            return CMSV_ERR_ASN1_SET_OF;
        }
        /* Unknown identifiers are skipped, critical or not. */
        const CmsvAsnField *f = InternalFindMapEntry(t, CmsvFindAoid(&entry.oid, NULL));
        if (f == NULL) {
            continue;
        }
        /* An extension's OCTET STRING contents, or an attribute's SET
         * contents, whose first value is the one decoded. */
        CmsvBuf value = {entry.value.data, (int32_t)entry.value.len, 0};
        ret = f->type->decoder(&value, CMSV_FIELD_OUT(out, f), &used, f);
        /* The value decoder's own error is passed on here, while a malformed entry is reported as
           CMSV_ERR_ASN1_SET_OF. */
        if (ret != CMSV_OK) {
            buf->pos = start;
            return ret;
        }
    }
    buf->pos += hdr.len;
    *consumed = buf->pos - start;
    return CMSV_OK;
}

/* Turns a BIT STRING of one or two octets into a number with the first octet on top: 03 02 05 A0
   gives 0xA0, and 03 03 07 06 80 gives 6 * 256 + 128 = 1664. The octet count is stored too, since
   the number alone does not show it. */
uint32_t CmsvBitsToInt(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field) {
    CmsvAsnField bitsField = *field;
    /* The local copy of the bits is needed even for a skipped field, to check its length. The flag
       is therefore cleared on a copy, and the original decides below whether out is written. */
    bitsField.flags &= (uint8_t)~CMSV_ASN_SKIP;
    CmsvAsnOcts bits;
    memset(&bits, 0, sizeof(bits));
    uint32_t start = buf->pos;
    uint32_t ret = CmsvDecodeBits(buf, &bits, consumed, &bitsField);
    if (ret != CMSV_OK || bits.len == 0) {
        buf->pos = start;
        CMSV_LOG_ERROR(CMSV_ERR_ASN1_BIT_STRING, "Decode bits to intger failed.");
        return CMSV_ERR_ASN1_BIT_STRING;
    }
    uint32_t value = 0;
    if (bits.len == 1) {
        value = bits.data[0];
    } else if (bits.len == 2) {
        value = (uint32_t)bits.data[0] * 256u + bits.data[1];
    } else {
        /* CmsvDecodeBits has already moved past the element, so the cursor must be put back by
           hand. */
        buf->pos = start;
        CMSV_LOG_ERROR(CMSV_ERR_ASN1_BIT_STRING, "unsupported length count");
        return CMSV_ERR_ASN1_BIT_STRING;
    }
    if (out != NULL && (field->flags & CMSV_ASN_SKIP) == 0) {
        CmsvAsnBitsInt *r = out;
        r->value = value;
        r->octets = bits.len;
    }
    return CMSV_OK;
}

uint32_t CmsvOidToExku(CmsvBuf *buf, void *out, uint32_t *consumed, const CmsvAsnField *field) {
    CmsvAsnField listField = *field;
    /* The field's own template has no element entry, which CmsvDecodeSetof would refuse with
       CMSV_ERR_PARAM; the bundle template supplies one. */
    listField.type = CmsvGetCmsvAsnOidBundle();
    CmsvAsnOidBundle list;
    memset(&list, 0, sizeof(list));
    uint32_t ret = CmsvDecodeSetof(buf, &list, consumed, &listField);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (out == NULL || (field->flags & CMSV_ASN_SKIP) != 0 || list.count == 0) {
        return CMSV_OK;
    }
    /* Only the first listed purpose counts. */
    uint32_t bit = 0;
    /* A purpose not listed here adds no bit and is still a success. The bit is ORed into out, so
       the caller must have set a starting value. */
    switch (CmsvFindAoid(&list.oids[0], NULL)) {
        case AOID_KP_CODESIGNING:
            bit = CMSV_EXKU_CODESIGNING;
            break;
        case AOID_KP_TIMESTAMPING:
            bit = CMSV_EXKU_TIMESTAMPING;
            break;
        case AOID_QZ_KP_VOUCHERSIGNING:
            bit = CMSV_EXKU_VOUCHERSIGNING;
            break;
        case AOID_QZ_KP_RELEASESIGNING:
            bit = CMSV_EXKU_RELEASESIGNING;
            break;
        default:
            break;
    }
    *(uint32_t *)out |= bit;
    return CMSV_OK;
}

/* Decodes the one element at the start of data into a newly allocated record, which the caller
   then owns and releases with CmsvFree. Octets after the element are not an error; the caller can
   compare consumed with len to notice them. On failure neither output is written. */
uint32_t CmsvAsnDecode(const uint8_t *data, uint32_t len, const CmsvAsnTemplate *type, uint32_t flags,
                       void **record, uint32_t *consumed) {
    /* The cursor keeps its size as an int32_t, hence the upper limit on len. */
    if (data == NULL || len == 0 || len > (uint32_t)INT32_MAX || type == NULL || record == NULL ||
        consumed == NULL || type->recordSize == 0) {
        return CMSV_ERR_PARAM;
    }
    if (type->decoder == NULL) {
        return CMSV_ERR_ASN1_NO_DECODER;
    }
    void *rec = NULL;
    uint32_t ret = CmsvMallocWith0(&rec, (uint32_t)type->recordSize);
    if (ret != CMSV_OK) {
        return ret;
    }
    CmsvBuf buf;
    (void)CmsvBufInit(&buf, data, (int32_t)len);
    const CmsvAsnField top = {type, 0, CMSV_ASN_TAGGING_NONE, (uint8_t)flags, 0, 0, 0};
    uint32_t used = 0;
    ret = type->decoder(&buf, rec, &used, &top);
    if (ret != CMSV_OK) {
        CmsvFree(rec);
        return ret;
    }
    *record = rec;
    *consumed = used;
    return CMSV_OK;
}
