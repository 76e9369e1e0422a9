// The crypto adapter against signatures and digests made by the openssl
// command line: PKCS#1 v1.5 and PSS (salt 20/32/64) with SHA-256/384/512,
// a 2048-bit and a 2056-bit key.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "cmsv_crypto.h"
#include "cmsv_errors.h"
#include "cmsv_oid.h"
#include "decoding_support.h"

using namespace decoding_test;

namespace {

// The names are those of the prepared files, so callers add the ending themselves, such as
// .modulus or .sig.
std::string RawPath(const std::string &name) {
    return FixturePath("raw/" + name);
}

// Builds the key record from a prepared modulus, stored as hex text, and the fixed exponent below.
// The record is cleared first, so fields not set here, the salt length among them, are zero.
CmsvVerifyInfo KeyInfo(const std::string &key, uint32_t keyAoid, uint32_t hashAoid) {
    CmsvVerifyInfo info;
    memset(&info, 0, sizeof(info));
    std::ifstream in(RawPath(key + ".modulus"));
    std::string hex;
    in >> hex;
    std::vector<uint8_t> n = Hex(hex);
    EXPECT_LE(n.size(), sizeof(info.modulus.data));
    memcpy(info.modulus.data, n.data(), n.size());
    info.modulus.len = static_cast<uint32_t>(n.size());
    // The three octets 01 00 01, most significant first, are the common RSA exponent 65537.
    info.exponent.data[0] = 0x01;
    info.exponent.data[1] = 0x00;
    info.exponent.data[2] = 0x01;
    info.exponent.len = 3;
    info.keyAoid = keyAoid;
    info.hashAoid = hashAoid;
    return info;
}

// Runs create, init, update (in two pieces), final, destroy.
uint32_t Verify(const CmsvVerifyInfo &info, const std::vector<uint8_t> &msg, const std::vector<uint8_t> &sig,
                uint32_t *result) {
    CmsvCryptoVerifyCtx *ctx = nullptr;
    uint32_t ret = CmsvCryptoVerifyCreateCtx(&ctx);
    if (ret != CMSV_OK) {
        return ret;
    }
    ret = CmsvCryptoVerifyInit(ctx, &info);
    // Rounds down, so 5 bytes are sent as 2 and 3. The message needs at least 2 bytes: with fewer
    // the first piece would be empty, and the adapter answers an empty update with a parameter
    // error.
    uint32_t half = static_cast<uint32_t>(msg.size() / 2);
    // After the first error the remaining steps are skipped, but the context is still destroyed.
    // The result is then left as the caller set it, because only the final step is given the
    // pointer.
    if (ret == CMSV_OK) {
        ret = CmsvCryptoVerifyUpdate(ctx, msg.data(), half);
    }
    if (ret == CMSV_OK) {
        ret = CmsvCryptoVerifyUpdate(ctx, msg.data() + half, static_cast<uint32_t>(msg.size()) - half);
    }
    if (ret == CMSV_OK) {
        ret = CmsvCryptoVerifyFinal(ctx, sig.data(), static_cast<uint32_t>(sig.size()), result);
    }
    CmsvCryptoVerifyDestroyCtx(ctx);
    return ret;
}

// The three strings are joined into the signature's file name and the test's name, and md also
// becomes the openssl option. They must therefore match the prepared files exactly.
struct SigCase {
    std::string key;
    std::string padding;  // "v15", "pss20", "pss32", "pss64"
    std::string md;
};

// Any name other than sha256 and sha384 is taken as SHA-512, so a new digest needs its own branch.
uint32_t HashAoid(const std::string &md) {
    return md == "sha256" ? AOID_SHA256 : md == "sha384" ? AOID_SHA384 : AOID_SHA512;
}

class SignatureTableTest : public ::testing::TestWithParam<SigCase> {};

TEST_P(SignatureTableTest, AgreesWithOpenssl) {
    const SigCase &c = GetParam();
    // For example raw2048-pss32-sha256.sig.
    std::string sigFile = RawPath(c.key + "-" + c.padding + "-" + c.md + ".sig");
    // The openssl command line checks the prepared signature first. If that passes and the adapter
    // then disagrees, the fault is not in the fixture.
    std::string oracle = "openssl dgst -" + c.md + " -verify '" + RawPath(c.key + ".pub.pem") +
                         "' -signature '" + sigFile + "'";
    if (c.padding != "v15") {
        // With auto, openssl works out the salt length from the signature, so one command serves
        // salts of 20, 32 and 64 octets.
        oracle += " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:auto";
    }
    oracle += " '" + RawPath("msg.txt") + "'";
    ASSERT_EQ(Shell(oracle), "Verified OK\n");

    uint32_t keyAoid = c.padding == "v15" ? AOID_RSA : AOID_RSASSAPSS;
    CmsvVerifyInfo info = KeyInfo(c.key, keyAoid, HashAoid(c.md));
    std::vector<uint8_t> msg = ReadFile(RawPath("msg.txt"));
    std::vector<uint8_t> sig = ReadFile(sigFile);
    // Neither 0 nor 1, so a result that was never written cannot pass for an answer.
    uint32_t result = 9;
    ASSERT_EQ(Verify(info, msg, sig, &result), CMSV_OK);
    EXPECT_EQ(result, 1u);

    // One flipped bit of the message: code 0, result 0.
    msg[0] ^= 0x01;
    ASSERT_EQ(Verify(info, msg, sig, &result), CMSV_OK);
    EXPECT_EQ(result, 0u);
    // Undoes the change, so that the next refusal can come only from the swapped padding and not
    // from the message.
    msg[0] ^= 0x01;
    // The other padding with the same key and signature does not verify.
    info.keyAoid = keyAoid == AOID_RSA ? AOID_RSASSAPSS : AOID_RSA;
    ASSERT_EQ(Verify(info, msg, sig, &result), CMSV_OK);
    EXPECT_EQ(result, 0u);
}

// Two keys, four paddings and three digests give 24 cases, each of which needs its own signature
// file.
std::vector<SigCase> AllCases() {
    std::vector<SigCase> out;
    for (const char *key : {"raw2048", "raw2056"}) {
        for (const char *padding : {"v15", "pss20", "pss32", "pss64"}) {
            for (const char *md : {"sha256", "sha384", "sha512"}) {
                out.push_back({key, padding, md});
            }
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Openssl, SignatureTableTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<SigCase> &info) {
                             // The parts are joined by underscores because GoogleTest allows only
                             // letters, digits and underscores in these names, and each name must
                             // be unique.
                             return info.param.key + "_" + info.param.padding + "_" + info.param.md;
                         });

TEST(SignatureLengthTest, LeadingZeroOctetsMayBeDropped) {
    std::vector<uint8_t> msg = ReadFile(RawPath("leading-zero.txt"));
    std::vector<uint8_t> sig = ReadFile(RawPath("leading-zero.sig"));
    ASSERT_EQ(sig.size(), 256u);
    // The test means something only for a signature that starts with a zero octet, so it stops
    // here if the fixture is ever replaced by one that does not.
    ASSERT_EQ(sig[0], 0x00);
    CmsvVerifyInfo info = KeyInfo("raw2048", AOID_RSA, AOID_SHA256);
    uint32_t result = 9;
    ASSERT_EQ(Verify(info, msg, sig, &result), CMSV_OK);
    EXPECT_EQ(result, 1u);
    // Without its first octet the signature has 255 octets but is still the same number, and it
    // must verify.
    std::vector<uint8_t> shortSig(sig.begin() + 1, sig.end());
    ASSERT_EQ(Verify(info, msg, shortSig, &result), CMSV_OK);
    EXPECT_EQ(result, 1u);
    // Longer than the key: refused, not an error.
    std::vector<uint8_t> longSig(sig);
    // Also the same number, now in 257 octets for a 256-octet key. So the length is judged as well
    // as the value: shorter is accepted, longer is not.
    longSig.insert(longSig.begin(), 0x00);
    ASSERT_EQ(Verify(info, msg, longSig, &result), CMSV_OK);
    EXPECT_EQ(result, 0u);
}

TEST(SignatureLengthTest, KeyWhoseLengthIsNotAMultipleOfEightOctets) {
    // A 2056-bit key has 257-octet signatures: no padding to 264 octets.
    std::vector<uint8_t> sig = ReadFile(RawPath("raw2056-v15-sha256.sig"));
    ASSERT_EQ(sig.size(), 257u);
    CmsvVerifyInfo info = KeyInfo("raw2056", AOID_RSA, AOID_SHA256);
    uint32_t result = 9;
    ASSERT_EQ(Verify(info, ReadFile(RawPath("msg.txt")), sig, &result), CMSV_OK);
    EXPECT_EQ(result, 1u);
}

TEST(DigestTest, MatchesOpensslAndChecksCapacity) {
    std::vector<uint8_t> msg = ReadFile(RawPath("msg.txt"));
    for (const char *md : {"sha256", "sha384", "sha512"}) {
        CmsvMdCtx *ctx = nullptr;
        ASSERT_EQ(CmsvMdCreateCtx(&ctx), CMSV_OK);
        ASSERT_EQ(CmsvMdInit(ctx, HashAoid(md)), CMSV_OK);
        ASSERT_EQ(CmsvMdUpdate(ctx, msg.data(), static_cast<uint32_t>(msg.size())), CMSV_OK);
        // 64 octets hold the largest of the three digests, SHA-512; len tells how many were really
        // written.
        uint8_t out[64];
        uint32_t len = 0;
        ASSERT_EQ(CmsvMdFinal(ctx, out, &len, sizeof(out)), CMSV_OK);
        // With -r openssl prints the digest, a space and then the file name, so the text before
        // the first space is the digest. It is in lower case, hence the conversion above the
        // comparison.
        std::string oracle = Shell(std::string("openssl dgst -") + md + " -r '" + RawPath("msg.txt") + "'");
        std::string hex = ToHex(out, len);
        for (auto &ch : hex) {
            ch = static_cast<char>(tolower(ch));
        }
        EXPECT_EQ(hex, oracle.substr(0, oracle.find(' '))) << md;
        CmsvMdDestoryCtx(ctx);
    }
    CmsvMdCtx *ctx = nullptr;
    ASSERT_EQ(CmsvMdCreateCtx(&ctx), CMSV_OK);
    ASSERT_EQ(CmsvMdInit(ctx, AOID_SHA512), CMSV_OK);
    uint8_t small[32];
    uint32_t len = 0;
    // A SHA-512 digest needs 64 octets and the buffer has 32. The capacity passed in must lead to
    // an error, not to a shortened digest.
    EXPECT_EQ(CmsvMdFinal(ctx, small, &len, sizeof(small)), CMSV_ERR_SAFE_COPY);
    EXPECT_EQ(CmsvMdFinal(ctx, nullptr, &len, 64), CMSV_ERR_PARAM);
    EXPECT_EQ(CmsvMdUpdate(ctx, small, 0), CMSV_ERR_UNSPECIFIED);
    CmsvMdDestoryCtx(ctx);
}

TEST(DigestTest, UnknownAlgorithmIsLogged) {
    CmsvMdCtx *ctx = nullptr;
    ASSERT_EQ(CmsvMdCreateCtx(&ctx), CMSV_OK);
    // This identifier names a signature algorithm that includes a digest, not a digest itself, so
    // it is refused.
    EXPECT_EQ(CmsvMdInit(ctx, AOID_SHA256WITHRSAENCRYPTION), CMSV_ERR_CRYPTO);
    CmsvMdDestoryCtx(ctx);
    // Read from the private log directory of the test run, so the entry is not looked for in a
    // system log.
    std::string log = Shell("cat '" + g_privateLog->Dir() + "/upgrade_crl.log'");
    EXPECT_NE(log.find(" MAJOR root "), std::string::npos);
    EXPECT_NE(log.find("CHECK_TOOL: invalid algorithm.\n\n"), std::string::npos) << log;
    EXPECT_EQ(CmsvMdInit(nullptr, AOID_SHA256), CMSV_ERR_PARAM);
    EXPECT_EQ(CmsvMdCreateCtx(nullptr), CMSV_ERR_PARAM);
}

TEST(VerifyContextTest, ArgumentChecks) {
    CmsvCryptoVerifyCtx *ctx = nullptr;
    EXPECT_EQ(CmsvCryptoVerifyCreateCtx(nullptr), CMSV_ERR_UNSPECIFIED);
    ASSERT_EQ(CmsvCryptoVerifyCreateCtx(&ctx), CMSV_OK);
    CmsvVerifyInfo info = KeyInfo("raw2048", AOID_RSA, AOID_SHA256);
    uint8_t byte = 0;
    uint32_t result = 9;
    EXPECT_EQ(CmsvCryptoVerifyFinal(ctx, &byte, 1, nullptr), CMSV_ERR_PARAM);
    // The result was 9 before the call and is 0 after it, so a caller that ignores the error code
    // does not see a success.
    EXPECT_EQ(CmsvCryptoVerifyFinal(ctx, &byte, 1, &result), CMSV_ERR_PARAM);  // no key yet
    EXPECT_EQ(result, 0u);
    // Each faulty record is a copy of the good one with a single field changed, so the code
    // returned belongs to that field.
    CmsvVerifyInfo noModulus = info;
    noModulus.modulus.len = 0;
    EXPECT_EQ(CmsvCryptoVerifyInit(ctx, &noModulus), CMSV_ERR_PARAM);
    CmsvVerifyInfo badKey = info;
    badKey.keyAoid = AOID_SHA256;
    EXPECT_EQ(CmsvCryptoVerifyInit(ctx, &badKey), CMSV_ERR_CRYPTO_VERIFY_CTX);
    CmsvVerifyInfo badHash = info;
    badHash.hashAoid = AOID_RSA;
    EXPECT_EQ(CmsvCryptoVerifyInit(ctx, &badHash), CMSV_ERR_MALLOC);
    // The same context has just refused three records and must still accept a good one, so a
    // failed init does not spoil it.
    ASSERT_EQ(CmsvCryptoVerifyInit(ctx, &info), CMSV_OK);
    EXPECT_EQ(CmsvCryptoVerifyUpdate(ctx, &byte, 0), CMSV_ERR_PARAM);
    EXPECT_EQ(CmsvCryptoVerifyUpdate(ctx, nullptr, 1), CMSV_ERR_PARAM);
    CmsvCryptoVerifyDestroyCtx(ctx);
    CmsvCryptoVerifyDestroyCtx(nullptr);
    cvb_openssl_uninit();
}

}  // namespace
namespace {

// Keys a hostile certificate could carry (zero or one-byte modulus, exponent
// 0/1/2, oversize exponent): the adapter reads no byte out of bounds and no
// signature of ours verifies.
TEST(CryptoAdapter, DegenerateKeysNeverVerify) {
    struct K {
        std::vector<uint8_t> n, e;
    };
    std::vector<K> keys = {{{0x00}, {0x01}},
                           {{0x01}, {0x01}},
                           {{0x03}, {0x03}},
                           {{0xff}, {0x00}},
                           {{0x00, 0x00}, {0x01, 0x00, 0x01}},
                           {std::vector<uint8_t>(256, 0xff), {0x00}},
                           {std::vector<uint8_t>(256, 0xff), {0x02}},
                           {std::vector<uint8_t>(512, 0x00), {0x01}},
                           {std::vector<uint8_t>(1, 0x80), std::vector<uint8_t>(512, 0xff)}};
    // Two bytes, the least that Verify can split into two pieces that are not empty.
    std::vector<uint8_t> msg = {'a', 'b'};
    for (uint32_t keyAoid : {uint32_t{AOID_RSA}, uint32_t{AOID_RSASSAPSS}}) {
        for (const K &k : keys) {
            // The lengths lie below, at and above those of the various moduli, so signatures
            // shorter and longer than the key both occur.
            for (size_t sl : {size_t{1}, size_t{2}, size_t{256}, size_t{512}}) {
                CmsvVerifyInfo info;
                memset(&info, 0, sizeof(info));
                memcpy(info.modulus.data, k.n.data(), k.n.size());
                info.modulus.len = static_cast<uint32_t>(k.n.size());
                memcpy(info.exponent.data, k.e.data(), k.e.size());
                info.exponent.len = static_cast<uint32_t>(k.e.size());
                info.keyAoid = keyAoid;
                info.hashAoid = AOID_SHA256;
                info.saltLen = -1;
                std::vector<uint8_t> sig(sl, 0x01);
                // Neither 0 nor 1. Init may refuse some of these keys, in which case the result is
                // never written and stays at 99.
                uint32_t result = 99;
                // The return code is deliberately left unchecked: an error and a clean refusal are
                // both acceptable, and only a result of 1 is a failure.
                Verify(info, msg, sig, &result);
                EXPECT_NE(result, 1u) << keyAoid << " " << k.n.size() << " " << k.e.size() << " " << sl;
            }
        }
    }
}
}  // namespace
