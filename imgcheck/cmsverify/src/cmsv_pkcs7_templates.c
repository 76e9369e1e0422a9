/* Templates of ContentInfo, SignedData, SignerInfo and TSTInfo. */
#include <stddef.h>

#include "cmsv_asn1_internal.h"
#include "cmsv_oid.h"
#include "cmsv_pkcs7.h"

/* Constant tables that tell the template decoder how ContentInfo with SignedData, and TSTInfo, are
   laid out and at which struct offset each value is stored. Small tables are nested into larger
   ones, from signer attributes up to g_contentInfo and from the imprint up to g_tstInfo. The two
   functions at the end hand out these roots, the only tables visible to other files. Within a
   SEQUENCE the entries stand in encoding order, so they can't be rearranged freely. */
#define U CMSV_ASN_CLASS_UNIVERSAL

/* The raw signed attributes keep SET as their type: the signature covers
 * them re-tagged as a SET. */
static const CmsvAsnTemplate g_rawSet = {
    NULL, 0, CmsvDecodeOctet, U, 1, CMSV_ASN_TAG_SET, sizeof(CmsvAsnOcts)};
/* Matches a SEQUENCE by its tag alone and doesn't describe its content, which is enough for the
   optional TSTInfo element that is skipped. */
static const CmsvAsnTemplate g_anySequence = {
    NULL, 0, CmsvDecodeOctet, U, 1, CMSV_ASN_TAG_SEQUENCE, sizeof(CmsvAsnOcts)};

/* Entries are chosen by attribute OID, not by position, because the attributes form a SET and each
   one names its own type. */
static const CmsvAsnField g_signedAttrFields[] = {
    CMSV_F_MAP(g_cmsvAsnOid, AODI_PKCS9_AT_CONTENTTYPE, 0, CmsvSignedAttrs, contentType),
    CMSV_F_MAP(g_cmsvAsnOctetString, AOID_PKCS9_AT_MESSAGEDIGEST, 0, CmsvSignedAttrs, messageDigest),
};
static const CmsvAsnTemplate g_signedAttrs = {
    g_signedAttrFields, CMSV_COUNT(g_signedAttrFields), CmsvDecodeMap, U, 1,
    CMSV_ASN_TAG_SET,   sizeof(CmsvSignedAttrs)};
/* The token is captured whole because it is a ContentInfo of its own, with its own signers. */
static const CmsvAsnField g_unsignedAttrFields[] = {
    CMSV_F_MAP(g_cmsvAsnAny, AOID_PKCS9_AT_TIMESTAMP_TOKEN, CMSV_ASN_CAPTURE, CmsvUnsignedAttrs,
               timeStampToken),
};
static const CmsvAsnTemplate g_unsignedAttrs = {
    g_unsignedAttrFields, CMSV_COUNT(g_unsignedAttrFields), CmsvDecodeMap, U, 1,
    CMSV_ASN_TAG_SET,     sizeof(CmsvUnsignedAttrs)};

/* The offsets refer to CmsvPkcs7SignerInfo, not to a struct for this inner SEQUENCE. That is why
   g_sid is placed at offset 0 of the signer: issuer and serialNumber then land directly in its
   fields. */
static const CmsvAsnField g_sidFields[] = {
    CMSV_F(g_cmsvX509Name, 0, CmsvPkcs7SignerInfo, issuer),
    CMSV_F(g_cmsvAsnInteger, 0, CmsvPkcs7SignerInfo, serialNumber),
};
static const CmsvAsnTemplate g_sid = CMSV_SEQ(g_sidFields, CmsvPkcs7SignerInfo);

/* The element tagged [0] is read twice. The lookahead entry captures its bytes for the signature
   check, and the next entry decodes the same element into signedAttrs. The capturing entry must
   stay first and keep its lookahead flag, or the second entry would find the element already
   consumed. */
static const CmsvAsnField g_signerInfoFields[] = {
    CMSV_F(g_cmsvAsnIntValue, 0, CmsvPkcs7SignerInfo, version),
    CMSV_F_AT(g_sid, 0, 0),
    CMSV_F(g_cmsvAlgId, 0, CmsvPkcs7SignerInfo, digestAlgorithm),
    CMSV_F_IMPLICIT(g_rawSet, 0, CMSV_ASN_OPTIONAL | CMSV_ASN_LOOKAHEAD | CMSV_ASN_CAPTURE,
                    CmsvPkcs7SignerInfo, signedAttrsRaw),
    CMSV_F_IMPLICIT(g_signedAttrs, 0, CMSV_ASN_OPTIONAL, CmsvPkcs7SignerInfo, signedAttrs),
    CMSV_F(g_cmsvAlgId, 0, CmsvPkcs7SignerInfo, signatureAlgorithm),
    CMSV_F(g_cmsvAsnOctetString, 0, CmsvPkcs7SignerInfo, signature),
    CMSV_F_IMPLICIT(g_unsignedAttrs, 1, CMSV_ASN_OPTIONAL, CmsvPkcs7SignerInfo, unsignedAttrs),
};
static const CmsvAsnTemplate g_signerInfo = CMSV_SEQ(g_signerInfoFields, CmsvPkcs7SignerInfo);

static const CmsvAsnField g_signersFields[] = {
    CMSV_F_ELEMENTS(g_signerInfo, 0, CmsvPkcs7Signers, items, CMSV_PKCS7_MAX_SIGNERS),
};
/* The 1 counts the entries of the field table, not the signers: that one entry describes each
   element of the SET. */
static const CmsvAsnTemplate g_signers = {g_signersFields,         1, CmsvDecodeSetof, U, 1, CMSV_ASN_TAG_SET,
                                          sizeof(CmsvPkcs7Signers)};
