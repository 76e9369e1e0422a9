/* The DER read cursor and identifier/length octets. */
#include "cmsv_asn1.h"
#include "cmsv_errors.h"
#include "cmsv_log.h"

/* Provides a bounds-checked cursor over a borrowed byte range and, on top of it, decodes the
   identifier octet and the length octets that open a DER element. InternalDecTag and then
   InternalDecLen advance the same cursor in that order. Neither rewinds when it fails, so a caller
   that wants the old position back has to save pos first. */
uint32_t CmsvBufInit(CmsvBuf *buf, const uint8_t *data, int32_t size) {
    if (buf == NULL || data == NULL || size <= 0) {
        return CMSV_ERR_PARAM;
    }
    buf->data = data;
    buf->size = size;
    buf->pos = 0;
    return CMSV_OK;
}

uint32_t CmsvBufGet(CmsvBuf *buf, uint8_t *byte) {
    if (buf == NULL || byte == NULL) {
        return CMSV_ERR_PARAM;
    }
    if (buf->size <= 0 || buf->pos >= (uint32_t)buf->size) {
        return CMSV_ERR_BUF_OVERREAD;
    }
    *byte = buf->data[buf->pos++];
    return CMSV_OK;
}

uint32_t CmsvBufSeek(CmsvBuf *buf, int32_t offset, int32_t whence) {
    if (buf == NULL) {
        return CMSV_ERR_PARAM;
    }
    if (whence != 1) {
        return CMSV_ERR_UNSPECIFIED;
    }
    /* The sum is formed in 64 bits, so moving back by more than pos gives a negative target
       instead of wrapping. A target equal to size is accepted and means end of input. */
    int64_t target = (int64_t)buf->pos + offset;
    if (target < 0 || target > buf->size) {
        return CMSV_ERR_UNSPECIFIED;
    }
    buf->pos = (uint32_t)target;
    return CMSV_OK;
}

uint32_t InternalDecTag(CmsvBuf *buf, uint8_t *cls, uint8_t *constructed, uint8_t *tag) {
    uint8_t id = 0;
    uint32_t ret = CmsvBufGet(buf, &id);
    if (ret != CMSV_OK) {
        return ret;
    }
    if ((id & 0x1Fu) == 0x1Fu) {
        /* Multi-byte tag numbers appear in none of the decoded structures. */
        return CMSV_ERR_ASN1_TAG;
    }
    *cls = (uint8_t)(id >> 6);
    *constructed = (uint8_t)((id >> 5) & 1u);
    *tag = (uint8_t)(id & 0x1Fu);
    return CMSV_OK;
}

uint32_t InternalDecLen(CmsvBuf *buf, uint32_t *len) {
    uint8_t first = 0;
    uint32_t ret = CmsvBufGet(buf, &first);
    if (ret != CMSV_OK) {
        return ret;
    }
    uint32_t value = first;
    /* A first octet below 0x80 is the length itself; otherwise its low seven bits count the octets
       that follow, so 82 01 0A gives 1 * 256 + 10 = 266. More than four would not fit in value. */
    if (first >= 0x80u) {
        uint32_t count = first & 0x7Fu;
        if (count == 0 || count > 4) {
            CMSV_LOG_WARNING(CMSV_ERR_ASN1_LENGTH, "indefinit length not supported.");
            return CMSV_ERR_ASN1_LENGTH;
        }
        value = 0;
        for (uint32_t i = 0; i < count; i++) {
            uint8_t b = 0;
            ret = CmsvBufGet(buf, &b);
            if (ret != CMSV_OK) {
                return ret;
            }
            value = (value << 8) | b;
        }
    }
    /* Unsigned and subtracted, so a huge length cannot wrap past the end. */
    if (value > (uint32_t)buf->size - buf->pos) {
        CMSV_LOG_ERROR(CMSV_ERR_ASN1_LENGTH, "overflow length.");
        return CMSV_ERR_ASN1_LENGTH;
    }
    *len = value;
    return CMSV_OK;
}
