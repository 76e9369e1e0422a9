/*
 * Digests and RSA signature verification for the verification library: the
 * only place that calls into libcrypto. Failures are written to the
 * operation log as MAJOR lines.
 */
#ifndef CMSV_CRYPTO_H
#define CMSV_CRYPTO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CMSV_MAX_DIGEST_LEN 64u
#define CMSV_MAX_KEY_OCTETS 512u
#define CMSV_CRYPTO_CTX_MARK 24u

/* Big-endian RSA key component. */
typedef struct {
    uint32_t len;
    uint8_t data[CMSV_MAX_KEY_OCTETS];
} CmsvKeyPart;

/* Everything needed to check one RSA signature. Identifiers are AOID values
 * (SHA-256 43, SHA-384 44, SHA-512 45, RSA 53, RSASSA-PSS 62). */
typedef struct {
    CmsvKeyPart modulus;
    CmsvKeyPart exponent;
    uint32_t hashAoid;
    uint32_t keyAoid;
    uint32_t mgf1HashAoid;
    int32_t saltLen;
    int32_t trailerField;
} CmsvVerifyInfo;

typedef struct CmsvMdCtx CmsvMdCtx;
typedef struct CmsvCryptoVerifyCtx CmsvCryptoVerifyCtx;

uint32_t CmsvMdCreateCtx(CmsvMdCtx **ctx);
uint32_t CmsvMdInit(CmsvMdCtx *ctx, uint32_t hashAoid);
uint32_t CmsvMdUpdate(CmsvMdCtx *ctx, const uint8_t *data, uint32_t len);
/* Writes the digest to out (capacity bytes available) and its length to
 * outLen; a capacity below the digest size gives 0x88000002. */
uint32_t CmsvMdFinal(CmsvMdCtx *ctx, uint8_t *out, uint32_t *outLen, uint32_t capacity);
void CmsvMdDestoryCtx(CmsvMdCtx *ctx);

uint32_t CmsvCryptoVerifyCreateCtx(CmsvCryptoVerifyCtx **ctx);
uint32_t CmsvCryptoVerifyInit(CmsvCryptoVerifyCtx *ctx, const CmsvVerifyInfo *info);
uint32_t CmsvCryptoVerifyUpdate(CmsvCryptoVerifyCtx *ctx, const uint8_t *data, uint32_t len);
/* *result is 1 when the signature verifies, else 0; a bad signature is not
 * an error code. */
uint32_t CmsvCryptoVerifyFinal(CmsvCryptoVerifyCtx *ctx, const uint8_t *sig, uint32_t sigLen,
                               uint32_t *result);
void CmsvCryptoVerifyDestroyCtx(CmsvCryptoVerifyCtx *ctx);

void cvb_openssl_uninit(void);

#ifdef __cplusplus
}
#endif

#endif
