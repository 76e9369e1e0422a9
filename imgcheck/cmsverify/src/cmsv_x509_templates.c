/* Templates of certificates, CRLs, names and algorithm identifiers. */
#include <stddef.h>

#include "cmsv_asn1_internal.h"
#include "cmsv_oid.h"
#include "cmsv_x509.h"

/* Describes the DER layout of certificates and CRLs as constant tables that drive the ASN.1
   decoder. A field row can tie an element template to a member of a record struct, and a template
   groups rows with a decode function, a tag and the record size. Small templates are nested into
   larger ones, ending in g_cert and g_crl, which getters at the end hand to the decoding
   functions. Rows of a sequence must stand in encoding order, and a template must be defined above
   the rows that refer to it. */
#define U CMSV_ASN_CLASS_UNIVERSAL

/* AlgorithmIdentifier, with RSASSA-PSS-params attempted on every one. */
static const CmsvAsnField g_hashAlgFields[] = {
    CMSV_F(g_cmsvAsnOid, 0, CmsvHashAlgId, algorithm),
    CMSV_F(g_cmsvAsnAny, CMSV_ASN_OPTIONAL, CmsvHashAlgId, parameters),
};
static const CmsvAsnTemplate g_hashAlgId = CMSV_SEQ(g_hashAlgFields, CmsvHashAlgId);

/* The parameters of the mask generation function are themselves a hash identifier, so hash reuses
   g_hashAlgId; the verifier reads the MGF1 digest from hash.algorithm. */
static const CmsvAsnField g_maskGenFields[] = {
    CMSV_F(g_cmsvAsnOid, 0, CmsvMaskGenAlgId, algorithm),
    CMSV_F(g_hashAlgId, CMSV_ASN_OPTIONAL, CmsvMaskGenAlgId, hash),
};
static const CmsvAsnTemplate g_maskGenAlgId = CMSV_SEQ(g_maskGenFields, CmsvMaskGenAlgId);

/* Explicit context tags 0 to 3 tell the members apart, so one can be missing without shifting the
   others. The verifier reads a zero saltLength as 20 and a zero trailerField as 1. */
static const CmsvAsnField g_pssFields[] = {
    CMSV_F_EXPLICIT(g_hashAlgId, 0, CMSV_ASN_OPTIONAL, CmsvPssParams, hashAlgorithm),
    CMSV_F_EXPLICIT(g_maskGenAlgId, 1, CMSV_ASN_OPTIONAL, CmsvPssParams, maskGenAlgorithm),
    CMSV_F_EXPLICIT(g_cmsvAsnIntValue, 2, CMSV_ASN_OPTIONAL, CmsvPssParams, saltLength),
    CMSV_F_EXPLICIT(g_cmsvAsnIntValue, 3, CMSV_ASN_OPTIONAL, CmsvPssParams, trailerField),
};
static const CmsvAsnTemplate g_pssParams = CMSV_SEQ(g_pssFields, CmsvPssParams);

/* The parameters are looked at twice: the lookahead row captures them without moving on, then
   g_pssParams is tried on the same octets. What does not decode that way, such as the NULL of a
   plain RSA identifier, lands in trailing. InternalPssParams tests trailing.data for this, so
   trailing must stay after pss. */
static const CmsvAsnField g_algIdFields[] = {
    CMSV_F(g_cmsvAsnOid, 0, CmsvAlgId, algorithm),
    CMSV_F(g_cmsvAsnAny, CMSV_ASN_OPTIONAL | CMSV_ASN_LOOKAHEAD | CMSV_ASN_CAPTURE, CmsvAlgId, parameters),
    CMSV_F(g_pssParams, CMSV_ASN_OPTIONAL, CmsvAlgId, pss),
    CMSV_F(g_cmsvAsnAny, CMSV_ASN_OPTIONAL, CmsvAlgId, trailing),
};
const CmsvAsnTemplate g_cmsvAlgId = CMSV_SEQ(g_algIdFields, CmsvAlgId);

/* Name: SEQUENCE OF RDN, RDN: SET OF AttributeTypeAndValue. */
static const CmsvAsnField g_attrFields[] = {
    CMSV_F(g_cmsvAsnOid, 0, CmsvX509Attr, type),
    CMSV_F(g_cmsvAsnAny, 0, CmsvX509Attr, value),
};
static const CmsvAsnTemplate g_attr = CMSV_SEQ(g_attrFields, CmsvX509Attr);
static const CmsvAsnField g_rdnFields[] = {
    CMSV_F_ELEMENTS(g_attr, 0, CmsvX509Rdn, attrs, CMSV_NAME_MAX_ATTRS),
};
/* Written out rather than built with CMSV_SEQ because an RDN is a SET of repeated elements:
   CmsvDecodeSetof applies the single row to each of them. */
