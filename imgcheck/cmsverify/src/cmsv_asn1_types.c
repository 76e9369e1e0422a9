/* Descriptors of plain values and of the small shared structures. */
#include <stddef.h>

#include "cmsv_asn1.h"

/* Defines the constant templates that steer the DER decoders: for each kind of value, the decoder
   to run, the identifier to expect and the size of the record it fills. Plain values have no field
   list, while the OID bundle and the extension entry describe their parts with one. Those two are
   private to this code and are handed out through getters. */
#define U CMSV_ASN_CLASS_UNIVERSAL
#define ANY CMSV_ASN_ANY_CLASS

/* With wildcards for class, constructed bit and number, this accepts any element that has a
   single-octet tag. */
const CmsvAsnTemplate g_cmsvAsnAny = {
    NULL, 0, CmsvDecodeOctet, ANY, ANY, CMSV_ASN_ANY_TAG, sizeof(CmsvAsnOcts)};
/* Keeps a number of any size as a view into the input; g_cmsvAsnIntValue converts instead and so
   refuses more than four octets. */
const CmsvAsnTemplate g_cmsvAsnInteger = {
    NULL, 0, CmsvDecodeOctet, U, 0, CMSV_ASN_TAG_INTEGER, sizeof(CmsvAsnOcts)};
const CmsvAsnTemplate g_cmsvAsnIntValue = {NULL,           0, CmsvDecodeInt, U, 0, CMSV_ASN_TAG_INTEGER,
                                           sizeof(int32_t)};
const CmsvAsnTemplate g_cmsvAsnBoolean = {NULL,           0, CmsvDecodeInt, U, 0, CMSV_ASN_TAG_BOOLEAN,
                                          sizeof(int32_t)};
const CmsvAsnTemplate g_cmsvAsnEnumValue = {NULL,           0, CmsvDecodeInt, U, 0, CMSV_ASN_TAG_ENUMERATED,
                                            sizeof(int32_t)};
const CmsvAsnTemplate g_cmsvAsnOid = {NULL, 0, CmsvDecodeOctet, U, 0, CMSV_ASN_TAG_OID, sizeof(CmsvAsnOcts)};
const CmsvAsnTemplate g_cmsvAsnOctetString = {
    NULL, 0, CmsvDecodeOctet, U, 0, CMSV_ASN_TAG_OCTET_STRING, sizeof(CmsvAsnOcts)};
const CmsvAsnTemplate g_cmsvAsnBitString = {
    NULL, 0, CmsvDecodeBits, U, 0, CMSV_ASN_TAG_BIT_STRING, sizeof(CmsvAsnOcts)};
/* UTCTime or GeneralizedTime; the time conversion checks which. */
const CmsvAsnTemplate g_cmsvAsnTime = {NULL, 0, CmsvDecodeOctet, U, 0, CMSV_ASN_ANY_TAG, sizeof(CmsvAsnOcts)};
const CmsvAsnTemplate g_cmsvAsnGeneralizedTime = {
    NULL, 0, CmsvDecodeOctet, U, 0, CMSV_ASN_TAG_GENERALIZEDTIME, sizeof(CmsvAsnOcts)};
const CmsvAsnTemplate g_cmsvAsnKeyUsage = {
    NULL, 0, CmsvBitsToInt, U, 0, CMSV_ASN_TAG_BIT_STRING, sizeof(CmsvAsnBitsInt)};
const CmsvAsnTemplate g_cmsvAsnExtKeyUsage = {
    NULL, 0, CmsvOidToExku, U, 1, CMSV_ASN_TAG_SEQUENCE, sizeof(uint32_t)};

/* CmsvDecodeSetof demands exactly one entry here. Its maximum is what keeps writes inside oids, so
   the two must change together. */
static const CmsvAsnField g_oidBundleFields[] = {
    {&g_cmsvAsnOid, 0, CMSV_ASN_TAGGING_NONE, 0, offsetof(CmsvAsnOidBundle, oids), CMSV_OID_BUNDLE_MAX, 0},
};
static const CmsvAsnTemplate g_cmsvAsnOidBundle = {
    g_oidBundleFields, 1, CmsvDecodeSetof, U, 1, CMSV_ASN_TAG_SEQUENCE, sizeof(CmsvAsnOidBundle)};

/* The entries follow the order on the wire. The flag is a default field because DER omits it when
   false, and the wildcard value takes an extension's OCTET STRING as well as an attribute's SET. */
static const CmsvAsnField g_extensionFields[] = {
    {&g_cmsvAsnOid, 0, CMSV_ASN_TAGGING_NONE, 0, offsetof(CmsvX509ExtensionEntry, oid), 0, 0},
    {&g_cmsvAsnBoolean, 0, CMSV_ASN_TAGGING_NONE, CMSV_ASN_DEFAULT,
     offsetof(CmsvX509ExtensionEntry, critical), 0, 0},
    {&g_cmsvAsnAny, 0, CMSV_ASN_TAGGING_NONE, 0, offsetof(CmsvX509ExtensionEntry, value), 0, 0},
};
/* The field count is written out by hand and must follow any change to the list above. */
static const CmsvAsnTemplate g_cmsvX509ExtensionEntry = {
    g_extensionFields, 3, CmsvDecodeSeq, U, 1, CMSV_ASN_TAG_SEQUENCE, sizeof(CmsvX509ExtensionEntry)};

/* Hands out the wildcard template rather than the OCTET STRING one, so the caller has to check the
   tag if it matters. */
const CmsvAsnTemplate *CmsvGetCmsvAsnOcts(void) {
    return &g_cmsvAsnAny;
}
const CmsvAsnTemplate *CmsvGetCmsvAsnBits(void) {
    return &g_cmsvAsnBitString;
}
const CmsvAsnTemplate *CmsvGetCmsvAsnEnum(void) {
    return &g_cmsvAsnEnumValue;
}
const CmsvAsnTemplate *CmsvGetCmsvAsnOidBundle(void) {
    return &g_cmsvAsnOidBundle;
}
const CmsvAsnTemplate *CmsvGetCmsvX509ExtensionEntry(void) {
    return &g_cmsvX509ExtensionEntry;
}
