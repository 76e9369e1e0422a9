// Base64, PEM blocks and bundles, DER streams and signature inputs.
#include <gtest/gtest.h>

#include <cstring>

#include "cmsv_api.h"
#include "cmsv_ctx.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_pem.h"
#include "decoding_support.h"

using namespace decoding_test;

namespace {

struct B64Case {
    const char *name;
    std::string text;
    uint32_t code;
    std::string decoded;
};

class Base64Test : public ::testing::TestWithParam<B64Case> {};

TEST_P(Base64Test, Decodes) {
    const B64Case &c = GetParam();
    const uint8_t *text = reinterpret_cast<const uint8_t *>(c.text.data());
    uint32_t need = 0;
    uint32_t ret = CmsvBase64Decode(text, static_cast<uint32_t>(c.text.size()), nullptr, &need);
    if (ret == CMSV_OK) {
        std::vector<uint8_t> out(need + 1);
        uint32_t outLen = need;
        ret = CmsvBase64Decode(text, static_cast<uint32_t>(c.text.size()), out.data(), &outLen);
        if (ret == CMSV_OK) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), outLen), c.decoded) << c.name;
        }
    }
    EXPECT_EQ(ret, c.code) << c.name << std::hex << " " << ret;
}

// 57 bytes per 76-column line, as PEM writers wrap.
const std::string k114 = std::string(57, 'a') + std::string(57, 'b');
const std::string k114B64 = Shell("printf '%s' '" + k114 + "' | openssl base64 -A");

INSTANTIATE_TEST_SUITE_P(
    Table, Base64Test,
    ::testing::Values(
        B64Case{"plain", "aGVsbG8=", CMSV_OK, "hello"}, B64Case{"two_pads", "aGk=", CMSV_OK, "hi"},
        B64Case{"two_pads_single", "YQ==", CMSV_OK, "a"},
        B64Case{"lines_lf", k114B64.substr(0, 76) + "\n" + k114B64.substr(76) + "\n", CMSV_OK, k114},
        B64Case{"lines_crlf", k114B64.substr(0, 76) + "\r\n" + k114B64.substr(76) + "\r\n", CMSV_OK, k114},
        B64Case{"short_lines", "aGVs\nbG8=\n", CMSV_OK, "hello"},
        B64Case{"trailing_space", "aGVsbG8=  \t\r\n", CMSV_OK, "hello"},
        B64Case{"four_n_plus_two", "aGVsbG8=aG", CMSV_ERR_BASE64, ""},
        B64Case{"space_inside", "aGVs bG8=", CMSV_ERR_BASE64, ""},
        B64Case{"pad_in_the_middle", "aG=sbG8=", CMSV_ERR_BASE64, ""},
        B64Case{"bad_character", "aGV*bG8=", CMSV_ERR_BASE64, ""},
        B64Case{"high_byte",
                "aGV\xC3"
                "bG8=",
                CMSV_ERR_BASE64, ""},
        B64Case{"lone_cr", "aGVs\rbG8", CMSV_ERR_BASE64, ""},
        B64Case{"pad_then_data", "aG=a", CMSV_ERR_BASE64, ""},
        B64Case{"only_newlines", "\n\n\n\n", CMSV_ERR_BASE64, ""}),
    [](const ::testing::TestParamInfo<B64Case> &info) { return std::string(info.param.name); });

TEST(Base64SizeTest, QueryAndArguments) {
    const uint8_t text[] = "aGVsbG8=";
    uint32_t need = 0;
    ASSERT_EQ(CmsvBase64Decode(text, 8, nullptr, &need), CMSV_OK);
    EXPECT_EQ(need, 5u);
    uint8_t small[2];
    uint32_t len = sizeof(small);
    ASSERT_EQ(CmsvBase64Decode(text, 8, small, &len), CMSV_OK);  // too small: size query
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(CmsvBase64Decode(nullptr, 8, nullptr, &need), CMSV_ERR_PARAM);
    EXPECT_EQ(CmsvBase64Decode(text, 0, nullptr, &need), CMSV_ERR_PARAM);
    EXPECT_EQ(CmsvBase64Decode(text, 8, nullptr, nullptr), CMSV_ERR_PARAM);
    uint8_t *out = nullptr;
    EXPECT_EQ(InternalBase64Decode(reinterpret_cast<const uint8_t *>("\n\n"), 2, &out, &len), CMSV_ERR_PEM);
}

class ContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CmsvVrfCtxParam param;
        memset(&param, 0, sizeof(param));
        param.size = CMSV_CTX_PARAM_SIZE;
        ASSERT_EQ(CmsvVerifyCreateCtx(&ctx_, &param), CMSV_OK);
        memset(&certs_, 0, sizeof(certs_));
        memset(&crls_, 0, sizeof(crls_));
    }
    void TearDown() override {
        CmsvListFree(&certs_, CmsvX509FreeCertItem);
        CmsvListFree(&crls_, CmsvX509FreeCrlItem);
        EXPECT_EQ(CmsvVrfCtxFree(ctx_), CMSV_OK);
    }
    uint32_t Decode(const std::vector<uint8_t> &in) {
        return CmsvDecodeCertCrl(ctx_, in.data(), static_cast<uint32_t>(in.size()), &certs_, &crls_);
    }
    CmsvVrfCtx *ctx_ = nullptr;
    CmsvList certs_;
    CmsvList crls_;
};

