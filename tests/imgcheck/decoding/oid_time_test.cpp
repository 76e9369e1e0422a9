// The identifier table (checked against the openssl command line's own
// encoding of each identifier) and the time conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "cmsv_build_config.h"
#include "cmsv_errors.h"
#include "cmsv_oid.h"
#include "decoding_support.h"

using decoding_test::Hex;
using decoding_test::Shell;

namespace {

// Checks the identifier table in both directions, from encoded octets to number and back, using
// the openssl command line as an independent source of the encodings. It then checks which hash
// and key a signature identifier implies, how octet values compare, and how ASN.1 times become
// calendar fields and seconds since 1970. Encoded values are wrapped by hand in CmsvAsnOcts, which
// only points at the bytes, so each test keeps its buffer alive during the calls.
struct OidRow {
    uint32_t aoid;
    const char *dotted;
};

// The order is part of the test: row i is compared with table entry i + 1, because entry 0 is a
// placeholder. A new identifier must be added at the same place in both, and the expected count of
// 32, which is these 31 rows plus the placeholder, must go up.
const OidRow kRows[] = {
    {AOID_SHA256, "2.16.840.1.101.3.4.2.1"},
    {AOID_SHA384, "2.16.840.1.101.3.4.2.2"},
    {AOID_SHA512, "2.16.840.1.101.3.4.2.3"},
    {AOID_RSA, "1.2.840.113549.1.1.1"},
    {AOID_RSASSAPSS, "1.2.840.113549.1.1.10"},
    {AOID_SHA256WITHRSAENCRYPTION, "1.2.840.113549.1.1.11"},
    {AOID_SHA384WITHRSAENCRYPTION, "1.2.840.113549.1.1.12"},
    {AOID_SHA512WITHRSAENCRYPTION, "1.2.840.113549.1.1.13"},
    {AOID_AT_COMMONNAME, "2.5.4.3"},
    {AOID_AT_LOCALITYNAME, "2.5.4.7"},
    {AOID_AT_STATEORPROVINCENAME, "2.5.4.8"},
    {AOID_AT_ORGANIZATIONNAME, "2.5.4.10"},
    {AOID_AT_ORGANIZATIONALUNITNAME, "2.5.4.11"},
    {AOID_AT_COUNTRYNAME, "2.5.4.6"},
    {AOID_PKCS9_AT_EMAILADDRESS, "1.2.840.113549.1.9.1"},
    {AOID_CE_KEYUSAGE, "2.5.29.15"},
    {AOID_CE_BASICCONSTRAINTS, "2.5.29.19"},
    {AOID_CE_EXTKEYUSAGE, "2.5.29.37"},
    {AOID_KP_CODESIGNING, "1.3.6.1.5.5.7.3.3"},
    {AOID_KP_TIMESTAMPING, "1.3.6.1.5.5.7.3.8"},
    {AOID_CE_ISSUINGDISTRIBUTIONPOINT, "2.5.29.28"},
    {AOID_CE_CRLNUMBER, "2.5.29.20"},
    {AOID_CE_CRLREASONS, "2.5.29.21"},
    {AOID_PKCS7_SIGNEDDATA, "1.2.840.113549.1.7.2"},
    {AOID_PKCS7_TSTINFO, "1.2.840.113549.1.9.16.1.4"},
    {AOID_CT_ANIMAJSONVOUCHER, "1.2.840.113549.1.9.16.1.40"},
    {AOID_PKCS9_AT_MESSAGEDIGEST, "1.2.840.113549.1.9.4"},
    {AODI_PKCS9_AT_CONTENTTYPE, "1.2.840.113549.1.9.3"},
    {AOID_PKCS9_AT_TIMESTAMP_TOKEN, "1.2.840.113549.1.9.16.2.14"},
    {AOID_QZ_KP_VOUCHERSIGNING, CMSV_VOUCHER_OID_TEXT},
    {AOID_QZ_KP_RELEASESIGNING, CMSV_RELEASE_OID_TEXT},
};

// Content octets of an identifier as the openssl command line encodes it.
std::vector<uint8_t> OpensslOid(const std::string &dotted) {
    // od prints the binary output as hex pairs, and Hex drops the spaces and line breaks between
    // them.
    std::string der =
        Shell("openssl asn1parse -genstr OID:" + dotted + " -noout -out /dev/stdout | od -An -tx1");
    std::vector<uint8_t> bytes = Hex(der);
    EXPECT_GE(bytes.size(), 2u) << dotted;
    // If openssl is missing or refuses the identifier, the result is empty; this check also keeps
    // begin() + 2 below within the vector.
    if (bytes.size() < 2) {
        return {};
    }
    // Cuts off the identifier octet and a single length octet, which is right for content below
    // 128 bytes: 06 03 55 1D 0F becomes 55 1D 0F for 2.5.29.15.
    return std::vector<uint8_t>(bytes.begin() + 2, bytes.end());
}

TEST(OidTableTest, EveryRowMatchesTheOpensslEncoding) {
    ASSERT_EQ(GetCvbOidCount(), 32u);
    const CmsvOidEntry *table = GetCvbOIDTable();
    // The placeholder has number 0, which is also the answer for an unknown identifier, and its
    // one octet FF is not a complete encoding, because the high bit says that more octets follow.
    EXPECT_EQ(table[0].aoid, 0u);
    EXPECT_EQ(table[0].len, 1u);
    EXPECT_EQ(table[0].octets[0], 0xFF);
    for (uint32_t i = 0; i < sizeof(kRows) / sizeof(kRows[0]); i++) {
        SCOPED_TRACE(kRows[i].dotted);
        const CmsvOidEntry &e = table[i + 1];
        EXPECT_EQ(e.aoid, kRows[i].aoid);
        EXPECT_EQ(e.tag, 6u);
        EXPECT_EQ(e.reserved, 0u);
        std::vector<uint8_t> expected = OpensslOid(kRows[i].dotted);
        // Fatal, because the memcmp after it reads expected.size() bytes from both sides.
        ASSERT_EQ(e.len, expected.size());
        EXPECT_EQ(memcmp(e.octets, expected.data(), expected.size()), 0);
        // Built from the openssl octets rather than from the table entry, so the lookup has to
        // match on content and not on a shared pointer.
        CmsvAsnOcts value = {static_cast<uint32_t>(expected.size()), 0, 0, 6, expected.data()};
        uint32_t index = 0;
        EXPECT_EQ(CmsvFindAoid(&value, &index), kRows[i].aoid);
        EXPECT_EQ(index, i + 1);
        CmsvAsnOcts found;
        // The way back: the number alone must yield the same index and octets equal to those
        // openssl produced.
        CmsvFindOid(kRows[i].aoid, &found, &index);
        EXPECT_EQ(index, i + 1);
        EXPECT_EQ(CmsvCompareAsnOcts(&found, &value), 0);
    }
    // Pins the spelling of this name as the table stores it; entry 28 is the row at position 27
    // above.
    EXPECT_STREQ(table[28].name, "AODI_PKCS9_AT_CONTENTTYPE");
    EXPECT_EQ(CMSV_VOUCHER_OID_LEN, 12);
}

TEST(OidTableTest, UnknownIdentifiers) {
    // subjectAltName is a valid identifier that the table doesn't hold.
    std::vector<uint8_t> san = OpensslOid("2.5.29.17");
    CmsvAsnOcts value = {static_cast<uint32_t>(san.size()), 0, 0, 6, san.data()};
    uint32_t index = 0;
    EXPECT_EQ(CmsvFindAoid(&value, &index), 0u);
    // An unsuccessful search reports the table size as index, one past the last entry, so callers
    // must not use it without a check.
    EXPECT_EQ(index, 32u);
    // Both arguments may be null; the answer is then the same 0 as for an unknown identifier.
    EXPECT_EQ(CmsvFindAoid(nullptr, nullptr), 0u);
    CmsvAsnOcts found;
    CmsvFindOid(999, &found, &index);
    EXPECT_EQ(index, 32u);
    // Zero length is how the caller recognises a number that is not in the table.
    EXPECT_EQ(found.len, 0u);
}

// A bare hash yields only a hash and a bare key algorithm only a key, while the combined RSA
// identifiers yield both, with the same numbers as the bare ones: SHA-256 with RSA gives 43 and
// 53. Two kinds of input yield nothing: the SHA-1 with RSA identifier ending in 1.5, which has no
// table row, and commonName, which has a row but is no algorithm.
TEST(OidTableTest, SignatureIdentifierImpliesHashAndKey) {
    struct {
        const char *dotted;
        uint32_t hash;
        uint32_t key;
    } cases[] = {
        {"2.16.840.1.101.3.4.2.1", 43, 0},
        {"2.16.840.1.101.3.4.2.3", 45, 0},
        {"1.2.840.113549.1.1.1", 0, 53},
        {"1.2.840.113549.1.1.10", 0, 62},
        {"1.2.840.113549.1.1.11", 43, 53},
        {"1.2.840.113549.1.1.12", 44, 53},
        {"1.2.840.113549.1.1.13", 45, 53},
        {"1.2.840.113549.1.1.5", 0, 0},
        {"2.5.4.3", 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> oid = OpensslOid(c.dotted);
        CmsvAsnOcts value = {static_cast<uint32_t>(oid.size()), 0, 0, 6, oid.data()};
        EXPECT_EQ(CmsvGetHashAoidFromSign(&value), c.hash) << c.dotted;
        EXPECT_EQ(CmsvGetEncAoidFromSign(&value), c.key) << c.dotted;
    }
}

// Equal lengths compare by content, with the sign showing the order. Unequal lengths give -1 even
// when the first value is the longer one, as here with 3 against 2 octets, and so does a null. The
// result therefore serves to test equality, not to sort values of mixed length.
TEST(OidTableTest, CompareAsnOcts) {
    uint8_t a[] = {1, 2, 3};
    uint8_t b[] = {1, 2, 4};
    CmsvAsnOcts x = {3, 0, 0, 4, a};
    CmsvAsnOcts y = {3, 0, 0, 4, b};
    CmsvAsnOcts shorter = {2, 0, 0, 4, a};
    EXPECT_EQ(CmsvCompareAsnOcts(&x, &x), 0);
    EXPECT_LT(CmsvCompareAsnOcts(&x, &y), 0);
    EXPECT_EQ(CmsvCompareAsnOcts(&x, &shorter), -1);
    EXPECT_EQ(CmsvCompareAsnOcts(nullptr, &x), -1);
}

// A time string with its ASN.1 tag: 23 is UTCTime with a two-digit year, 24 is GeneralizedTime
// with four digits. The seconds column is compared only when code is CMSV_OK.
struct TimeCase {
    const char *text;
    uint8_t tag;
    uint32_t code;
    int64_t seconds;
};

class TimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeTest, ConvertsToSecondsSince1970) {
    const TimeCase &c = GetParam();
    CmsvAsnOcts value = {static_cast<uint32_t>(strlen(c.text)), 0, 0, c.tag,
                         reinterpret_cast<const uint8_t *>(c.text)};
    // Starts at -1 so that the row for the epoch itself, whose result is 0, can't pass with an
    // untouched output.
    int64_t seconds = -1;
    EXPECT_EQ(CmsvConvertDatetimeToTime(&value, &seconds), c.code) << c.text;
    if (c.code == CMSV_OK) {
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

// Two-digit years pivot at 50: 49 is 2049, while 50 is 1950 and so gives a negative count. The
// 2038 row is 2147483648, one more than a signed 32-bit integer holds, and the 2000 and 2024 rows
// depend on leap days. Refused are a length that doesn't fit the tag, fractions of a second, a
// non-digit, a field out of range, second 60 and any ending but Z. They all share
// CMSV_ERR_TIME_LENGTH, even where the length is right.
INSTANTIATE_TEST_SUITE_P(Table, TimeTest,
                         ::testing::Values(TimeCase{"700101000000Z", 23, CMSV_OK, 0},
                                           TimeCase{"491231235959Z", 23, CMSV_OK, 2524607999},
                                           TimeCase{"500101000000Z", 23, CMSV_OK, -631152000},
                                           TimeCase{"20000301000000Z", 24, CMSV_OK, 951868800},
                                           TimeCase{"20380119031408Z", 24, CMSV_OK, 2147483648},
                                           TimeCase{"20440101000000Z", 24, CMSV_OK, 2335219200},
                                           TimeCase{"240229120000Z", 23, CMSV_OK, 1709208000},
                                           TimeCase{"4912312359590Z", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"20000301000000.5Z", 24, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"20000301000000Z", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"491231235959Z", 24, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"4912312359A9Z", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"491331235959Z", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"491200235959Z", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"491232235959Z", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"491231245959Z", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"491231236059Z", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"491231235960Z", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"4912312359590", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"491231235959+", 23, CMSV_ERR_TIME_LENGTH, 0},
                                           TimeCase{"-91231235959Z", 23, CMSV_ERR_TIME_LENGTH, 0}));

TEST(TimeConversionTest, CalendarFieldsAndNullArguments) {
    const char *text = "491231235959Z";
    // The 13 is the text length without its terminator, the only length accepted for tag 23.
    CmsvAsnOcts value = {13, 0, 0, 23, reinterpret_cast<const uint8_t *>(text)};
    CmsvDateTime dt;
    ASSERT_EQ(CmsvConvertFromTime(&value, &dt), CMSV_OK);
    EXPECT_EQ(dt.year, 2049);
    EXPECT_EQ(dt.month, 12);
    EXPECT_EQ(dt.day, 31);
    EXPECT_EQ(dt.hour, 23);
    EXPECT_EQ(dt.minute, 59);
    EXPECT_EQ(dt.second, 59);
    EXPECT_EQ(CmsvConvertFromTime(nullptr, &dt), CMSV_ERR_PARAM);
    // A null gives 0, which is also the value for 1 January 1970, so the result alone doesn't
    // reveal the error.
    EXPECT_EQ(CmsvMktime(nullptr), 0);
    CmsvDateTime early = {0, 1, 1, 0, 0, 0};
    EXPECT_EQ(CmsvMktime(&early), -2208988800);  // year 0 is taken as 1900
}

}  // namespace
