/*
 * CMS ContentInfo with SignedData, SignerInfo and the RFC 3161 TSTInfo. The
 * library allows one digest algorithm, one signer and five certificates and
 * five CRLs per SignedData. Values point into the decoded buffer.
 */
#ifndef CMSV_PKCS7_H
#define CMSV_PKCS7_H

#include <stdint.h>

#include "cmsv_asn1.h"
#include "cmsv_list.h"
#include "cmsv_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMSV_PKCS7_MAX_DIGEST_ALGS 1
#define CMSV_PKCS7_MAX_SIGNERS 1
#define CMSV_PKCS7_MAX_CERTS 5
#define CMSV_PKCS7_MAX_CRLS 5

/* The two signed attributes the library uses, each its first value. */
typedef struct {
    CmsvAsnOcts contentType;   /* OBJECT IDENTIFIER value */
    CmsvAsnOcts messageDigest; /* OCTET STRING value */
} CmsvSignedAttrs;

typedef struct {
    CmsvAsnOcts timeStampToken; /* a ContentInfo, whole encoding */
} CmsvUnsignedAttrs;

typedef struct {
    int32_t version;
    CmsvX509Name issuer; /* IssuerAndSerialNumber */
    CmsvAsnOcts serialNumber;
    CmsvAlgId digestAlgorithm;
    /* Whole [0] encoding of the signed attributes; its tag fields say SET,
     * the type the signature is computed over. len 0 when absent. */
    CmsvAsnOcts signedAttrsRaw;
    CmsvSignedAttrs signedAttrs;
    CmsvAlgId signatureAlgorithm;
    CmsvAsnOcts signature;
    CmsvUnsignedAttrs unsignedAttrs;
} CmsvPkcs7SignerInfo;

typedef struct {
    int32_t count;
    CmsvAlgId items[CMSV_PKCS7_MAX_DIGEST_ALGS];
} CmsvPkcs7DigestAlgs;

typedef struct {
    int32_t count;
    CmsvAsnOcts items[CMSV_PKCS7_MAX_CERTS];
} CmsvPkcs7RawList;

typedef struct {
    int32_t count;
    CmsvPkcs7SignerInfo items[CMSV_PKCS7_MAX_SIGNERS];
} CmsvPkcs7Signers;

typedef struct {
    CmsvAsnOcts eContentType;
    CmsvAsnOcts eContent; /* the OCTET STRING element inside [0]; len 0 when detached */
} CmsvPkcs7EncapContent;

typedef struct {
    int32_t version; /* 0 when the field is absent */
    CmsvPkcs7DigestAlgs digestAlgorithms;
    CmsvPkcs7EncapContent encapContentInfo;
    CmsvPkcs7RawList certificates; /* whole encodings */
    CmsvPkcs7RawList crls;         /* whole encodings */
    CmsvPkcs7Signers signerInfos;
} CmsvPkcs7SignedData;

typedef struct {
    CmsvAsnOcts contentType;
    CmsvPkcs7SignedData signedData;
    CmsvList certList; /* CmsvX509Cert records decoded from certificates */
    CmsvList crlList;  /* CmsvX509Crl records decoded from crls */
} CmsvPkcs7Content;

typedef struct {
    CmsvAlgId hashAlgorithm; /* messageImprint */
    CmsvAsnOcts hashedMessage;
    CmsvAsnOcts genTime;
} CmsvTimestampInfo;

uint32_t CmsvPkcs7DecodeSigned(const uint8_t *data, uint32_t len, CmsvPkcs7Content **signedData,
                               uint32_t *consumed);
void CmsvPkcs7FreeSigned(CmsvPkcs7Content *signedData);
uint32_t InternalCheckOIDAndVersion(const CmsvPkcs7Content *signedData);
uint32_t InternalCheckOID(const CmsvAsnOcts *contentType);
uint32_t InternalDecodeCert(const CmsvPkcs7RawList *certs, CmsvList *list);
uint32_t InternalDecodeCrl(const CmsvPkcs7RawList *crls, CmsvList *list);

#ifdef __cplusplus
}
#endif

#endif