static const CmsvAsnTemplate g_rdn = {g_rdnFields,        1, CmsvDecodeSetof, U, 1, CMSV_ASN_TAG_SET,
                                      sizeof(CmsvX509Rdn)};
static const CmsvAsnField g_nameFields[] = {
    CMSV_F_ELEMENTS(g_rdn, 0, CmsvX509Name, rdns, CMSV_NAME_MAX_RDNS),
};
/* Repeats one element type like g_rdn and so shares its decode function, but carries the SEQUENCE
   tag. */
const CmsvAsnTemplate g_cmsvX509Name = {g_nameFields,        1, CmsvDecodeSetof, U, 1, CMSV_ASN_TAG_SEQUENCE,
                                        sizeof(CmsvX509Name)};

/* subjectPublicKeyInfo: the RSAPublicKey inside the BIT STRING. */
static const CmsvAsnField g_rsaKeyFields[] = {
    CMSV_F(g_cmsvAsnInteger, 0, CmsvRsaPublicKey, modulus),
    CMSV_F(g_cmsvAsnInteger, 0, CmsvRsaPublicKey, exponent),
};
static const CmsvAsnTemplate g_rsaKey = CMSV_SEQ(g_rsaKeyFields, CmsvRsaPublicKey);
/* The BIT STRING holds DER itself, so the key is decoded in place; offset 0 makes it fill the same
   CmsvRsaPublicKey record. */
static const CmsvAsnField g_keyBitsFields[] = {
    CMSV_F_AT(g_rsaKey, 0, 0),
};
static const CmsvAsnTemplate g_keyBits = {
    g_keyBitsFields, 1, CmsvDecodeSeq, U, 0, CMSV_ASN_TAG_BIT_STRING, sizeof(CmsvRsaPublicKey)};
/* Validity and subjectPublicKeyInfo fill members of the TBSCertificate record. */
static const CmsvAsnField g_spkiFields[] = {
    CMSV_F(g_cmsvAlgId, 0, CmsvX509TbsCert, keyAlgorithm),
    CMSV_F(g_keyBits, 0, CmsvX509TbsCert, publicKey),
};
/* The row offsets count from the start of CmsvX509TbsCert, so g_tbsCertFields must place this
   template at offset 0, or the key would land in the wrong members. The same holds for g_validity. */
static const CmsvAsnTemplate g_spki = CMSV_SEQ(g_spkiFields, CmsvX509TbsCert);
static const CmsvAsnField g_validityFields[] = {
    CMSV_F(g_cmsvAsnTime, 0, CmsvX509TbsCert, notBefore),
    CMSV_F(g_cmsvAsnTime, 0, CmsvX509TbsCert, notAfter),
};
static const CmsvAsnTemplate g_validity = CMSV_SEQ(g_validityFields, CmsvX509TbsCert);

static const CmsvAsnField g_basicConstraintsFields[] = {
    CMSV_F(g_cmsvAsnBoolean, CMSV_ASN_DEFAULT, CmsvX509BasicConstraints, cA),
    CMSV_F_SKIP(g_cmsvAsnIntValue, CMSV_ASN_OPTIONAL),
};
static const CmsvAsnTemplate g_basicConstraints =
    CMSV_SEQ(g_basicConstraintsFields, CmsvX509BasicConstraints);

/* Certificate extensions: the three the library uses; others are ignored. */
static const CmsvAsnField g_certExtFields[] = {
    CMSV_F_MAP(g_basicConstraints, AOID_CE_BASICCONSTRAINTS, 0, CmsvX509CertExtensions, basic),
    CMSV_F_MAP(g_cmsvAsnKeyUsage, AOID_CE_KEYUSAGE, 0, CmsvX509CertExtensions, keyUsage),
    CMSV_F_MAP(g_cmsvAsnExtKeyUsage, AOID_CE_EXTKEYUSAGE, 0, CmsvX509CertExtensions, exku),
};
/* CmsvDecodeMap picks a row by the extension's identifier instead of its position. Supporting
   another extension takes a new row and a member in CmsvX509CertExtensions; CMSV_COUNT follows by
   itself. */
