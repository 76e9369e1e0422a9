/* Comparison and text rendering of distinguished names. */
#include <string.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"
#include "cmsv_x509.h"
#include "safestr.h"

/* Compares distinguished names and renders them as text such as CN=a,O=b. Comparison walks two
   decoded names in step and stops at the first difference. Rendering looks up the type of an
   attribute, puts a short prefix before its value and collects the parts in a stack buffer, then
   copies them into a heap string that the caller must release. This constant limits prefix plus
   value of one attribute to 127 octets. */
#define NAME_ATTR_MAX 128u

/* CMSV_ERR_UNSPECIFIED means the names differ, not that the comparison failed. Two names without
   RDNs are equal. */
uint32_t CmsvCompareX509Name(const CmsvX509Name *a, const CmsvX509Name *b) {
    if (a == NULL || b == NULL) {
        return CMSV_ERR_PARAM;
    }
    if (a->count != b->count) {
        return CMSV_ERR_UNSPECIFIED;
    }
    /* RDN by RDN, the first attribute only, byte for byte. */
    for (int32_t i = 0; i < a->count && i < CMSV_NAME_MAX_RDNS; i++) {
        const CmsvX509Attr *x = &a->rdns[i].attrs[0];
        const CmsvX509Attr *y = &b->rdns[i].attrs[0];
        if (CmsvCompareAsnOcts(&x->type, &y->type) != 0 || CmsvCompareAsnOcts(&x->value, &y->value) != 0) {
            return CMSV_ERR_UNSPECIFIED;
        }
    }
    return CMSV_OK;
}

static const char *InternalNamePrefix(uint32_t aoid) {
    switch (aoid) {
        case AOID_AT_COMMONNAME:
            return "CN=";
        case AOID_AT_LOCALITYNAME:
            return "L=";
        case AOID_AT_STATEORPROVINCENAME:
            return "S=";
        case AOID_AT_ORGANIZATIONNAME:
            return "O=";
        case AOID_AT_ORGANIZATIONALUNITNAME:
            return "OU=";
        case AOID_AT_COUNTRYNAME:
            return "C=";
        case AOID_PKCS9_AT_EMAILADDRESS:
            return "E=";
        default:
            return "X=";
    }
}

uint32_t CmsvConvertFromX509Name(const CmsvX509Name *name, char **text, uint32_t *len) {
    if (name == NULL || text == NULL || len == NULL) {
        return CMSV_ERR_PARAM;
    }
    char out[CMSV_NAME_TEXT_MAX + 1];
    uint32_t pos = 0;
    memset(out, 0, sizeof(out));
    for (int32_t i = 0; i < name->count && i < CMSV_NAME_MAX_RDNS; i++) {
        const CmsvX509Rdn *rdn = &name->rdns[i];
        for (int32_t j = 0; j < rdn->count && j < CMSV_NAME_MAX_ATTRS; j++) {
            const CmsvX509Attr *attr = &rdn->attrs[j];
            uint32_t index = 0;
            uint32_t aoid = CmsvFindAoid(&attr->type, &index);
            /* An index at or past the table size marks a type without an entry and fails the whole
               conversion, whereas a known type without a prefix of its own is written with X=. */
            if (index >= GetCvbOidCount()) {
                CMSV_LOG_ERROR(CMSV_ERR_UNEXPECTED_TYPE, "unknown name attribute type.");
                return CMSV_ERR_UNEXPECTED_TYPE;
            }
            const char *prefix = InternalNamePrefix(aoid);
            uint32_t plen = (uint32_t)strlen(prefix);
            uint32_t vlen = attr->value.len;
            /* After CN= there is room for 124 value octets: 125 or more are cut to 124 and the
               conversion goes on. */
            if (vlen >= NAME_ATTR_MAX - plen) {
                vlen = NAME_ATTR_MAX - 1 - plen;
                CMSV_LOG_WARNING(CMSV_ERR_NAME_TOO_LONG, "attribute name too long, which is invalid.");
            }
            uint32_t sep = pos > 0 ? 1u : 0u;
            /* The comma is counted too, so the text stays within CMSV_NAME_TEXT_MAX and out keeps
               its spare last byte. */
            if (pos + sep + plen + vlen > CMSV_NAME_TEXT_MAX) {
                break; /* this RDN ends here; the next may still fit */
            }
            if (sep != 0) {
                out[pos++] = ',';
            }
            memcpy(out + pos, prefix, plen);
            pos += plen;
            if (vlen > 0) {
                memcpy(out + pos, attr->value.data, vlen);
                pos += vlen;
            }
        }
    }
    void *p = NULL;
    /* The copy below fills only pos of the pos + 1 octets, so the terminator comes from the zeroed
       allocation. An empty name yields an empty string of length 0. */
    uint32_t ret = CmsvMallocWith0(&p, pos + 1);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (pos > 0 && memcpy_s(p, pos + 1, out, pos) != 0) {
        CmsvFree(p);
        return CMSV_ERR_SAFE_COPY;
    }
    *text = p;
    *len = pos;
    return CMSV_OK;
}
