/*
 * Exported functions of the verification library. Every function returns 0
 * or a code of cmsv_errors.h unless stated otherwise. The library is
 * single-threaded: one context must not be used from two threads at once.
 *
 * Detached verification: CmsvVerifyCreateCtx, CmsvVerifyAddCert (trusted
 * root), CmsvVerifyAddCrl, CmsvVerifyDetachSignatureBegin, any number of
 * CmsvVerifyDetachSignatureUpdate, CmsvVerifyDetachSignatureFinal (valid only
 * when it returns 0 and the result is 1), CmsvVrfCtxFree.
 * CRL work: CmsvVerifyCreateCtx, CmsvVerifyAddCert (root), CmsvDecodeCrl,
 * CmsvCrlCompare, CmsvCrlFree, CmsvVrfCtxFree.
 */
#ifndef CMSV_API_H
#define CMSV_API_H

#include <stdint.h>

#include "cmsv_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMSV_VERSION_TEXT "Signature Verify CMS Library 21.0.1"

/* Size that the creation parameter record must declare. */
#define CMSV_CTX_PARAM_SIZE 72u

/* Items of every list: certificates and CRLs of the store, decoded buffers,
 * queued processes, CRLs per bundle. */
#define CMSV_LIST_CAPACITY 16

/* Signature usage types: 1 code signing, 2 release signing. */
#define CMSV_USAGE_CODE_SIGNING 1u
#define CMSV_USAGE_RELEASE_SIGNING 2u

typedef struct CmsvVrfCtx CmsvVrfCtx;

/* Creation parameters: only the size is read, and it must be 72. */
typedef struct {
    uint64_t size;
    uint8_t reserved[64];
} CmsvVrfCtxParam;

typedef struct CmsvCrlInfo CmsvCrlInfo;

/* CRL information of one decoded CRL set, handed out by CmsvDecodeCrl and
 * freed with CmsvCrlFree. */
typedef struct {
    int32_t count;
    CmsvCrlInfo *info[CMSV_LIST_CAPACITY];
} CmsvCrlVector;

/* Content of a verified voucher; both buffers are owned copies. Freed with
 * CmsvDestoryVoucherContent. */
typedef struct {
    uint8_t *contentType;
    uint32_t contentTypeLen;
    uint8_t *content;
    uint32_t contentLen;
} CmsvVoucherContent;

const char *CmsvGetVersion(void);

uint32_t CmsvVerifyCreateCtx(CmsvVrfCtx **ctx, const CmsvVrfCtxParam *param);
uint32_t CmsvVrfCtxFree(CmsvVrfCtx *ctx);
uint32_t CmsvSetSignatureUsageType(CmsvVrfCtx *ctx, uint32_t type);

uint32_t CmsvVerifyAddCert(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len);
uint32_t CmsvVerifyAddCertFile(CmsvVrfCtx *ctx, const char *path);
uint32_t CmsvVerifyAddCrl(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len);
uint32_t CmsvVerifyAddCrlFile(CmsvVrfCtx *ctx, const char *path);
uint32_t CmsvResetCert(CmsvVrfCtx *ctx, uint32_t mode);
uint32_t CmsvResetCrl(CmsvVrfCtx *ctx);

uint32_t CmsvVerifyDetachSignatureBegin(CmsvVrfCtx *ctx, const uint8_t *sig, uint32_t len);
uint32_t CmsvVerifyDetachSignatureUpdate(CmsvVrfCtx *ctx, const uint8_t *data, uint32_t len);
uint32_t CmsvVerifyDetachSignatureFinal(CmsvVrfCtx *ctx, uint32_t *result);
uint32_t CmsvVerifyDetachSignatureQuick(CmsvVrfCtx *ctx, const char *contentPath, const char *sigPath,
                                        uint32_t *result);

uint32_t CmsvVerifyVoucherSignatureQuick(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len,
                                         CmsvVoucherContent **content);
uint32_t CmsvVerifyVoucherSignatureQuickFile(CmsvVrfCtx *ctx, const char *path, CmsvVoucherContent **content);
uint32_t CmsvDestoryVoucherContent(CmsvVoucherContent *content);

uint32_t CmsvDecodeCrl(CmsvVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvCrlVector **vector);
uint32_t CmsvDecodeCrlFile(CmsvVrfCtx *ctx, const char *path, CmsvCrlVector **vector);
uint32_t CmsvCrlCompare(CmsvVrfCtx *ctx, const CmsvCrlVector *vector1, const CmsvCrlVector *vector2,
                        uint32_t *result);
uint32_t CmsvCrlFree(CmsvVrfCtx *ctx, CmsvCrlVector *vector);

#ifdef __cplusplus
}
#endif

#endif
