/*
 * Decoded X.509 certificates and CRLs, names, RSA keys and the signature
 * checks of certificates and CRLs. Decoded values point into the buffer that
 * was decoded; records are reference-counted.
 */
#ifndef CMSV_X509_H
#define CMSV_X509_H

#include <stdint.h>

#include "cmsv_asn1.h"
#include "cmsv_crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMSV_NAME_MAX_RDNS 10
#define CMSV_NAME_MAX_ATTRS 10
#define CMSV_NAME_TEXT_MAX 255u
#define CMSV_CRL_MAX_REVOKED 20

/* Key-usage bits of the first content octet. */
#define CMSV_KU_DIGITAL_SIGNATURE 0x80u
#define CMSV_KU_KEY_CERT_SIGN 0x04u
#define CMSV_KU_CRL_SIGN 0x02u

typedef struct {
    CmsvAsnOcts type;
    CmsvAsnOcts value;
} CmsvX509Attr;

typedef struct {
    int32_t count;
    CmsvX509Attr attrs[CMSV_NAME_MAX_ATTRS];
} CmsvX509Rdn;

typedef struct {
    int32_t count;
    CmsvX509Rdn rdns[CMSV_NAME_MAX_RDNS];
} CmsvX509Name;

/* A hash AlgorithmIdentifier without the PSS details. */
typedef struct {
    CmsvAsnOcts algorithm;
    CmsvAsnOcts parameters;
} CmsvHashAlgId;

typedef struct {
    CmsvAsnOcts algorithm;
    CmsvHashAlgId hash;
} CmsvMaskGenAlgId;

/* RSASSA-PSS-params; absent fields stay zero. */
typedef struct {
    CmsvHashAlgId hashAlgorithm;       /* [0] */
    CmsvMaskGenAlgId maskGenAlgorithm; /* [1] */
    int32_t saltLength;                /* [2] */
    int32_t trailerField;              /* [3] */
} CmsvPssParams;

typedef struct {
    CmsvAsnOcts algorithm;
    CmsvAsnOcts parameters; /* whole encoding, when present */
    CmsvPssParams pss;      /* when the parameters are RSASSA-PSS-params */
    CmsvAsnOcts trailing;   /* parameters of any other form */
} CmsvAlgId;

typedef struct {
    CmsvAsnOcts modulus;
    CmsvAsnOcts exponent;
} CmsvRsaPublicKey;

typedef struct {
    int32_t cA;
} CmsvX509BasicConstraints;

typedef struct {
    CmsvX509BasicConstraints basic;
    CmsvAsnBitsInt keyUsage;
    uint32_t exku;
} CmsvX509CertExtensions;

typedef struct {
    CmsvAsnOcts serialNumber;
    CmsvX509Name issuer;
    CmsvAsnOcts notBefore;
    CmsvAsnOcts notAfter;
    CmsvX509Name subject;
    CmsvAlgId keyAlgorithm;
    CmsvRsaPublicKey publicKey;
    CmsvX509CertExtensions extensions;
} CmsvX509TbsCert;

typedef struct CmsvX509Cert {
    CmsvAsnOcts tbsRaw; /* the signed bytes: first field of every signed record */
    CmsvX509TbsCert tbs;
    CmsvAlgId signatureAlgorithm;
    CmsvAsnOcts signatureValue;
    struct CmsvX509Cert *issuer; /* set by the first successful check */
    const uint8_t *raw;
    uint32_t rawLen;
    int32_t refCount;
} CmsvX509Cert;

typedef struct {
    CmsvAsnOcts distributionPoint;      /* [0] */
    int32_t onlyContainsUserCerts;      /* [1] */
    int32_t onlyContainsCACerts;        /* [2] */
    CmsvAsnOcts onlySomeReasons;        /* [3] */
    int32_t indirectCRL;                /* [4] */
    int32_t onlyContainsAttributeCerts; /* [5] */
} CmsvX509IssuingDistPoint;

typedef struct {
    CmsvAsnOcts serialNumber;
    CmsvAsnOcts revocationDate;
    int32_t reasonCode; /* 0 when absent */
} CmsvX509RevokedEntry;

typedef struct {
    int32_t count;
    CmsvX509RevokedEntry entries[CMSV_CRL_MAX_REVOKED];
} CmsvX509RevokedList;