TEST_F(ContextTest, PemBundle) {
    ASSERT_EQ(Decode(Fixture("bundle.pem")), CMSV_OK);
    ASSERT_EQ(certs_.count, 1);
    ASSERT_EQ(crls_.count, 2);
    std::vector<uint8_t> ca = Fixture("ca.der");
    const CmsvX509Cert *cert = static_cast<CmsvX509Cert *>(certs_.items[0]);
    ASSERT_EQ(cert->rawLen, ca.size());
    EXPECT_EQ(memcmp(cert->raw, ca.data(), ca.size()), 0);
    std::vector<uint8_t> caCrl = Fixture("ca.crl.der");
    const CmsvX509Crl *crl = static_cast<CmsvX509Crl *>(crls_.items[0]);
    ASSERT_EQ(crl->rawLen, caCrl.size());
    EXPECT_EQ(memcmp(crl->raw, caCrl.data(), caCrl.size()), 0);
    EXPECT_EQ(ctx_->decodedBufs.count, 3);
}

TEST_F(ContextTest, DerStream) {
    ASSERT_EQ(Decode(Fixture("bundle.der")), CMSV_OK);
    EXPECT_EQ(certs_.count, 1);
    EXPECT_EQ(crls_.count, 2);
    EXPECT_EQ(ctx_->decodedBufs.count, 1);
    EXPECT_EQ(ctx_->inputForm, CMSV_INPUT_FORM_DER);
}

TEST_F(ContextTest, DerTrailingBytes) {
    std::vector<uint8_t> der = Fixture("root.der");
    std::vector<uint8_t> ok = der;
    ok.resize(der.size() + 32, 0);
    EXPECT_EQ(Decode(ok), CMSV_OK);
    EXPECT_EQ(certs_.count, 1);
    std::vector<uint8_t> bad = der;
    bad.resize(der.size() + 33, 0);
    EXPECT_NE(Decode(bad), CMSV_OK);
    EXPECT_EQ(certs_.count, 1);  // what the failed input had added is gone again
    EXPECT_EQ(ctx_->decodedBufs.count, 1);
    std::vector<uint8_t> shortInput(der.begin(), der.begin() + 37);
    EXPECT_EQ(Decode(shortInput), CMSV_ERR_PEM);
}

TEST_F(ContextTest, CorruptCertificateBlockIsSkipped) {
    std::string cert = Shell("cat '" + FixturePath("ca.pem") + "'");
    cert[cert.find('\n') + 10] = '*';
    std::string crl = Shell("cat '" + FixturePath("root.crl.pem") + "'");
    std::string text = cert + crl;
    ASSERT_EQ(Decode(std::vector<uint8_t>(text.begin(), text.end())), CMSV_OK);
    EXPECT_EQ(certs_.count, 0);
    EXPECT_EQ(crls_.count, 1);
}

TEST_F(ContextTest, PemBlocksWithCrlfAndUnknownTypes) {
    std::string cert = Shell("sed 's/$/\\r/' '" + FixturePath("ca.pem") + "'");
    std::string other = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    std::string text = other + cert;
    ASSERT_EQ(Decode(std::vector<uint8_t>(text.begin(), text.end())), CMSV_OK);
    EXPECT_EQ(certs_.count, 1);
    std::string unterminated = cert + "-----BEGIN CERTIFICATE-----\nAAAA\n";
    EXPECT_EQ(Decode(std::vector<uint8_t>(unterminated.begin(), unterminated.end())), CMSV_ERR_PEM);
}

TEST_F(ContextTest, SixteenDecodedBuffersPerContext) {
    ASSERT_EQ(Decode(Fixture("root.der")), CMSV_OK);
    std::string crl = Shell("cat '" + FixturePath("ca.crl.pem") + "'");
    std::string twenty;
    for (int i = 0; i < 20; i++) {
        twenty += crl;
    }
    ASSERT_EQ(CmsvDecodeAndCheckCrl(ctx_, reinterpret_cast<const uint8_t *>(twenty.data()),
                                    static_cast<uint32_t>(twenty.size()), &certs_, &crls_),
              CMSV_OK);
    EXPECT_EQ(crls_.count, 15);
    EXPECT_EQ(ctx_->decodedBufs.count, 16);
}

