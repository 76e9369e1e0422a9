// Certificates and CRLs: fields against the openssl command line, names,
// limits, signatures and the RSASSA-PSS parameter rule.
#include <gtest/gtest.h>

#include <cstring>
#include <list>

#include "cmsv_asn1.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_oid.h"
#include "cmsv_x509.h"
#include "decoding_support.h"

using namespace decoding_test;

namespace {

const std::vector<uint8_t> kSha256Rsa = Hex("06 09 2A 86 48 86 F7 0D 01 01 0B");
const std::vector<uint8_t> kAlgSha256Rsa = Seq({kSha256Rsa, Hex("05 00")});
const std::vector<uint8_t> kTime = Tlv(0x17, Text("250101000000Z"));

std::vector<uint8_t> Attr(const std::string &oidHex, const std::string &value) {
    return Seq({Tlv(0x06, Hex(oidHex)), Tlv(0x0C, Text(value))});
}
std::vector<uint8_t> CnName(const std::string &cn) {
    return Seq({Set({Attr("55 04 03", cn)})});
}

std::string OpensslTime(const std::string &file, const std::string &key, const std::string &cmd) {
    std::string text = Shell("openssl " + cmd + " -in '" + FixturePath(file) + "' -noout -" + key);
    std::string date = Field(text, key == "startdate" ? "notBefore" : key == "enddate" ? "notAfter" : key);
    return Shell("date -u -d '" + date + "' +%s | tr -d '\\n'");
}

// Decoded records point into their input, which must outlive them.
const std::vector<uint8_t> &Keep(const std::vector<uint8_t> &der) {
    static std::list<std::vector<uint8_t>> kept;
    kept.push_back(der);
    return kept.back();
}

int64_t Seconds(const CmsvAsnOcts &t) {
    int64_t s = 0;
    EXPECT_EQ(CmsvConvertDatetimeToTime(&t, &s), CMSV_OK);
    return s;
}

struct CertHolder {
    std::vector<uint8_t> der;
    CmsvX509Cert *cert = nullptr;
    explicit CertHolder(const std::string &name) : der(Fixture(name)) {
        uint32_t used = 0;
        EXPECT_EQ(CmsvX509DecodeCert(der.data(), static_cast<uint32_t>(der.size()), &cert, &used), CMSV_OK)
            << name;
        EXPECT_EQ(used, der.size());
    }
    ~CertHolder() { CmsvX509FreeCert(cert); }
};

struct CrlHolder {
    std::vector<uint8_t> der;
    CmsvX509Crl *crl = nullptr;
    explicit CrlHolder(const std::string &name) : der(Fixture(name)) {
        uint32_t used = 0;
        EXPECT_EQ(CmsvX509DecodeCrl(der.data(), static_cast<uint32_t>(der.size()), &crl, &used), CMSV_OK)
            << name;
        EXPECT_EQ(used, der.size());
    }
    ~CrlHolder() { CmsvX509FreeCrl(crl); }
};

class CertFieldsTest : public ::testing::TestWithParam<const char *> {};

TEST_P(CertFieldsTest, MatchOpenssl) {
    std::string base = GetParam();
    CertHolder h(base + ".der");
    ASSERT_NE(h.cert, nullptr);
    const CmsvX509Cert *c = h.cert;
    std::string out = Shell("openssl x509 -in '" + FixturePath(base + ".pem") + "' -noout -serial -modulus");
    EXPECT_EQ(ToHex(c->tbs.serialNumber.data, c->tbs.serialNumber.len), Field(out, "serial"));
    EXPECT_EQ(ToHex(c->tbs.publicKey.modulus.data, c->tbs.publicKey.modulus.len), Field(out, "Modulus"));
    EXPECT_EQ(ToHex(c->tbs.publicKey.exponent.data, c->tbs.publicKey.exponent.len), "010001");
    EXPECT_EQ(std::to_string(Seconds(c->tbs.notBefore)), OpensslTime(base + ".pem", "startdate", "x509"));
    EXPECT_EQ(std::to_string(Seconds(c->tbs.notAfter)), OpensslTime(base + ".pem", "enddate", "x509"));
    EXPECT_EQ(c->raw, h.der.data());
    EXPECT_EQ(c->rawLen, h.der.size());
    EXPECT_EQ(c->refCount, 1);
    // The signed bytes are the TBSCertificate element right after the outer header.
    EXPECT_EQ(c->tbsRaw.data, h.der.data() + 4);
    // Signed by a 4096-bit root, or by a 2048-bit intermediate.
    bool byRoot = base.rfind("root", 0) == 0 || base.rfind("ca", 0) == 0;
    EXPECT_EQ(c->signatureValue.len, byRoot ? 512u : 256u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CertFieldsTest,
                         ::testing::Values("root", "ca", "signer", "tsa", "root-pss", "ca-pss",
                                           "signer-pss"));

TEST(CertExtensionsTest, UsagesAndBasicConstraints) {
    struct {
        const char *name;
        int32_t cA;
        uint32_t firstKeyUsageOctet;
        uint32_t exku;
    } cases[] = {
        {"root.der", 1, 0x06, 0},
        {"ca.der", 1, 0x86, 0},
        {"signer.der", 0, 0x80, CMSV_EXKU_CODESIGNING},
        {"tsa.der", 0, 0x80, CMSV_EXKU_TIMESTAMPING},
        {"release.der", 0, 0x80, CMSV_EXKU_RELEASESIGNING},
        {"voucher.der", 0, 0x80, CMSV_EXKU_VOUCHERSIGNING},
        {"tsfirst.der", 0, 0x80, CMSV_EXKU_TIMESTAMPING},
    };
    for (const auto &c : cases) {
        CertHolder h(c.name);
        ASSERT_NE(h.cert, nullptr);
        const CmsvX509CertExtensions &e = h.cert->tbs.extensions;
        EXPECT_EQ(e.basic.cA, c.cA) << c.name;
        EXPECT_EQ(e.keyUsage.octets, 1u) << c.name;
        EXPECT_EQ(e.keyUsage.value, c.firstKeyUsageOctet) << c.name;
        EXPECT_EQ(e.exku, c.exku) << c.name;
        EXPECT_EQ(CmsvX509HasKeyUsage(h.cert, CMSV_KU_DIGITAL_SIGNATURE), (c.firstKeyUsageOctet & 0x80) != 0);
        EXPECT_EQ(CmsvX509HasKeyUsage(h.cert, CMSV_KU_KEY_CERT_SIGN), (c.firstKeyUsageOctet & 0x04) != 0);
    }
}

TEST(CertExtensionsTest, TwoOctetKeyUsageIsReadByItsFirstOctet) {
    CmsvX509Cert cert;
    memset(&cert, 0, sizeof(cert));
    // decipherOnly alone (03 03 07 00 80) is not digitalSignature.
    cert.tbs.extensions.keyUsage = {0x0080, 2};
    EXPECT_FALSE(CmsvX509HasKeyUsage(&cert, CMSV_KU_DIGITAL_SIGNATURE));
    cert.tbs.extensions.keyUsage = {0x8680, 2};
    EXPECT_TRUE(CmsvX509HasKeyUsage(&cert, CMSV_KU_DIGITAL_SIGNATURE));
    EXPECT_TRUE(CmsvX509HasKeyUsage(&cert, CMSV_KU_KEY_CERT_SIGN));
    cert.tbs.extensions.keyUsage = {0, 0};
    EXPECT_FALSE(CmsvX509HasKeyUsage(&cert, CMSV_KU_DIGITAL_SIGNATURE));
}

TEST(CrlFieldsTest, MatchOpenssl) {
    for (const char *base : {"root", "ca", "root-pss", "ca-pss"}) {
        SCOPED_TRACE(base);
        CrlHolder h(std::string(base) + ".crl.der");
        ASSERT_NE(h.crl, nullptr);
        const CmsvX509Crl *c = h.crl;
        std::string pem = FixturePath(std::string(base) + ".crl.pem");
        std::string out = Shell("openssl crl -in '" + pem + "' -noout -crlnumber -lastupdate -nextupdate");
        EXPECT_EQ(c->tbs.version, 1);
        EXPECT_EQ(c->tbs.extensions.crlNumber, std::stoi(Field(out, "crlNumber"), nullptr, 16));
        std::string last = Shell("date -u -d '" + Field(out, "lastUpdate") + "' +%s | tr -d '\\n'");
        std::string next = Shell("date -u -d '" + Field(out, "nextUpdate") + "' +%s | tr -d '\\n'");
        EXPECT_EQ(std::to_string(Seconds(c->tbs.thisUpdate)), last);
        EXPECT_EQ(std::to_string(Seconds(c->tbs.nextUpdate)), next);
        EXPECT_EQ(c->tbs.extensions.idp.indirectCRL, 0);
    }
    CrlHolder ca("ca.crl.der");
    ASSERT_EQ(ca.crl->tbs.revoked.count, 1);
    const CmsvX509RevokedEntry &e = ca.crl->tbs.revoked.entries[0];
    CertHolder revoked("revoked.der");
    EXPECT_EQ(CmsvCompareAsnOcts(&e.serialNumber, &revoked.cert->tbs.serialNumber), 0);
    EXPECT_EQ(e.reasonCode, 1);  // keyCompromise
    EXPECT_EQ(Seconds(e.revocationDate), 1735689600);
}

// A CRL with n revoked entries and optional CRL extensions (not signed).
std::vector<uint8_t> HandMadeCrl(int revokedCount, const std::vector<uint8_t> &extensions) {
    std::vector<uint8_t> entries;
    for (int i = 0; i < revokedCount; i++) {
        std::vector<uint8_t> e = Seq({Tlv(0x02, {static_cast<uint8_t>(i + 1)}), kTime});
        entries.insert(entries.end(), e.begin(), e.end());
    }
    std::vector<uint8_t> tbs = Cat({Tlv(0x02, {1}), kAlgSha256Rsa, CnName("crl issuer"), kTime, kTime});
    if (revokedCount > 0) {
        tbs = Cat({tbs, Tlv(0x30, entries)});
    }
    if (!extensions.empty()) {
        tbs = Cat({tbs, Tlv(0xA0, Seq({extensions}))});
    }
    return Seq({Tlv(0x30, tbs), kAlgSha256Rsa, Tlv(0x03, Hex("00 01 02 03"))});
}

std::vector<uint8_t> CrlNumberExtension(const std::string &integerHex) {
    return Seq({Tlv(0x06, Hex("55 1D 14")), Tlv(0x04, Tlv(0x02, Hex(integerHex)))});
}

TEST(CrlLimitsTest, RevokedEntriesAndCrlNumber) {
    struct {
        const char *name;
        int revoked;
        std::vector<uint8_t> ext;
        uint32_t code;
    } cases[] = {
        {"no_entries", 0, {}, CMSV_OK},
        {"twenty_entries", 20, {}, CMSV_OK},
        {"twenty_one_entries", 21, {}, CMSV_ERR_ASN1_SET_OF},
        {"four_octet_number", 1, CrlNumberExtension("7F FF FF FF"), CMSV_OK},
        {"five_octet_number", 1, CrlNumberExtension("01 00 00 00 00"), CMSV_ERR_ASN1_INTEGER},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> der = HandMadeCrl(c.revoked, c.ext);
        CmsvX509Crl *crl = nullptr;
        uint32_t used = 0;
        uint32_t ret = CmsvX509DecodeCrl(der.data(), static_cast<uint32_t>(der.size()), &crl, &used);
        EXPECT_EQ(ret, c.code) << c.name << std::hex << " " << ret;
        if (ret == CMSV_OK) {
            EXPECT_EQ(crl->tbs.revoked.count, c.revoked) << c.name;
        }
        CmsvX509FreeCrl(crl);
    }
}

TEST(CrlLimitsTest, VersionOneCrlWithoutVersionDoesNotDecode) {
    std::vector<uint8_t> tbs = Cat({kAlgSha256Rsa, CnName("x"), kTime, kTime});
    std::vector<uint8_t> der = Seq({Tlv(0x30, tbs), kAlgSha256Rsa, Tlv(0x03, Hex("00 01"))});
    CmsvX509Crl *crl = nullptr;
    uint32_t used = 0;
    EXPECT_NE(CmsvX509DecodeCrl(der.data(), static_cast<uint32_t>(der.size()), &crl, &used), CMSV_OK);
    EXPECT_EQ(crl, nullptr);
}

std::vector<uint8_t> HandMadeCert(bool withVersion) {
    std::vector<uint8_t> spki =
        Seq({Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 01"), Hex("05 00")}),
             Tlv(0x03, Cat({{0x00}, Seq({Tlv(0x02, Hex("00 C1 02 03")), Hex("02 01 03")})}))});
    std::vector<uint8_t> tbs =
        Cat({Tlv(0x02, {7}), kAlgSha256Rsa, CnName("i"), Seq({kTime, kTime}), CnName("s"), spki});
    if (withVersion) {
        tbs = Cat({Tlv(0xA0, Tlv(0x02, {2})), tbs});
    }
    return Seq({Tlv(0x30, tbs), kAlgSha256Rsa, Tlv(0x03, Hex("00 01 02"))});
}

TEST(CertLimitsTest, VersionFieldIsRequired) {
    CmsvX509Cert *cert = nullptr;
    uint32_t used = 0;
    std::vector<uint8_t> v3 = HandMadeCert(true);
    ASSERT_EQ(CmsvX509DecodeCert(v3.data(), static_cast<uint32_t>(v3.size()), &cert, &used), CMSV_OK);
    EXPECT_EQ(ToHex(cert->tbs.publicKey.modulus.data, cert->tbs.publicKey.modulus.len), "C10203");
    CmsvX509FreeCert(cert);
    cert = nullptr;
    std::vector<uint8_t> v1 = HandMadeCert(false);
    EXPECT_NE(CmsvX509DecodeCert(v1.data(), static_cast<uint32_t>(v1.size()), &cert, &used), CMSV_OK);
    EXPECT_EQ(cert, nullptr);
    EXPECT_EQ(CmsvX509DecodeCert(nullptr, 3, &cert, &used), CMSV_ERR_PARAM);
}

TEST(CertLimitsTest, OversizeKeyIsRefusedOnExtraction) {
    CertHolder big("big8192.der");
    ASSERT_NE(big.cert, nullptr);
    EXPECT_EQ(big.cert->tbs.publicKey.modulus.len, 1024u);
    CmsvKeyPart e, m;
    EXPECT_EQ(CmsvX509ExtractPublicKey(big.cert, &e, &m), CMSV_ERR_CERT_CONFLICT);
    CertHolder root("root.der");
    ASSERT_EQ(CmsvX509ExtractPublicKey(root.cert, &e, &m), CMSV_OK);
    EXPECT_EQ(m.len, 512u);
    EXPECT_EQ(e.len, 3u);
}

std::string Render(const std::vector<uint8_t> &der, uint32_t *code = nullptr) {
    void *rec = nullptr;
    uint32_t used = 0;
    EXPECT_EQ(CmsvAsnDecode(der.data(), static_cast<uint32_t>(der.size()), &g_cmsvX509Name, 0, &rec, &used),
              CMSV_OK);
    char *text = nullptr;
    uint32_t len = 0;
    uint32_t ret = CmsvConvertFromX509Name(static_cast<CmsvX509Name *>(rec), &text, &len);
    if (code != nullptr) {
        *code = ret;
    }
    std::string out = text != nullptr ? std::string(text, len) : "";
    CmsvFree(text);
    CmsvFree(rec);
    return out;
}

TEST(NameTest, RenderingOfFixtureNames) {
    CertHolder ca("ca.der");
    char *text = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(CmsvConvertFromX509Name(&ca.cert->tbs.subject, &text, &len), CMSV_OK);
    EXPECT_STREQ(text, "C=CN,O=Sample Org,OU=Firmware,CN=Sample Intermediate CA");
    EXPECT_EQ(len, strlen(text));
    CmsvFree(text);
    CertHolder root("root.der");
    EXPECT_EQ(CmsvCompareX509Name(&ca.cert->tbs.issuer, &root.cert->tbs.subject), CMSV_OK);
    EXPECT_EQ(CmsvCompareX509Name(&ca.cert->tbs.subject, &root.cert->tbs.subject), CMSV_ERR_UNSPECIFIED);
    EXPECT_EQ(CmsvCompareX509Name(nullptr, &root.cert->tbs.subject), CMSV_ERR_PARAM);
}

TEST(NameTest, RenderingRules) {
    std::vector<uint8_t> all =
        Seq({Set({Attr("55 04 06", "CN")}), Set({Attr("55 04 08", "ST")}), Set({Attr("55 04 07", "Loc")}),
             Set({Attr("55 04 0A", "Org")}),
             Set({Attr("55 04 0B", "Unit"), Attr("2A 86 48 86 F7 0D 01 09 01", "a@b")}),
             Set({Attr("55 1D 0F", "other")})});
    EXPECT_EQ(Render(all), "C=CN,S=ST,L=Loc,O=Org,OU=Unit,E=a@b,X=other");
    // A 200-byte common name is cut to 124 bytes after "CN=".
    std::string longName = Render(CnName(std::string(200, 'n')));
    EXPECT_EQ(longName, "CN=" + std::string(124, 'n'));
    // Unknown attribute type: no text.
    uint32_t code = 0;
    EXPECT_EQ(Render(Seq({Set({Attr("55 04 2A", "given")})}), &code), "");
    EXPECT_EQ(code, CMSV_ERR_UNEXPECTED_TYPE);
    // Three 124-byte names do not fit 255 characters: the third RDN is left out.
    std::string three =
        Render(Seq({Set({Attr("55 04 03", std::string(124, 'a'))}),
                    Set({Attr("55 04 03", std::string(124, 'b'))}), Set({Attr("55 04 06", "XY")})}));
    EXPECT_EQ(three, "CN=" + std::string(124, 'a') + ",CN=" + std::string(124, 'b'));
}

TEST(NameTest, ComparisonRules) {
    auto decode = [](const std::vector<uint8_t> &input) {
        const std::vector<uint8_t> &der = Keep(input);
        void *rec = nullptr;
        uint32_t used = 0;
        EXPECT_EQ(
            CmsvAsnDecode(der.data(), static_cast<uint32_t>(der.size()), &g_cmsvX509Name, 0, &rec, &used),
            CMSV_OK);
        return static_cast<CmsvX509Name *>(rec);
    };
    CmsvX509Name *ab = decode(Seq({Set({Attr("55 04 06", "A")}), Set({Attr("55 04 03", "B")})}));
    CmsvX509Name *ba = decode(Seq({Set({Attr("55 04 03", "B")}), Set({Attr("55 04 06", "A")})}));
    CmsvX509Name *multi1 = decode(Seq({Set({Attr("55 04 03", "B"), Attr("55 04 06", "X")})}));
    CmsvX509Name *multi2 = decode(Seq({Set({Attr("55 04 03", "B"), Attr("55 04 06", "Y")})}));
    EXPECT_EQ(CmsvCompareX509Name(ab, ab), CMSV_OK);
    EXPECT_EQ(CmsvCompareX509Name(ab, ba), CMSV_ERR_UNSPECIFIED);
    EXPECT_EQ(CmsvCompareX509Name(multi1, multi2), CMSV_OK);
    for (auto *n : {ab, ba, multi1, multi2}) {
        CmsvFree(n);
    }
}

TEST(SignatureTest, SelfSignedAndIssuerSignatures) {
    CertHolder root("root.der"), ca("ca.der"), signer("signer.der");
    CertHolder rootPss("root-pss.der"), caPss("ca-pss.der");
    uint32_t self = 9;
    ASSERT_EQ(CmsvX509IsSelfSigned(root.cert, &self), CMSV_OK);
    EXPECT_EQ(self, 1u);
    EXPECT_EQ(root.cert->issuer, root.cert);
    ASSERT_EQ(CmsvX509IsSelfSigned(ca.cert, &self), CMSV_OK);
    EXPECT_EQ(self, 0u);
    ASSERT_EQ(CmsvX509IsSelfSigned(rootPss.cert, &self), CMSV_OK);
    EXPECT_EQ(self, 1u);

    uint32_t result = 9;
    ASSERT_EQ(CmsvX509PubKeyVerify(ca.cert, &ca.cert->signatureValue, &root.cert->tbs.publicKey,
                                   &ca.cert->signatureAlgorithm, &result),
              CMSV_OK);
    EXPECT_EQ(result, 1u);
    ASSERT_EQ(CmsvX509PubKeyVerify(signer.cert, &signer.cert->signatureValue, &root.cert->tbs.publicKey,
                                   &signer.cert->signatureAlgorithm, &result),
              CMSV_OK);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(CmsvX509PubKeyVerify(caPss.cert, &caPss.cert->signatureValue, &rootPss.cert->tbs.publicKey,
                                   &caPss.cert->signatureAlgorithm, &result),
              CMSV_OK);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(CmsvCheckAlgoPara(&rootPss.cert->tbs.keyAlgorithm, &caPss.cert->signatureAlgorithm), CMSV_OK);

    CrlHolder crl("ca.crl.der");
    ASSERT_EQ(CmsvX509PubKeyVerify(crl.crl, &crl.crl->signatureValue, &ca.cert->tbs.publicKey,
                                   &crl.crl->signatureAlgorithm, &result),
              CMSV_OK);
    EXPECT_EQ(result, 1u);
}

TEST(SignatureTest, TamperedCertificateIsNotSelfSigned) {
    std::vector<uint8_t> der = Fixture("root.der");
    der[der.size() - 10] ^= 0x01;  // inside the signature value
    CmsvX509Cert *cert = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(CmsvX509DecodeCert(der.data(), static_cast<uint32_t>(der.size()), &cert, &used), CMSV_OK);
    uint32_t self = 9;
    ASSERT_EQ(CmsvX509IsSelfSigned(cert, &self), CMSV_OK);
    EXPECT_EQ(self, 0u);
    EXPECT_EQ(cert->issuer, nullptr);
    CmsvX509FreeCert(cert);
}

CmsvAlgId *DecodeAlgId(const std::vector<uint8_t> &input) {
    const std::vector<uint8_t> &der = Keep(input);
    void *rec = nullptr;
    uint32_t used = 0;
    EXPECT_EQ(CmsvAsnDecode(der.data(), static_cast<uint32_t>(der.size()), &g_cmsvAlgId, 0, &rec, &used),
              CMSV_OK);
    return static_cast<CmsvAlgId *>(rec);
}

// junk: bytes after the last field of the parameters, which then fail to
// decode as RSASSA-PSS-params.
std::vector<uint8_t> PssAlgId(const char *hashOidHex, int salt, const std::vector<uint8_t> &junk = {}) {
    std::vector<uint8_t> hash = Seq({Tlv(0x06, Hex(hashOidHex))});
    std::vector<uint8_t> mgf = Seq({Tlv(0x06, Hex("2A 86 48 86 F7 0D 01 01 08")), hash});
    std::vector<uint8_t> params =
        Seq({Tlv(0xA0, hash), Tlv(0xA1, mgf), Tlv(0xA2, Tlv(0x02, {static_cast<uint8_t>(salt)})), junk});
    return Seq({Tlv(0x06, Hex("2A 86 48 86 F7 0D 01 01 0A")), params});
}

TEST(PssParamsTest, KeyParametersBindTheSignature) {
    const char *sha256 = "60 86 48 01 65 03 04 02 01";
    const char *sha384 = "60 86 48 01 65 03 04 02 02";
    CmsvAlgId *key32 = DecodeAlgId(PssAlgId(sha256, 32));
    CmsvAlgId *sig20 = DecodeAlgId(PssAlgId(sha256, 20));
    CmsvAlgId *sig64 = DecodeAlgId(PssAlgId(sha256, 64));
    CmsvAlgId *sig384 = DecodeAlgId(PssAlgId(sha384, 32));
    CmsvAlgId *plain = DecodeAlgId(kAlgSha256Rsa);
    CmsvAlgId *keyRsa = DecodeAlgId(Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 01"), Hex("05 00")}));
    CmsvAlgId *keyPssBare = DecodeAlgId(Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 0A")}));
    ASSERT_NE(key32, nullptr);
    EXPECT_EQ(key32->pss.saltLength, 32);
    EXPECT_EQ(plain->trailing.tag, CMSV_ASN_TAG_NULL);
    EXPECT_EQ(plain->parameters.len, 2u);

    EXPECT_EQ(CmsvCheckAlgoPara(key32, sig20), CMSV_ERR_PSS_PARAMS);
    EXPECT_EQ(CmsvCheckAlgoPara(key32, key32), CMSV_OK);
    EXPECT_EQ(CmsvCheckAlgoPara(key32, sig64), CMSV_OK);
    EXPECT_EQ(CmsvCheckAlgoPara(key32, sig384), CMSV_ERR_PSS_PARAMS);
    EXPECT_EQ(CmsvCheckAlgoPara(key32, plain), CMSV_ERR_PSS_PARAMS);
    EXPECT_EQ(CmsvCheckAlgoPara(keyRsa, sig20), CMSV_OK);
    EXPECT_EQ(CmsvCheckAlgoPara(keyPssBare, plain), CMSV_OK);
    EXPECT_EQ(CmsvCheckAlgoPara(plain, sig20), CMSV_OK);  // sha256WithRSAEncryption names an RSA key
    CmsvAlgId *hashOnly = DecodeAlgId(Seq({Tlv(0x06, Hex(sha256))}));
    EXPECT_EQ(CmsvCheckAlgoPara(hashOnly, sig20), CMSV_ERR_ALGORITHM);

    CmsvVerifyInfo info;
    memset(&info, 0, sizeof(info));
    ASSERT_EQ(CmsvVerifyInfoInit(AOID_RSASSAPSS, sig20, &info), CMSV_OK);
    EXPECT_EQ(info.saltLen, 20);
    EXPECT_EQ(info.trailerField, 1);
    EXPECT_EQ(info.mgf1HashAoid, static_cast<uint32_t>(AOID_SHA256));
    ASSERT_EQ(CmsvVerifyInfoInit(AOID_RSA, plain, &info), CMSV_OK);
    EXPECT_EQ(info.saltLen, -1);
    EXPECT_EQ(info.mgf1HashAoid, 0u);
    EXPECT_EQ(CmsvVerifyInfoInit(AOID_RSASSAPSS, keyPssBare, &info), CMSV_ERR_ALGORITHM);

    // Parameters that decode only in part are absent, not half present: the
    // identifier still decodes (the trailing element takes them), but no
    // hash, mask or salt is read from them.
    CmsvAlgId *sigJunk = DecodeAlgId(PssAlgId(sha256, 32, Tlv(0x02, {7})));
    CmsvAlgId *keyJunk = DecodeAlgId(PssAlgId(sha256, 32, Tlv(0x02, {7})));
    ASSERT_NE(sigJunk, nullptr);
    EXPECT_GT(sigJunk->trailing.len, 0u);
    EXPECT_EQ(CmsvVerifyInfoInit(AOID_RSASSAPSS, sigJunk, &info), CMSV_ERR_ALGORITHM);
    EXPECT_EQ(CmsvCheckAlgoPara(key32, sigJunk), CMSV_ERR_PSS_PARAMS);
    EXPECT_EQ(CmsvCheckAlgoPara(keyJunk, key32), CMSV_ERR_PSS_PARAMS);
    CmsvRsaPublicKey key;
    memset(&key, 0, sizeof(key));
    CmsvKeyPart modulus, exponent;
    EXPECT_EQ(InternalGetCertVerifyInfo(&key, sigJunk, &modulus, &exponent, &info), CMSV_ERR_ALGORITHM);
    for (auto *p : {key32, sig20, sig64, sig384, plain, keyRsa, keyPssBare, hashOnly, sigJunk, keyJunk}) {
        CmsvFree(p);
    }
}

}  // namespace