static const CmsvAsnTemplate g_certExtensions = {
    g_certExtFields,       CMSV_COUNT(g_certExtFields),   CmsvDecodeMap, U, 1,
    CMSV_ASN_TAG_SEQUENCE, sizeof(CmsvX509CertExtensions)};

/* Skip rows keep the position in the sequence but have no destination member. Only the two unique
   identifiers and the extensions are marked optional. */
static const CmsvAsnField g_tbsCertFields[] = {
    {&g_cmsvAsnIntValue, 0, CMSV_ASN_TAGGING_EXPLICIT, CMSV_ASN_SKIP, 0, 0, 0},
    CMSV_F(g_cmsvAsnInteger, 0, CmsvX509TbsCert, serialNumber),
    CMSV_F_SKIP(g_cmsvAlgId, 0),
    CMSV_F(g_cmsvX509Name, 0, CmsvX509TbsCert, issuer),
    CMSV_F_AT(g_validity, 0, 0),
    CMSV_F(g_cmsvX509Name, 0, CmsvX509TbsCert, subject),
    CMSV_F_AT(g_spki, 0, 0),
    {&g_cmsvAsnAny, 1, CMSV_ASN_TAGGING_IMPLICIT, CMSV_ASN_OPTIONAL | CMSV_ASN_SKIP, 0, 0, 0},
    {&g_cmsvAsnAny, 2, CMSV_ASN_TAGGING_IMPLICIT, CMSV_ASN_OPTIONAL | CMSV_ASN_SKIP, 0, 0, 0},
    CMSV_F_EXPLICIT(g_certExtensions, 3, CMSV_ASN_OPTIONAL, CmsvX509TbsCert, extensions),
};
static const CmsvAsnTemplate g_tbsCert = CMSV_SEQ(g_tbsCertFields, CmsvX509TbsCert);

/* tbsRaw captures the encoded TBSCertificate before g_tbsCert decodes the same octets, since the
   signature covers the encoding and not the decoded values. CmsvCryptoVerifyQuick reads the start
   of the record as this member, so tbsRaw must stay first in CmsvX509Cert. */
static const CmsvAsnField g_certFields[] = {
    CMSV_F(g_cmsvAsnAny, CMSV_ASN_LOOKAHEAD | CMSV_ASN_CAPTURE, CmsvX509Cert, tbsRaw),
    CMSV_F(g_tbsCert, 0, CmsvX509Cert, tbs),
    CMSV_F(g_cmsvAlgId, 0, CmsvX509Cert, signatureAlgorithm),
    CMSV_F(g_cmsvAsnBitString, 0, CmsvX509Cert, signatureValue),
};
static const CmsvAsnTemplate g_cert = CMSV_SEQ(g_certFields, CmsvX509Cert);

/* CRLs. */
static const CmsvAsnField g_idpFields[] = {
    CMSV_F_IMPLICIT(g_cmsvAsnAny, 0, CMSV_ASN_OPTIONAL, CmsvX509IssuingDistPoint, distributionPoint),
    CMSV_F_IMPLICIT(g_cmsvAsnBoolean, 1, CMSV_ASN_OPTIONAL, CmsvX509IssuingDistPoint, onlyContainsUserCerts),
    CMSV_F_IMPLICIT(g_cmsvAsnBoolean, 2, CMSV_ASN_OPTIONAL, CmsvX509IssuingDistPoint, onlyContainsCACerts),
    CMSV_F_IMPLICIT(g_cmsvAsnAny, 3, CMSV_ASN_OPTIONAL, CmsvX509IssuingDistPoint, onlySomeReasons),
    CMSV_F_IMPLICIT(g_cmsvAsnBoolean, 4, CMSV_ASN_OPTIONAL, CmsvX509IssuingDistPoint, indirectCRL),
    CMSV_F_IMPLICIT(g_cmsvAsnBoolean, 5, CMSV_ASN_OPTIONAL, CmsvX509IssuingDistPoint,
                    onlyContainsAttributeCerts),
};
static const CmsvAsnTemplate g_idp = CMSV_SEQ(g_idpFields, CmsvX509IssuingDistPoint);

static const CmsvAsnField g_crlExtFields[] = {
    CMSV_F_MAP(g_idp, AOID_CE_ISSUINGDISTRIBUTIONPOINT, 0, CmsvX509CrlExtensions, idp),
    CMSV_F_MAP(g_cmsvAsnIntValue, AOID_CE_CRLNUMBER, 0, CmsvX509CrlExtensions, crlNumber),
};
static const CmsvAsnTemplate g_crlExtensions = {
    g_crlExtFields,        CMSV_COUNT(g_crlExtFields),   CmsvDecodeMap, U, 1,
    CMSV_ASN_TAG_SEQUENCE, sizeof(CmsvX509CrlExtensions)};

