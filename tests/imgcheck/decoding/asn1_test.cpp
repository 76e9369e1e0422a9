// The DER engine: lengths, identifiers, optional fields, primitive values
// and extension maps, on small hand-made inputs.
#include <gtest/gtest.h>

#include <cstddef>

#include "cmsv_asn1.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_oid.h"
#include "decoding_support.h"

using decoding_test::Hex;

namespace {

// Feeds short byte strings to CmsvAsnDecode and compares the return code, the decoded record and
// the consumed count with expected values. Local templates describe a SEQUENCE and an extension
// map in terms of C structs; the decoder reads a template, allocates a record and hands it back
// through a pointer, which the test releases with CmsvFree after a success. Table-driven suites
// cover the accepted and refused encodings, and single tests cover the decode flags, the map
// decoder, the byte cursor under the engine and the argument checks.
struct Sample {
    int32_t number;
    int32_t flag;
    CmsvAsnOcts octets;
};

// Rows stand in the order the elements have inside the SEQUENCE, and each offsetof tells the
// decoder where in Sample the value goes. Only the first row lacks CMSV_ASN_OPTIONAL, so an input
// without the INTEGER is refused while the other two may be absent.
const CmsvAsnField kSampleFields[] = {
    {&g_cmsvAsnIntValue, 0, CMSV_ASN_TAGGING_NONE, 0, offsetof(Sample, number), 0, 0},
    {&g_cmsvAsnBoolean, 0, CMSV_ASN_TAGGING_NONE, CMSV_ASN_OPTIONAL, offsetof(Sample, flag), 0, 0},
    {&g_cmsvAsnOctetString, 0, CMSV_ASN_TAGGING_NONE, CMSV_ASN_OPTIONAL, offsetof(Sample, octets), 0, 0},
};
// The 3 must equal the number of rows above, and sizeof(Sample) must belong to the struct that the
// offsets were taken from.
const CmsvAsnTemplate kSample = {kSampleFields, 3, CmsvDecodeSeq, 0, 1, CMSV_ASN_TAG_SEQUENCE,
                                 sizeof(Sample)};

// One input and its expected outcome. The number, flag and consumed columns are compared only when
// code is CMSV_OK, so refused rows just carry zeros there.
struct DerCase {
    const char *name;
    const char *hex;
    uint32_t code;
    int32_t number;
    int32_t flag;
    uint32_t consumed;
};

class DerEdgeTest : public ::testing::TestWithParam<DerCase> {};

TEST_P(DerEdgeTest, DecodesOrRefuses) {
    const DerCase &c = GetParam();
    std::vector<uint8_t> der = Hex(c.hex);
    // Starts as null so that the failure branch can show that a refused input leaves no record
    // behind for the caller to free.
    void *rec = nullptr;
    uint32_t consumed = 0;
    uint32_t ret = CmsvAsnDecode(der.data(), static_cast<uint32_t>(der.size()), &kSample, 0, &rec, &consumed);
    EXPECT_EQ(ret, c.code) << std::hex << ret;
    if (ret == CMSV_OK) {
        const Sample *s = static_cast<Sample *>(rec);
        EXPECT_EQ(s->number, c.number);
        EXPECT_EQ(s->flag, c.flag);
        // Counts the outer identifier and length too, but nothing after the SEQUENCE: 30 03 02 01
        // 05 FF FF consumes 5 of its 7 bytes.
        EXPECT_EQ(consumed, c.consumed);
        CmsvFree(rec);
    } else {
        EXPECT_EQ(rec, nullptr);
    }
}

// Worked rows: with both optional fields the content is 3 + 3 + 3 = 9 octets, plus 2 of header
// gives 11 consumed; FF 7F is two's complement for -129; 81 03 is the long form of length 3, so
// the header takes 3 octets and 6 are consumed. A length of FF FF FF FF would wrap if added to a
// 32-bit position, so it has to be compared with the bytes that remain. Five length octets are
// refused even though their value is just 3. An absent INTEGER and one of the wrong type give
// different codes.
INSTANTIATE_TEST_SUITE_P(
    Table, DerEdgeTest,
    ::testing::Values(
        DerCase{"plain", "30 03 02 01 05", CMSV_OK, 5, 0, 5},
        DerCase{"optional_fields_present", "30 09 02 01 05 01 01 FF 04 01 AA", CMSV_OK, 5, 1, 11},
        DerCase{"boolean_01_is_false", "30 06 02 01 05 01 01 01", CMSV_OK, 5, 0, 8},
        DerCase{"trailing_bytes_not_examined", "30 03 02 01 05 FF FF", CMSV_OK, 5, 0, 5},
        DerCase{"negative_integer", "30 04 02 02 FF 7F", CMSV_OK, -129, 0, 6},
        DerCase{"long_form_length", "30 81 03 02 01 07", CMSV_OK, 7, 0, 6},
        DerCase{"indefinite_length", "30 80 02 01 05 00 00", CMSV_ERR_ASN1_LENGTH, 0, 0, 0},
        DerCase{"five_length_octets", "30 85 00 00 00 00 03 02 01 05", CMSV_ERR_ASN1_LENGTH, 0, 0, 0},
        DerCase{"length_past_end", "30 05 02 01 05", CMSV_ERR_ASN1_LENGTH, 0, 0, 0},
        DerCase{"inner_length_past_end", "30 03 02 04 05", CMSV_ERR_ASN1_LENGTH, 0, 0, 0},
        DerCase{"huge_length_no_wrap", "30 84 FF FF FF FF 02 01 05", CMSV_ERR_ASN1_LENGTH, 0, 0, 0},
        DerCase{"multi_byte_tag_1f", "1F 03 02 01 05", CMSV_ERR_ASN1_TAG, 0, 0, 0},
        DerCase{"multi_byte_tag_9f", "9F 03 02 01 05", CMSV_ERR_ASN1_TAG, 0, 0, 0},
        DerCase{"wrong_outer_tag", "31 03 02 01 05", CMSV_ERR_ASN1_TAG, 0, 0, 0},
        DerCase{"missing_mandatory", "30 00", CMSV_ERR_ASN1_SEQUENCE, 0, 0, 0},
        DerCase{"mandatory_wrong_type", "30 03 04 01 05", CMSV_ERR_ASN1_PRIM_TAG, 0, 0, 0},
        DerCase{"content_left_over", "30 05 02 01 05 05 00", CMSV_ERR_ASN1_SEQUENCE, 0, 0, 0},
        DerCase{"integer_of_five_octets", "30 07 02 05 01 02 03 04 05", CMSV_ERR_ASN1_INTEGER, 0, 0, 0},
        DerCase{"boolean_of_two_octets", "30 07 02 01 05 01 02 FF FF", CMSV_ERR_ASN1_BOOLEAN, 0, 0, 0},
        DerCase{"cut_after_identifier", "30", CMSV_ERR_BUF_OVERREAD, 0, 0, 0},
        DerCase{"cut_in_length", "30 82 01", CMSV_ERR_BUF_OVERREAD, 0, 0, 0}),
    [](const ::testing::TestParamInfo<DerCase> &info) { return std::string(info.param.name); });

// DER puts 00 before FF because FF alone would mean -1. The octet form drops that padding and
// leaves one octet, whereas the number form uses it to arrive at 255.
TEST(DerEngineTest, IntegerWithLeadingZeroAsValueAndAsNumber) {
    std::vector<uint8_t> der = Hex("02 02 00 FF");
    void *rec = nullptr;
    uint32_t consumed = 0;
    ASSERT_EQ(CmsvAsnDecode(der.data(), 4, &g_cmsvAsnInteger, 0, &rec, &consumed), CMSV_OK);
    const CmsvAsnOcts *o = static_cast<CmsvAsnOcts *>(rec);
    ASSERT_EQ(o->len, 1u);
    EXPECT_EQ(o->data[0], 0xFF);
    // The dropped zero still counts as read: two header octets plus two content octets.
    EXPECT_EQ(consumed, 4u);
    CmsvFree(rec);
    // The same pointer is reused, so the first record has to be freed before this call overwrites
    // it.
    ASSERT_EQ(CmsvAsnDecode(der.data(), 4, &g_cmsvAsnIntValue, 0, &rec, &consumed), CMSV_OK);
    EXPECT_EQ(*static_cast<int32_t *>(rec), 255);
    CmsvFree(rec);
}

// With CMSV_ASN_CAPTURE the value spans the whole element, 04 02 AB CD, instead of the two content
// octets. Its data pointer equals the input pointer, so the record borrows the input buffer, which
// must outlive it.
TEST(DerEngineTest, CaptureKeepsIdentifierAndLength) {
    std::vector<uint8_t> der = Hex("04 02 AB CD");
    void *rec = nullptr;
    uint32_t consumed = 0;
    ASSERT_EQ(CmsvAsnDecode(der.data(), 4, &g_cmsvAsnOctetString, CMSV_ASN_CAPTURE, &rec, &consumed),
              CMSV_OK);
    const CmsvAsnOcts *o = static_cast<CmsvAsnOcts *>(rec);
    EXPECT_EQ(o->len, 4u);
    EXPECT_EQ(o->data, der.data());
    CmsvFree(rec);
    // Look-ahead stores the value but consumes nothing.
    ASSERT_EQ(CmsvAsnDecode(der.data(), 4, &g_cmsvAsnOctetString, CMSV_ASN_LOOKAHEAD, &rec, &consumed),
              CMSV_OK);
    EXPECT_EQ(consumed, 0u);
    // Without the capture flag the length covers the content alone, AB CD.
    EXPECT_EQ(static_cast<CmsvAsnOcts *>(rec)->len, 2u);
    CmsvFree(rec);
    // Looking ahead and skipping are refused as a combination, with an error code rather than one
    // flag winning.
    EXPECT_EQ(CmsvAsnDecode(der.data(), 4, &g_cmsvAsnOctetString, CMSV_ASN_LOOKAHEAD | CMSV_ASN_SKIP, &rec,
                            &consumed),
              CMSV_ERR_ASN1_RAW_TAG);
}

// A BIT STRING and the integer expected from it; value is compared only when code is CMSV_OK.
struct BitsCase {
    const char *hex;
    uint32_t code;
    uint32_t value;
};

class KeyUsageBitsTest : public ::testing::TestWithParam<BitsCase> {};

TEST_P(KeyUsageBitsTest, ReadsOneOrTwoOctets) {
    std::vector<uint8_t> der = Hex(GetParam().hex);
    void *rec = nullptr;
    uint32_t consumed = 0;
    uint32_t ret =
        CmsvAsnDecode(der.data(), static_cast<uint32_t>(der.size()), &g_cmsvAsnKeyUsage, 0, &rec, &consumed);
    ASSERT_EQ(ret, GetParam().code) << std::hex << ret;
    if (ret == CMSV_OK) {
        EXPECT_EQ(static_cast<CmsvAsnBitsInt *>(rec)->value, GetParam().value);
        CmsvFree(rec);
    }
}

// The first content octet is the unused-bit count, and the octets after it form the integer with
// the first one highest: 07 86 00 gives 0x8600, with no shift by the 7 unused bits. One or two
// value octets are accepted; none, three, or the constructed identifier 23 are refused.
INSTANTIATE_TEST_SUITE_P(Table, KeyUsageBitsTest,
                         ::testing::Values(BitsCase{"03 02 01 06", CMSV_OK, 0x06},
                                           BitsCase{"03 03 07 86 00", CMSV_OK, 0x8600},
                                           BitsCase{"03 01 00", CMSV_ERR_ASN1_BIT_STRING, 0},
                                           BitsCase{"03 00", CMSV_ERR_ASN1_BIT_STRING, 0},
                                           BitsCase{"03 04 00 01 02 03", CMSV_ERR_ASN1_BIT_STRING, 0},
                                           BitsCase{"23 02 01 06", CMSV_ERR_ASN1_BIT_STRING, 0}));

// Target of the map template: one member for each extension that the table below knows.
struct MapRecord {
    CmsvAsnBitsInt keyUsage;
    uint32_t exku;
};

// Here the last column matters, unlike in kSampleFields where it is 0: it names the extension
// identifier that selects the row, so entries are matched by identifier and not by position.
const CmsvAsnField kMapFields[] = {
    {&g_cmsvAsnKeyUsage, 0, CMSV_ASN_TAGGING_NONE, 0, offsetof(MapRecord, keyUsage), 0, AOID_CE_KEYUSAGE},
    {&g_cmsvAsnExtKeyUsage, 0, CMSV_ASN_TAGGING_NONE, 0, offsetof(MapRecord, exku), 0, AOID_CE_EXTKEYUSAGE},
};
const CmsvAsnTemplate kMap = {kMapFields, 2, CmsvDecodeMap, 0, 1, CMSV_ASN_TAG_SEQUENCE, sizeof(MapRecord)};

TEST(DerEngineTest, MapSkipsUnknownCriticalExtensionAndReadsKnownOnes) {
    // subjectAltName (critical, not in the table), keyUsage 0x86, EKU
    // {timeStamping, codeSigning}: only the first purpose counts.
    std::vector<uint8_t> der =
        Hex("30 00"
            "30 0F 06 03 55 1D 11 01 01 FF 04 05 30 03 82 01 61"
            "30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 01 86"
            "30 1D 06 03 55 1D 25 04 16 30 14 06 08 2B 06 01 05 05 07 03 08 06 08 2B 06 01 05 05 07 03 03");
    // Fills in the outer length that was written as 00 above. The three entries take 17 + 16 + 31
    // = 64 bytes, so it becomes 0x40; this one-octet form works only while the content stays below
    // 128 bytes.
    der[1] = static_cast<uint8_t>(der.size() - 2);
    void *rec = nullptr;
    uint32_t consumed = 0;
    ASSERT_EQ(CmsvAsnDecode(der.data(), static_cast<uint32_t>(der.size()), &kMap, 0, &rec, &consumed),
              CMSV_OK);
    const MapRecord *m = static_cast<MapRecord *>(rec);
    // The extension value is an OCTET STRING wrapped around the BIT STRING 03 02 01 86, so both
    // layers have to be opened to reach 0x86.
    EXPECT_EQ(m->keyUsage.value, 0x86u);
    EXPECT_EQ(m->exku, CMSV_EXKU_TIMESTAMPING);
    CmsvFree(rec);
}

// The first input is an extension that ends right after its identifier, with no value. The second
// has a SET identifier where the list must be a SEQUENCE; the map decoder reports both with its
// own code, not with the CMSV_ERR_ASN1_TAG that the plain sequence template gives for a wrong
// outer tag.
TEST(DerEngineTest, MapRefusesEmptyValueAndLeftovers) {
    std::vector<uint8_t> empty = Hex("30 07 30 05 06 03 55 1D 0F");
    void *rec = nullptr;
    uint32_t consumed = 0;
    EXPECT_EQ(CmsvAsnDecode(empty.data(), static_cast<uint32_t>(empty.size()), &kMap, 0, &rec, &consumed),
              CMSV_ERR_ASN1_SET_OF);
    std::vector<uint8_t> wrongList = Hex("31 00");
    EXPECT_EQ(CmsvAsnDecode(wrongList.data(), 2, &kMap, 0, &rec, &consumed), CMSV_ERR_ASN1_SET_OF);
}

// The last argument of CmsvBufSeek picks the origin as in fseek: 0 is the start, 1 the current
// position. Standing exactly at the end is allowed, but reading there is not.
TEST(DerEngineTest, CursorRules) {
    uint8_t data[4] = {1, 2, 3, 4};
    CmsvBuf buf;
    EXPECT_EQ(CmsvBufInit(&buf, nullptr, 4), CMSV_ERR_PARAM);
    EXPECT_EQ(CmsvBufInit(&buf, data, 0), CMSV_ERR_PARAM);
    ASSERT_EQ(CmsvBufInit(&buf, data, 4), CMSV_OK);
    EXPECT_EQ(CmsvBufSeek(&buf, 4, 1), CMSV_OK);
    uint8_t b = 0;
    EXPECT_EQ(CmsvBufGet(&buf, &b), CMSV_ERR_BUF_OVERREAD);
    EXPECT_EQ(CmsvBufSeek(&buf, 1, 1), CMSV_ERR_UNSPECIFIED);
    EXPECT_EQ(CmsvBufSeek(&buf, -5, 1), CMSV_ERR_UNSPECIFIED);
    EXPECT_EQ(CmsvBufSeek(&buf, -1, 0), CMSV_ERR_UNSPECIFIED);
    EXPECT_EQ(CmsvBufSeek(nullptr, 0, 1), CMSV_ERR_PARAM);
    // Stepping back one from the end reaches the last byte, 4, which holds only if the failed read
    // and the failed seeks above left the position at 4.
    EXPECT_EQ(CmsvBufSeek(&buf, -1, 1), CMSV_OK);
    EXPECT_EQ(CmsvBufGet(&buf, &b), CMSV_OK);
    EXPECT_EQ(b, 4);
}

TEST(DerEngineTest, TopLevelArgumentChecks) {
    uint8_t data[2] = {0x30, 0x00};
    void *rec = nullptr;
    uint32_t consumed = 0;
    EXPECT_EQ(CmsvAsnDecode(nullptr, 2, &kSample, 0, &rec, &consumed), CMSV_ERR_PARAM);
    EXPECT_EQ(CmsvAsnDecode(data, 0, &kSample, 0, &rec, &consumed), CMSV_ERR_PARAM);
    // Works on a copy because kSample is const and shared by the other tests.
    CmsvAsnTemplate noDecoder = kSample;
    noDecoder.decoder = nullptr;
    EXPECT_EQ(CmsvAsnDecode(data, 2, &noDecoder, 0, &rec, &consumed), CMSV_ERR_ASN1_NO_DECODER);
}

}  // namespace
