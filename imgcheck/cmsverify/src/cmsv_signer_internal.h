/* Signer verification shared by detached signatures, time-stamp tokens and
 * vouchers. */
#ifndef CMSV_SIGNER_INTERNAL_H
#define CMSV_SIGNER_INTERNAL_H

#include <stdint.h>

#include "cmsv_crypto.h"
#include "cmsv_ctx.h"
#include "cmsv_pkcs7.h"
#include "cmsv_verify_process.h"
#include "cmsv_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Purposes of InternalVerifySignerInfo. */
#define CMSV_PURPOSE_TIMESTAMP 0u
#define CMSV_PURPOSE_VOUCHER 1u

/* Certificates (roots skipped) and CRLs that a SignedData carries. */
uint32_t InternalAddSignedDataCertsCrls(CmsvVrfCtx *ctx, const CmsvPkcs7Content *signedData);
/* Whether the signer's digest algorithm is one of the SignedData's. */
int InternalDigestAlgListed(const CmsvPkcs7SignedData *signedData, const CmsvPkcs7SignerInfo *signer);
uint32_t InternalVerifyIssuerCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert, uint32_t requiredExku);
uint32_t InternalInitVerifyInfo(const CmsvPkcs7SignerInfo *signer, const CmsvX509Cert *cert,
                                CmsvVerifyInfo *info);
uint32_t CmsvPkcs7DetachedSignatureVerify(const CmsvPkcs7SignerInfo *signer, const CmsvX509Cert *cert,
                                          uint32_t *result);
uint32_t InternalHashContent(const uint8_t *data, uint32_t len, uint32_t hashAoid, uint8_t *digest,
                             uint32_t *digestLen, uint32_t capacity);
uint32_t InternalVerifyAttributeSign(const CmsvPkcs7SignerInfo *signer, const CmsvX509Cert *cert,
                                     const CmsvAsnOcts *content, uint32_t purpose);
uint32_t InternalCheckContrnType(const CmsvPkcs7SignedData *signedData, const CmsvPkcs7SignerInfo *signer);
uint32_t InternalVerifySignerInfo(CmsvVrfCtx *ctx, const CmsvPkcs7Content *signedData,
                                  const CmsvPkcs7SignerInfo *signer, const CmsvAsnOcts *content,
                                  uint32_t purpose);
uint32_t InternalVerifyTimeStamp(CmsvVrfCtx *ctx, const CmsvPkcs7SignerInfo *signer);
uint32_t InternalVerifyTstInfo(CmsvVrfCtx *ctx, const CmsvAsnOcts *tstInfo, const CmsvPkcs7SignerInfo *signer,
                               const CmsvPkcs7Content *timeStamp);
uint32_t InternalAddSignerInfoToVerifyProcess(CmsvVrfCtx *ctx, const CmsvPkcs7SignerInfo *signer);
uint32_t InternalCreateVerifyHandle(CmsvVrfCtx *ctx, const CmsvPkcs7SignerInfo *signer,
                                    const CmsvX509Cert *cert);
uint32_t InternalVerifyCms(CmsvVrfCtx *ctx, const CmsvPkcs7Content *signedData);
/* After a quick verification: keeps only the roots and drops the CRLs that a
 * signature brought (every CRL with allCrls). */
uint32_t InternalResetAfterQuick(CmsvVrfCtx *ctx, int allCrls, const char *certMessage,
                                 const char *crlMessage);
uint32_t InternalVerifyVoucherSignature(CmsvVrfCtx *ctx, const CmsvPkcs7Content *signedData,
                                        CmsvVoucherContent **content);
uint32_t InternalObtainVoucherContent(const CmsvAsnOcts *contentType, const CmsvAsnOcts *content,
                                      CmsvVoucherContent **out);
/* The value of a whole OCTET STRING element. */
uint32_t InternalOctetStringValue(const CmsvAsnOcts *element, CmsvAsnOcts *value);

#ifdef __cplusplus
}
#endif

#endif
