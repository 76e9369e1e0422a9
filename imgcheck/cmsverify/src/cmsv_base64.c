/* Base64 (RFC 4648 alphabet, '=' padding); line breaks are skipped. */
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_pem.h"

/* Decodes Base64 text in two passes: the first checks the layout and computes the output size, the
   second turns each group of four characters into up to three bytes. InternalBase64Decode wraps
   both, asking for the size, allocating that much and decoding into it. Both passes cut trailing
   white space with the same helper, so they agree on where the text ends. */
#define B64_INVALID 0xFFu
/* Both markers lie above 63, the largest digit value, and this is the lower one, so a single
   comparison with B64_PAD catches either. */
#define B64_PAD 0xFEu

static uint8_t InternalB64Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') {
        return (uint8_t)(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return (uint8_t)(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return (uint8_t)(c - '0' + 52);
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return c == '=' ? B64_PAD : B64_INVALID;
}

static int InternalIsTrailingSpace(uint8_t c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

/* Length without trailing white space. */
static uint32_t InternalB64TrimmedLen(const uint8_t *text, uint32_t len) {
    while (len > 0 && InternalIsTrailingSpace(text[len - 1])) {
        len--;
    }
    return len;
}

/* Each four characters stand for three bytes, less one per pad: TWFu gives 3 - 0 = 3 and TQ==
   gives 3 - 2 = 1. Most characters outside the alphabet are only counted here and are rejected
   later by the decoding loop. */
uint32_t InternalB64GetDecLen(const uint8_t *text, uint32_t len, uint32_t *decLen) {
    uint32_t end = InternalB64TrimmedLen(text, len);
    uint32_t count = 0;
    uint32_t pads = 0;
    for (uint32_t i = 0; i < end; i++) {
        uint8_t c = text[i];
        if (c == '\r' && i + 1 < end && text[i + 1] == '\n') {
            i++;
            continue;
        }
        if (c == '\n') {
            continue;
        }
        /* A pad may stand only in the last two positions of the trimmed text, so a line break
           between two pads is refused as well. */
        if (c == ' ' || c >= 0x80 || (c == '=' && i + 2 < end)) {
            return CMSV_ERR_BASE64;
        }
        count++;
        if (c == '=') {
            pads++;
        }
    }
    if (count % 4 != 0) {
        CMSV_LOG_ERROR(CMSV_ERR_BASE64, "base64 character count %u is not a multiple of 4.", count);
        return CMSV_ERR_BASE64;
    }
    *decLen = count / 4 * 3 - pads;
    return CMSV_OK;
}

/* Next character that is not a line break, or -1 at the end. */
static int InternalB64Next(const uint8_t *text, uint32_t end, uint32_t *pos) {
    while (*pos < end && (text[*pos] == '\r' || text[*pos] == '\n')) {
        (*pos)++;
    }
    if (*pos >= end) {
        return -1;
    }
    return text[(*pos)++];
}

uint32_t CmsvBase64Decode(const uint8_t *text, uint32_t len, uint8_t *out, uint32_t *outLen) {
    if (text == NULL || len == 0 || outLen == NULL) {
        return CMSV_ERR_PARAM;
    }
    uint32_t need = 0;
    uint32_t ret = InternalB64GetDecLen(text, len, &need);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* outLen carries the capacity in and the size out. A missing or short buffer is a size query
       that returns CMSV_OK with nothing written, so a caller passing a buffer must compare outLen
       with its capacity. */
    if (out == NULL || *outLen < need) {
        *outLen = need;
        return CMSV_OK;
    }
    uint32_t end = InternalB64TrimmedLen(text, len);
    uint32_t pos = 0;
    uint32_t produced = 0;
    int groups = 0;
    for (;;) {
        int c[4];
        /* Running out of text before a group is the normal end. Running out inside one marks the
           missing places as invalid, which fails the group below. */
        c[0] = InternalB64Next(text, end, &pos);
        if (c[0] < 0) {
            break;
        }
        uint8_t v[4];
        for (int k = 0; k < 4; k++) {
            if (k > 0) {
                c[k] = InternalB64Next(text, end, &pos);
            }
            v[k] = c[k] < 0 ? B64_INVALID : InternalB64Value((uint8_t)c[k]);
        }
        /* Padding only in the last two places, and "=x" is not allowed. */
        if (v[0] >= B64_PAD || v[1] >= B64_PAD || v[2] == B64_INVALID || v[3] == B64_INVALID ||
            (v[2] == B64_PAD && v[3] != B64_PAD)) {
            return CMSV_ERR_BASE64;
        }
        /* TWFu has the digits 19, 22, 5 and 46, which give 77, 97 and 110, the text Man. For a
           padded group the bytes built from the pad marker are meaningless, but n keeps them from
           being written. */
        uint8_t bytes[3] = {(uint8_t)((v[0] << 2) | (v[1] >> 4)),
                            (uint8_t)((v[1] << 4) | ((v[2] & 0x3Fu) >> 2)),
                            (uint8_t)((v[2] << 6) | (v[3] & 0x3Fu))};
        uint32_t n = v[2] == B64_PAD ? 1u : (v[3] == B64_PAD ? 2u : 3u);
        /* The buffer was checked to hold need bytes, so this bound keeps the writes inside it. */
        if (produced + n > need) {
            return CMSV_ERR_BASE64;
        }
        for (uint32_t k = 0; k < n; k++) {
            out[produced++] = bytes[k];
        }
        groups++;
        if (n < 3) {
            break; /* padding ends the data */
        }
    }
    if (groups == 0) {
        return CMSV_ERR_BASE64;
    }
    *outLen = produced;
    return CMSV_OK;
}

/* On success the caller owns the new buffer and releases it with CmsvFree; on failure the outputs
   stay untouched. Text that decodes to nothing is refused before any allocation. */
uint32_t InternalBase64Decode(const uint8_t *text, uint32_t len, uint8_t **out, uint32_t *outLen) {
    if (out == NULL || outLen == NULL) {
        return CMSV_ERR_PARAM;
    }
    uint32_t need = 0;
    uint32_t ret = CmsvBase64Decode(text, len, NULL, &need);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (need == 0) {
        return CMSV_ERR_PEM;
    }
    void *buf = NULL;
    ret = CmsvMalloc(&buf, need);
    if (ret != CMSV_OK) {
        return ret;
    }
    uint32_t got = need;
    ret = CmsvBase64Decode(text, len, buf, &got);
    if (ret != CMSV_OK) {
        CmsvFree(buf);
        return ret;
    }
    *out = buf;
    *outLen = got;
    return CMSV_OK;
}