/* The reason code goes straight into CmsvX509RevokedEntry, so g_revokedEntryFields places this
   template at offset 0. */
static const CmsvAsnField g_entryExtFields[] = {
    CMSV_F_MAP(g_cmsvAsnEnumValue, AOID_CE_CRLREASONS, 0, CmsvX509RevokedEntry, reasonCode),
};
static const CmsvAsnTemplate g_entryExtensions = {
    g_entryExtFields,      CMSV_COUNT(g_entryExtFields), CmsvDecodeMap, U, 1,
    CMSV_ASN_TAG_SEQUENCE, sizeof(CmsvX509RevokedEntry)};
static const CmsvAsnField g_revokedEntryFields[] = {
    CMSV_F(g_cmsvAsnInteger, 0, CmsvX509RevokedEntry, serialNumber),
    CMSV_F(g_cmsvAsnTime, 0, CmsvX509RevokedEntry, revocationDate),
    CMSV_F_AT(g_entryExtensions, CMSV_ASN_OPTIONAL, 0),
};
static const CmsvAsnTemplate g_revokedEntry = CMSV_SEQ(g_revokedEntryFields, CmsvX509RevokedEntry);
static const CmsvAsnField g_revokedFields[] = {
    CMSV_F_ELEMENTS(g_revokedEntry, 0, CmsvX509RevokedList, entries, CMSV_CRL_MAX_REVOKED),
};
static const CmsvAsnTemplate g_revokedList = {
    g_revokedFields, 1, CmsvDecodeSetof, U, 1, CMSV_ASN_TAG_SEQUENCE, sizeof(CmsvX509RevokedList)};

/* The version is a plain INTEGER here, without the context tag it has in a certificate. The
   revoked list is optional because a CRL that revokes nothing leaves it out. */
static const CmsvAsnField g_tbsCrlFields[] = {
    CMSV_F(g_cmsvAsnIntValue, 0, CmsvX509TbsCrl, version),
    CMSV_F_SKIP(g_cmsvAlgId, 0),
    CMSV_F(g_cmsvX509Name, 0, CmsvX509TbsCrl, issuer),
    CMSV_F(g_cmsvAsnTime, 0, CmsvX509TbsCrl, thisUpdate),
    CMSV_F(g_cmsvAsnTime, 0, CmsvX509TbsCrl, nextUpdate),
    CMSV_F(g_revokedList, CMSV_ASN_OPTIONAL, CmsvX509TbsCrl, revoked),
    CMSV_F_EXPLICIT(g_crlExtensions, 0, CMSV_ASN_OPTIONAL, CmsvX509TbsCrl, extensions),
};
static const CmsvAsnTemplate g_tbsCrl = CMSV_SEQ(g_tbsCrlFields, CmsvX509TbsCrl);

/* Captures before decoding as g_certFields does, and tbsRaw must likewise stay the first member of
   CmsvX509Crl. */
static const CmsvAsnField g_crlFields[] = {
    CMSV_F(g_cmsvAsnAny, CMSV_ASN_LOOKAHEAD | CMSV_ASN_CAPTURE, CmsvX509Crl, tbsRaw),
    CMSV_F(g_tbsCrl, 0, CmsvX509Crl, tbs),
    CMSV_F(g_cmsvAlgId, 0, CmsvX509Crl, signatureAlgorithm),
    CMSV_F(g_cmsvAsnBitString, 0, CmsvX509Crl, signatureValue),
};
static const CmsvAsnTemplate g_crl = CMSV_SEQ(g_crlFields, CmsvX509Crl);

/* Exposes an inner layout so that the extension can be decoded on its own. Like the other getters
   it returns a constant table that must not be freed. */
const CmsvAsnTemplate *CmsvGetCmsvX509BasicConstraints(void) {
    return &g_basicConstraints;
}
const CmsvAsnTemplate *CmsvGetX509IssuingDistPoint(void) {
    return &g_idp;
}
const CmsvAsnTemplate *CmsvGetCmsvX509Cert(void) {
    return &g_cert;
}
const CmsvAsnTemplate *CmsvGetCmsvX509Crl(void) {
    return &g_crl;
}