TEST_F(ContextTest, SeventeenDerCrlsFailTheInput) {
    std::vector<uint8_t> crl = Fixture("ca.crl.der");
    std::vector<uint8_t> twenty;
    for (int i = 0; i < 20; i++) {
        twenty.insert(twenty.end(), crl.begin(), crl.end());
    }
    EXPECT_EQ(
        CmsvDecodeAndCheckCrl(ctx_, twenty.data(), static_cast<uint32_t>(twenty.size()), &certs_, &crls_),
        CMSV_ERR_CRL_DECODE);
    EXPECT_EQ(crls_.count, 0);
    std::vector<uint8_t> onlyCert = Fixture("ca.der");
    EXPECT_EQ(
        CmsvDecodeAndCheckCrl(ctx_, onlyCert.data(), static_cast<uint32_t>(onlyCert.size()), &certs_, &crls_),
        CMSV_ERR_CRL_DECODE);
}

TEST_F(ContextTest, SignatureForms) {
    for (const char *name : {"sig-sha256.der", "sig-sha256.pem", "sig-sha256.p7.pem", "sig-pss-sha512.pem"}) {
        std::vector<uint8_t> in = Fixture(name);
        CmsvPkcs7Content *sd = nullptr;
        ASSERT_EQ(CmsvDecodeSignature(ctx_, in.data(), static_cast<uint32_t>(in.size()), &sd), CMSV_OK)
            << name;
        ASSERT_EQ(sd->certList.count, 2);
        // Nothing the context holds points into the caller's buffer.
        const CmsvX509Cert *cert = static_cast<CmsvX509Cert *>(sd->certList.items[0]);
        EXPECT_TRUE(cert->raw < in.data() || cert->raw >= in.data() + in.size()) << name;
        CmsvPkcs7FreeSigned(sd);
    }
    EXPECT_EQ(ctx_->decodedBufs.count, 4);
}

TEST_F(ContextTest, SignatureErrors) {
    CmsvPkcs7Content *sd = nullptr;
    std::vector<uint8_t> der = Fixture("sig-sha256.der");
    EXPECT_EQ(CmsvDecodeSignature(ctx_, der.data(), 37, &sd), CMSV_ERR_PEM);
    EXPECT_EQ(CmsvDecodeSignature(ctx_, der.data(), 200, &sd), CMSV_ERR_SIGNATURE_DECODE);
    std::vector<uint8_t> cert = Fixture("ca.der");
    EXPECT_EQ(CmsvDecodeSignature(ctx_, cert.data(), static_cast<uint32_t>(cert.size()), &sd),
              CMSV_ERR_SIGNATURE_DECODE);
    EXPECT_EQ(sd, nullptr);
    EXPECT_EQ(ctx_->decodedBufs.count, 0);

    std::string cms = Shell("cat '" + FixturePath("sig-sha256.pem") + "'");
    std::string p7 = Shell("cat '" + FixturePath("sig-sha256.p7.pem") + "'");
    std::string cmsNoEnd = cms.substr(0, cms.find("-----END"));
    std::string p7NoEnd = p7.substr(0, p7.find("-----END"));
    EXPECT_EQ(CmsvPemDecodeCms(ctx_, cmsNoEnd.c_str(), static_cast<uint32_t>(cmsNoEnd.size()), &sd),
              CMSV_ERR_PEM);
    EXPECT_EQ(CmsvPemDecodeCms(ctx_, p7NoEnd.c_str(), static_cast<uint32_t>(p7NoEnd.size()), &sd),
              CMSV_ERR_UNSPECIFIED);
    std::string crl = Shell("cat '" + FixturePath("ca.crl.pem") + "'");
    EXPECT_EQ(CmsvPemDecodeCms(ctx_, crl.c_str(), static_cast<uint32_t>(crl.size()), &sd), CMSV_ERR_PEM);
    EXPECT_EQ(CmsvDecodeSignature(ctx_, reinterpret_cast<const uint8_t *>(p7NoEnd.data()),
                                  static_cast<uint32_t>(p7NoEnd.size()), &sd),
              CMSV_ERR_SIGNATURE_DECODE);
    EXPECT_EQ(ctx_->decodedBufs.count, 0);
}

TEST_F(ContextTest, PemBodyMatchesOpensslDer) {
    std::string text = Shell("cat '" + FixturePath("root-pss.pem") + "'");
    CmsvX509Cert *cert = nullptr;
    ASSERT_EQ(InternalPemDecodeCert(ctx_, text.c_str(), static_cast<uint32_t>(text.size()), &cert), CMSV_OK);
    std::vector<uint8_t> der = Fixture("root-pss.der");
    ASSERT_EQ(cert->rawLen, der.size());
    EXPECT_EQ(memcmp(cert->raw, der.data(), der.size()), 0);
    CmsvX509FreeCert(cert);
    CmsvX509Crl *crl = nullptr;
    EXPECT_EQ(InternalPemDecodeCrl(ctx_, text.c_str(), static_cast<uint32_t>(text.size()), &crl),
              CMSV_ERR_PEM);
}

}  // namespace