static const CmsvAsnField g_digestAlgsFields[] = {
    CMSV_F_ELEMENTS(g_cmsvAlgId, 0, CmsvPkcs7DigestAlgs, items, CMSV_PKCS7_MAX_DIGEST_ALGS),
};
static const CmsvAsnTemplate g_digestAlgs = {
    g_digestAlgsFields, 1, CmsvDecodeSetof, U, 1, CMSV_ASN_TAG_SET, sizeof(CmsvPkcs7DigestAlgs)};
/* Certificates and CRLs are kept whole and decoded afterwards. */
static const CmsvAsnField g_rawListFields[] = {
    CMSV_F_ELEMENTS(g_cmsvAsnAny, CMSV_ASN_CAPTURE, CmsvPkcs7RawList, items, CMSV_PKCS7_MAX_CERTS),
};
/* Serves both certificates and CRLs, whose implicit tags replace the SET tag given here.
   CMSV_PKCS7_MAX_CERTS therefore applies to each of the two lists separately. */
static const CmsvAsnTemplate g_rawList = {g_rawListFields,         1, CmsvDecodeSetof, U, 1, CMSV_ASN_TAG_SET,
                                          sizeof(CmsvPkcs7RawList)};

/* eContent is optional because a detached signature leaves the signed content out. */
static const CmsvAsnField g_encapFields[] = {
    CMSV_F(g_cmsvAsnOid, 0, CmsvPkcs7EncapContent, eContentType),
    CMSV_F_EXPLICIT(g_cmsvAsnAny, 0, CMSV_ASN_OPTIONAL | CMSV_ASN_CAPTURE, CmsvPkcs7EncapContent, eContent),
};
static const CmsvAsnTemplate g_encap = CMSV_SEQ(g_encapFields, CmsvPkcs7EncapContent);

/* Certificates and CRLs are both optional and share one template, so only the tag tells them
   apart. A message with CRLs alone has 0xA1 (0x80 + 0x20 + 1) at that place, which doesn't match
   [0] and falls through to the crls entry. */
static const CmsvAsnField g_signedDataFields[] = {
    CMSV_F(g_cmsvAsnIntValue, CMSV_ASN_OPTIONAL, CmsvPkcs7SignedData, version),
    CMSV_F(g_digestAlgs, 0, CmsvPkcs7SignedData, digestAlgorithms),
    CMSV_F(g_encap, 0, CmsvPkcs7SignedData, encapContentInfo),
    CMSV_F_IMPLICIT(g_rawList, 0, CMSV_ASN_OPTIONAL, CmsvPkcs7SignedData, certificates),
    CMSV_F_IMPLICIT(g_rawList, 1, CMSV_ASN_OPTIONAL, CmsvPkcs7SignedData, crls),
    CMSV_F(g_signers, 0, CmsvPkcs7SignedData, signerInfos),
};
static const CmsvAsnTemplate g_signedData = CMSV_SEQ(g_signedDataFields, CmsvPkcs7SignedData);

static const CmsvAsnField g_contentInfoFields[] = {
    CMSV_F(g_cmsvAsnOid, 0, CmsvPkcs7Content, contentType),
    CMSV_F_EXPLICIT(g_signedData, 0, CMSV_ASN_OPTIONAL, CmsvPkcs7Content, signedData),
};
static const CmsvAsnTemplate g_contentInfo = CMSV_SEQ(g_contentInfoFields, CmsvPkcs7Content);

/* TSTInfo: only the imprint and genTime are kept; the rest is checked. */
static const CmsvAsnField g_imprintFields[] = {
    CMSV_F(g_cmsvAlgId, 0, CmsvTimestampInfo, hashAlgorithm),
    CMSV_F(g_cmsvAsnOctetString, 0, CmsvTimestampInfo, hashedMessage),
};
static const CmsvAsnTemplate g_imprint = CMSV_SEQ(g_imprintFields, CmsvTimestampInfo);
/* Skipped entries store nothing but must stay listed, since the decoder needs them to step over
   those elements and reach genTime. The last two carry a context tag, 0 and 1, as well as the skip
   flag. */
static const CmsvAsnField g_tstInfoFields[] = {
    CMSV_F_SKIP(g_cmsvAsnIntValue, 0),
    CMSV_F_SKIP(g_cmsvAsnOid, 0),
    CMSV_F_AT(g_imprint, 0, 0),
    CMSV_F_SKIP(g_cmsvAsnInteger, 0),
    CMSV_F(g_cmsvAsnGeneralizedTime, 0, CmsvTimestampInfo, genTime),
    CMSV_F_SKIP(g_anySequence, CMSV_ASN_OPTIONAL),
    CMSV_F_SKIP(g_cmsvAsnBoolean, CMSV_ASN_DEFAULT),
    CMSV_F_SKIP(g_cmsvAsnInteger, CMSV_ASN_OPTIONAL),
    {&g_cmsvAsnAny, 0, CMSV_ASN_TAGGING_EXPLICIT, CMSV_ASN_OPTIONAL | CMSV_ASN_SKIP, 0, 0, 0},
    {&g_cmsvAsnAny, 1, CMSV_ASN_TAGGING_IMPLICIT, CMSV_ASN_OPTIONAL | CMSV_ASN_SKIP, 0, 0, 0},
};
static const CmsvAsnTemplate g_tstInfo = CMSV_SEQ(g_tstInfoFields, CmsvTimestampInfo);

/* The returned table is static and shared, so callers must not free it. */
const CmsvAsnTemplate *CmsvGetCmsvPkcs7Content(void) {
    return &g_contentInfo;
}
const CmsvAsnTemplate *CmsvGetCmsvTimestampInfo(void) {
    return &g_tstInfo;
}
