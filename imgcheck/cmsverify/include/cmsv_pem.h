/*
 * PEM and DER inputs: Base64, certificate and CRL blocks, bundles, streams of
 * concatenated DER, and signatures. Every buffer that decoded records point
 * into is kept in the context until the context is freed.
 */
#ifndef CMSV_PEM_H
#define CMSV_PEM_H

#include <stdint.h>

#include "cmsv_ctx.h"
#include "cmsv_list.h"
#include "cmsv_pkcs7.h"
#include "cmsv_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Inputs of 37 bytes or less are refused by the certificate/CRL and
 * signature readers. */
#define CMSV_PEM_MIN_INPUT 38u
/* Undecodable bytes tolerated after a DER stream. */
#define CMSV_DER_MAX_TRAILING 32u

/* With a NULL output, or *outLen below what is needed, only stores the
 * decoded length in *outLen. */
uint32_t CmsvBase64Decode(const uint8_t *text, uint32_t len, uint8_t *out, uint32_t *outLen);
uint32_t InternalB64GetDecLen(const uint8_t *text, uint32_t len, uint32_t *decLen);
/* Sizes, allocates (CmsvFree) and decodes. */
uint32_t InternalBase64Decode(const uint8_t *text, uint32_t len, uint8_t **out, uint32_t *outLen);

uint32_t InternalPemDecodeCert(CmsvVrfCtx *ctx, const char *text, uint32_t len, CmsvX509Cert **cert);
uint32_t InternalPemDecodeCrl(CmsvVrfCtx *ctx, const char *text, uint32_t len, CmsvX509Crl **crl);
/* text is closed by a zero byte after len bytes. */
uint32_t InternalDecodePemCertCrl(CmsvVrfCtx *ctx, const char *text, uint32_t len, CmsvList *certList,
                                  CmsvList *crlList);
uint32_t CmsvDecodeStreamCertCrl(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvList *certList,
                                 CmsvList *crlList);
uint32_t CmsvDecodeCertCrl(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvList *certList,
                           CmsvList *crlList);
uint32_t CmsvDecodeAndCheckCrl(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvList *certList,
                               CmsvList *crlList);
uint32_t CmsvPemDecodeCms(CmsvVrfCtx *ctx, const char *text, uint32_t len, CmsvPkcs7Content **signedData);
uint32_t CmsvDecodeSignature(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len,
                             CmsvPkcs7Content **signedData);

#ifdef __cplusplus
}
#endif

#endif
