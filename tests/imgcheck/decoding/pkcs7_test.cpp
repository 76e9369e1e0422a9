// SignedData, SignerInfo and TSTInfo decoding: the fixtures' signatures
// against the openssl command line, and hand-made structures for the limits.
#include <gtest/gtest.h>

#include <cstring>

#include "cmsv_crypto.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_oid.h"
#include "cmsv_pkcs7.h"
#include "decoding_support.h"

using namespace decoding_test;

namespace {

std::string DigestHex(uint32_t hashAoid, const uint8_t *data, uint32_t len) {
    CmsvMdCtx *ctx = nullptr;
    EXPECT_EQ(CmsvMdCreateCtx(&ctx), CMSV_OK);
    EXPECT_EQ(CmsvMdInit(ctx, hashAoid), CMSV_OK);
    EXPECT_EQ(CmsvMdUpdate(ctx, data, len), CMSV_OK);
    uint8_t out[64];
    uint32_t outLen = 0;
    EXPECT_EQ(CmsvMdFinal(ctx, out, &outLen, sizeof(out)), CMSV_OK);
    CmsvMdDestoryCtx(ctx);
    return ToHex(out, outLen);
}

std::string OpensslDigestHex(const std::string &md, const std::string &path) {
    std::string out = Shell("openssl dgst -" + md + " -r '" + path + "'");
    std::string hex = out.substr(0, out.find(' '));
    for (auto &c : hex) {
        c = static_cast<char>(toupper(c));
    }
    return hex;
}

struct SigFixture {
    const char *name;
    const char *md;
    uint32_t hashAoid;
    uint32_t sigAoid;
};

class SignedDataFixtureTest : public ::testing::TestWithParam<SigFixture> {};

TEST_P(SignedDataFixtureTest, FieldsMatchOpenssl) {
    const SigFixture &f = GetParam();
    std::string path = FixturePath(std::string(f.name) + ".der");
    std::vector<uint8_t> der = ReadFile(path);
    CmsvPkcs7Content *sd = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(CmsvPkcs7DecodeSigned(der.data(), static_cast<uint32_t>(der.size()), &sd, &used), CMSV_OK);
    EXPECT_EQ(used, der.size());
    std::string print = Shell("openssl cms -cmsout -print -inform DER -in '" + path + "'");

    EXPECT_EQ(CmsvFindAoid(&sd->contentType, nullptr), static_cast<uint32_t>(AOID_PKCS7_SIGNEDDATA));
    const CmsvPkcs7SignedData &s = sd->signedData;
    EXPECT_NE(print.find("    version: " + std::to_string(s.version) + "\n"), std::string::npos);
    ASSERT_EQ(s.digestAlgorithms.count, 1);
    EXPECT_EQ(CmsvGetHashAoidFromSign(&s.digestAlgorithms.items[0].algorithm), f.hashAoid);
    EXPECT_EQ(s.encapContentInfo.eContent.len, 0u);  // detached
    EXPECT_NE(print.find("eContentType: pkcs7-data"), std::string::npos);
    size_t certs = 0;
    for (size_t at = print.find("cert_info:"); at != std::string::npos;
         at = print.find("cert_info:", at + 1)) {
        certs++;
    }
    EXPECT_EQ(static_cast<size_t>(s.certificates.count), certs);
    EXPECT_EQ(sd->certList.count, s.certificates.count);
    EXPECT_EQ(sd->crlList.count, 0);

    ASSERT_EQ(s.signerInfos.count, 1);
    const CmsvPkcs7SignerInfo &si = s.signerInfos.items[0];
    EXPECT_EQ(si.version, 1);
    // The signer certificate is the one whose issuer and serial the signer names.
    bool found = false;
    for (int32_t i = 0; i < sd->certList.count; i++) {
        const CmsvX509Cert *c = static_cast<CmsvX509Cert *>(sd->certList.items[i]);
        if (CmsvCompareX509Name(&c->tbs.issuer, &si.issuer) == CMSV_OK &&
            CmsvCompareAsnOcts(&c->tbs.serialNumber, &si.serialNumber) == 0) {
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(CmsvGetHashAoidFromSign(&si.digestAlgorithm.algorithm), f.hashAoid);
    EXPECT_EQ(CmsvFindAoid(&si.signatureAlgorithm.algorithm, nullptr), f.sigAoid);
    // Signed attributes: raw [0] encoding kept with SET as its type.
    ASSERT_GT(si.signedAttrsRaw.len, 2u);
    EXPECT_EQ(si.signedAttrsRaw.data[0], 0xA0);
    EXPECT_EQ(si.signedAttrsRaw.tag, CMSV_ASN_TAG_SET);
    EXPECT_EQ(si.signedAttrsRaw.constructed, 1);
    EXPECT_EQ(CmsvFindAoid(&si.signedAttrs.contentType, nullptr), 0u);  // id-data is not in the table
    EXPECT_EQ(ToHex(si.signedAttrs.contentType.data, si.signedAttrs.contentType.len), "2A864886F70D010701");
    EXPECT_EQ(ToHex(si.signedAttrs.messageDigest.data, si.signedAttrs.messageDigest.len),
              OpensslDigestHex(f.md, FixturePath("content.ini")));
    EXPECT_EQ(si.signature.len, 256u);

    // The time-stamp token is the one the generator inserted.
    std::vector<uint8_t> token = Fixture(std::string(f.name) + ".tst");
    ASSERT_EQ(si.unsignedAttrs.timeStampToken.len, token.size());
    EXPECT_EQ(memcmp(si.unsignedAttrs.timeStampToken.data, token.data(), token.size()), 0);

    // Its TSTInfo: the imprint is the digest of the outer signature value.
    CmsvPkcs7Content *tsd = nullptr;
    ASSERT_EQ(CmsvPkcs7DecodeSigned(token.data(), static_cast<uint32_t>(token.size()), &tsd, &used), CMSV_OK);
    EXPECT_EQ(tsd->signedData.version, 3);
    EXPECT_EQ(CmsvFindAoid(&tsd->signedData.encapContentInfo.eContentType, nullptr),
              static_cast<uint32_t>(AOID_PKCS7_TSTINFO));
    const CmsvAsnOcts &eContent = tsd->signedData.encapContentInfo.eContent;
    void *octets = nullptr;
    ASSERT_EQ(CmsvAsnDecode(eContent.data, eContent.len, &g_cmsvAsnOctetString, 0, &octets, &used), CMSV_OK);
    const CmsvAsnOcts *tstDer = static_cast<CmsvAsnOcts *>(octets);
    void *tst = nullptr;
    ASSERT_EQ(CmsvAsnDecode(tstDer->data, tstDer->len, CmsvGetCmsvTimestampInfo(), 0, &tst, &used), CMSV_OK);
    const CmsvTimestampInfo *info = static_cast<CmsvTimestampInfo *>(tst);
    uint32_t imprintHash = CmsvGetHashAoidFromSign(&info->hashAlgorithm.algorithm);
    EXPECT_EQ(imprintHash, f.hashAoid);
    EXPECT_EQ(ToHex(info->hashedMessage.data, info->hashedMessage.len),
              DigestHex(imprintHash, si.signature.data, si.signature.len));
    std::string reply = Shell("openssl ts -reply -token_in -text -in '" +
                              FixturePath(std::string(f.name) + ".tst") + "' | sed -n 's/^Time stamp: //p'");
    int64_t genTime = 0;
    ASSERT_EQ(CmsvConvertDatetimeToTime(&info->genTime, &genTime), CMSV_OK);
    EXPECT_EQ(std::to_string(genTime),
              Shell("date -u -d '" + reply.substr(0, reply.find('\n')) + "' +%s | tr -d '\\n'"));
    CmsvFree(tst);
    CmsvFree(octets);
    CmsvPkcs7FreeSigned(tsd);
    CmsvPkcs7FreeSigned(sd);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SignedDataFixtureTest,
    ::testing::Values(SigFixture{"sig-sha256", "sha256", AOID_SHA256, AOID_RSA},
                      SigFixture{"sig-sha384", "sha384", AOID_SHA384, AOID_RSA},
                      SigFixture{"sig-sha512", "sha512", AOID_SHA512, AOID_RSA},
                      SigFixture{"sig-pss-sha256", "sha256", AOID_SHA256, AOID_RSASSAPSS},
                      SigFixture{"sig-pss-sha384", "sha384", AOID_SHA384, AOID_RSASSAPSS},
                      SigFixture{"sig-pss-sha512", "sha512", AOID_SHA512, AOID_RSASSAPSS}),
    [](const ::testing::TestParamInfo<SigFixture> &info) {
        std::string n = info.param.name;
        for (auto &c : n) {
            c = c == '-' ? '_' : c;
        }
        return n;
    });

TEST(SignedDataFixtureTest, PssSignatureParameters) {
    std::vector<uint8_t> der = Fixture("sig-pss-sha384.der");
    CmsvPkcs7Content *sd = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(CmsvPkcs7DecodeSigned(der.data(), static_cast<uint32_t>(der.size()), &sd, &used), CMSV_OK);
    const CmsvAlgId &alg = sd->signedData.signerInfos.items[0].signatureAlgorithm;
    EXPECT_EQ(CmsvGetHashAoidFromSign(&alg.pss.hashAlgorithm.algorithm), static_cast<uint32_t>(AOID_SHA384));
    EXPECT_EQ(CmsvGetHashAoidFromSign(&alg.pss.maskGenAlgorithm.hash.algorithm),
              static_cast<uint32_t>(AOID_SHA384));
    EXPECT_EQ(alg.pss.saltLength, 32);
    CmsvPkcs7FreeSigned(sd);
}

// Hand-made SignedData for the limits.
const std::vector<uint8_t> kSha256 = Seq({Tlv(0x06, Hex("60 86 48 01 65 03 04 02 01"))});
const std::vector<uint8_t> kSignedDataOid = Tlv(0x06, Hex("2A 86 48 86 F7 0D 01 07 02"));
const std::vector<uint8_t> kDataOid = Tlv(0x06, Hex("2A 86 48 86 F7 0D 01 07 01"));

std::vector<uint8_t> Signer(int version) {
    std::vector<uint8_t> sid =
        Seq({Seq({Set({Seq({Tlv(0x06, Hex("55 04 03")), Tlv(0x0C, Text("x"))})})}), Tlv(0x02, {5})});
    return Seq({Tlv(0x02, {static_cast<uint8_t>(version)}), sid, kSha256,
                Seq({Tlv(0x06, Hex("2A 86 48 86 F7 0D 01 01 0B")), Hex("05 00")}),
                Tlv(0x04, Hex("01 02 03"))});
}

struct Shape {
    int version = 1;  // -1: no version field
    int digestAlgs = 1;
    std::vector<std::vector<uint8_t>> certs;
    bool certField = false;
    int signers = 1;
    int signerVersion = 1;
    std::vector<uint8_t> contentType = kSignedDataOid;
};

std::vector<uint8_t> MakeSignedData(const Shape &s) {
    std::vector<uint8_t> algs, certs, signers;
    for (int i = 0; i < s.digestAlgs; i++) {
        algs = Cat({algs, kSha256});
    }
    for (const auto &c : s.certs) {
        certs = Cat({certs, c});
    }
    for (int i = 0; i < s.signers; i++) {
        signers = Cat({signers, Signer(s.signerVersion)});
    }
    std::vector<uint8_t> body;
    if (s.version >= 0) {
        body = Tlv(0x02, {static_cast<uint8_t>(s.version)});
    }
    body = Cat({body, Tlv(0x31, algs), Seq({kDataOid})});
    if (s.certField) {
        body = Cat({body, Tlv(0xA0, certs)});
    }
    body = Cat({body, Tlv(0x31, signers)});
    return Seq({s.contentType, Tlv(0xA0, Tlv(0x30, body))});
}

std::string LogText() {
    return Shell("cat '" + g_privateLog->Dir() + "/upgrade_crl.log'");
}

TEST(SignedDataLimitsTest, Table) {
    std::vector<uint8_t> cert = Fixture("signer.der");
    std::vector<uint8_t> dummy = Seq({Tlv(0x02, {1})});
    struct Case {
        const char *name;
        Shape shape;
        uint32_t code;
        const char *message;
    };
    Shape plain;
    Shape twoSigners;
    twoSigners.signers = 2;
    Shape twoAlgs;
    twoAlgs.digestAlgs = 2;
    Shape sixCerts;
    sixCerts.certField = true;
    sixCerts.certs = {dummy, dummy, dummy, dummy, dummy, dummy};
    Shape oneCert;
    oneCert.certField = true;
    oneCert.certs = {cert};
    Shape badCert;
    badCert.certField = true;
    badCert.certs = {dummy};
    Shape attrCert;
    attrCert.certField = true;
    attrCert.certs = {Tlv(0xA2, Hex("02 01 01"))};
    Shape v4;
    v4.version = 4;
    Shape v3;
    v3.version = 3;
    Shape noVersion;
    noVersion.version = -1;
    Shape signerV2;
    signerV2.signerVersion = 2;
    Shape data;
    data.contentType = kDataOid;
    Shape noSigner;
    noSigner.signers = 0;
    Case cases[] = {
        {"plain", plain, CMSV_OK, nullptr},
        {"version3", v3, CMSV_OK, nullptr},
        {"one_cert", oneCert, CMSV_OK, nullptr},
        {"no_signer", noSigner, CMSV_OK, nullptr},
        {"two_signers", twoSigners, CMSV_ERR_SIGNED_DATA, nullptr},
        {"two_digest_algorithms", twoAlgs, CMSV_ERR_SIGNED_DATA, nullptr},
        {"six_certificates", sixCerts, CMSV_ERR_SIGNED_DATA, nullptr},
        {"undecodable_certificate", badCert, CMSV_ERR_SIGNED_DATA, "Can't decode cert in cms file"},
        {"attribute_certificate", attrCert, CMSV_ERR_SIGNED_DATA, "Can't decode cert in cms file"},
        {"version4", v4, CMSV_ERR_SIGNED_DATA, "SignedData version error."},
        {"no_version", noVersion, CMSV_ERR_SIGNED_DATA, "SignedData version error."},
        {"signer_version2", signerV2, CMSV_ERR_SIGNED_DATA, "signerInfos version error."},
        {"id_data", data, CMSV_ERR_SIGNED_DATA, "SignedData's OID error!"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> der = MakeSignedData(c.shape);
        CmsvPkcs7Content *sd = nullptr;
        uint32_t used = 0;
        uint32_t ret = CmsvPkcs7DecodeSigned(der.data(), static_cast<uint32_t>(der.size()), &sd, &used);
        EXPECT_EQ(ret, c.code) << c.name << std::hex << " " << ret;
        if (c.message != nullptr) {
            EXPECT_NE(LogText().find(std::string(c.message) + "\n\n"), std::string::npos) << c.name;
        }
        if (ret == CMSV_OK) {
            EXPECT_EQ(sd->certList.count, static_cast<int32_t>(c.shape.certs.size())) << c.name;
            EXPECT_EQ(sd->crlList.count, 0);
        } else {
            EXPECT_EQ(sd, nullptr);
        }
        CmsvPkcs7FreeSigned(sd);
    }
    // A ContentInfo of type id-data without content.
    std::vector<uint8_t> bare = Seq({kDataOid});
    CmsvPkcs7Content *sd = nullptr;
    uint32_t used = 0;
    EXPECT_EQ(CmsvPkcs7DecodeSigned(bare.data(), static_cast<uint32_t>(bare.size()), &sd, &used),
              CMSV_ERR_SIGNED_DATA);
    EXPECT_EQ(CmsvPkcs7DecodeSigned(nullptr, 3, &sd, &used), CMSV_ERR_PARAM);
}

}  // namespace