typedef struct {
    CmsvX509IssuingDistPoint idp;
    int32_t crlNumber;
} CmsvX509CrlExtensions;

typedef struct {
    int32_t version;
    CmsvX509Name issuer;
    CmsvAsnOcts thisUpdate;
    CmsvAsnOcts nextUpdate;
    CmsvX509RevokedList revoked;
    CmsvX509CrlExtensions extensions;
} CmsvX509TbsCrl;

typedef struct CmsvX509Crl {
    CmsvAsnOcts tbsRaw;
    CmsvX509TbsCrl tbs;
    CmsvAlgId signatureAlgorithm;
    CmsvAsnOcts signatureValue;
    const uint8_t *raw;
    uint32_t rawLen;
    int32_t refCount;
} CmsvX509Crl;

/* Descriptors shared with the SignedData templates. */
extern const CmsvAsnTemplate g_cmsvX509Name;
extern const CmsvAsnTemplate g_cmsvAlgId;

uint32_t CmsvX509DecodeCert(const uint8_t *data, uint32_t len, CmsvX509Cert **cert, uint32_t *consumed);
uint32_t CmsvX509DecodeCrl(const uint8_t *data, uint32_t len, CmsvX509Crl **crl, uint32_t *consumed);
void CmsvX509FreeCert(CmsvX509Cert *cert);
void CmsvX509FreeCrl(CmsvX509Crl *crl);
/* Raise the reference count of a record that is shared (e.g. by the store). */
void CmsvX509RefCert(CmsvX509Cert *cert);
void CmsvX509RefCrl(CmsvX509Crl *crl);
/* List-freeing adapters for CmsvListFree. */
void CmsvX509FreeCertItem(void *cert);
void CmsvX509FreeCrlItem(void *crl);

/* Certificates and CRLs handled alike by the readers of PEM, DER streams and
 * SignedData: decode into a new record, release a record. */
typedef struct {
    uint32_t (*decode)(const uint8_t *data, uint32_t len, void **record, uint32_t *consumed);
    void (*release)(void *record);
} CmsvX509Kind;
extern const CmsvX509Kind g_cmsvX509CertKind;
extern const CmsvX509Kind g_cmsvX509CrlKind;

/* Whether the first content octet of keyUsage holds mask (0 when absent). */
int CmsvX509HasKeyUsage(const CmsvX509Cert *cert, uint32_t mask);

/* 0 when equal, 0xFFFFFFFF otherwise; NULL gives 0x88100001. */
uint32_t CmsvCompareX509Name(const CmsvX509Name *a, const CmsvX509Name *b);
/* "C=..,O=..,CN=.." of at most 255 characters, allocated for the caller. */
uint32_t CmsvConvertFromX509Name(const CmsvX509Name *name, char **text, uint32_t *len);

uint32_t CmsvX509IsSelfSigned(CmsvX509Cert *cert, uint32_t *selfSigned);
uint32_t CmsvX509ExtractPublicKey(const CmsvX509Cert *cert, CmsvKeyPart *exponent, CmsvKeyPart *modulus);
uint32_t CmsvVerifyInfoInit(uint32_t keyAoid, const CmsvAlgId *sigAlg, CmsvVerifyInfo *info);
uint32_t InternalGetBigIntFromOcts(CmsvKeyPart *out, const CmsvAsnOcts *value);
uint32_t InternalGetCertVerifyInfo(const CmsvRsaPublicKey *key, const CmsvAlgId *sigAlg, CmsvKeyPart *modulus,
                                   CmsvKeyPart *exponent, CmsvVerifyInfo *info);
/* signedRecord starts with the CmsvAsnOcts of its raw to-be-signed bytes
 * (a CmsvX509Cert or CmsvX509Crl). */
uint32_t CmsvX509PubKeyVerify(const void *signedRecord, const CmsvAsnOcts *signature,
                              const CmsvRsaPublicKey *key, const CmsvAlgId *sigAlg, uint32_t *result);
uint32_t CmsvCryptoVerifyQuick(const void *signedRecord, const CmsvAsnOcts *signature,
                               const CmsvVerifyInfo *info, uint32_t *result);
uint32_t CmsvCheckAlgoPara(const CmsvAlgId *keyAlg, const CmsvAlgId *sigAlg);

#ifdef __cplusplus
}
#endif

#endif
