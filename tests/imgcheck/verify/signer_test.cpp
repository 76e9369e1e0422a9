// Detached signatures with their time-stamp tokens, and vouchers: accepted
// fixtures (checked by openssl cms -verify and openssl ts -verify as well),
// content fed in chunks, and every refusal the signer rules name.
#include <gtest/gtest.h>

#include <algorithm>

#include "cmsv_errors.h"
#include "verify_support.h"

using namespace verify_test;

namespace {

struct Hierarchy {
    const char *root;    // data/ DER root
    const char *bundle;  // data/ CRL set
};
// Rows point at these two objects, and SignerAccepted picks the PEM root by comparing addresses
// with kPss. A copy of kPss would be paired with the PKCS#1 root.
const Hierarchy kPkcs1{"root.der", "bundle.pem"};
const Hierarchy kPss{"root-pss.der", "bundle-pss.pem"};

// A context holding the root and the CRL set of a hierarchy.
class LoadedCtx : public VerifyCtx {
  public:
    // The root is added on its own because a CRL set does not bring one into the store. Failures
    // are only recorded, as ASSERT cannot be used in a constructor.
    explicit LoadedCtx(const Hierarchy &h = kPkcs1) {
        EXPECT_EQ(AddCert(Fixture(h.root)), CMSV_OK);
        EXPECT_EQ(AddCrl(Fixture(h.bundle)), CMSV_OK);
    }
    uint32_t Begin(const std::vector<uint8_t> &sig) const {
        return CmsvVerifyDetachSignatureBegin(get(), sig.data(), static_cast<uint32_t>(sig.size()));
    }
    // Feeds content in chunks of the given size (0: all at once); returns the
    // result of Final, or 99 when a call failed.
    uint32_t Feed(const std::vector<uint8_t> &content, size_t chunk) const {
        // With chunk 0 the step is the whole content. Otherwise the last piece is cut to what is
        // left: 10 bytes in chunks of 7 go in as 7 and then 3. Empty content makes no Update call
        // at all, so a step of 0 cannot loop.
        size_t step = chunk == 0 ? content.size() : chunk;
        for (size_t at = 0; at < content.size(); at += step) {
            uint32_t n = static_cast<uint32_t>(std::min(step, content.size() - at));
            if (CmsvVerifyDetachSignatureUpdate(get(), content.data() + at, n) != CMSV_OK) {
                return 99;
            }
        }
        // 99 keeps a failed call apart from the verdicts 0 and 1 that Final writes.
        uint32_t result = 99;
        return CmsvVerifyDetachSignatureFinal(get(), &result) == CMSV_OK ? result : 99;
    }
};

struct AcceptCase {
    const char *sig;
    const Hierarchy *hierarchy;
    // Defaults to false so that rows for data/ can leave it out.
    bool verifyDir = false;  // a fixture of verify/ rather than data/

    std::string Path() const {
        std::string name = std::string(sig) + ".der";
        return verifyDir ? VerifyPath(name) : FixturePath(name);
    }
};

class SignerAccepted : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(SignerAccepted, VerifiesInAnyChunking) {
    const AcceptCase &c = GetParam();
    std::vector<uint8_t> sig = ReadFile(c.Path());
    std::vector<uint8_t> content = Fixture("content.ini");
    // Each size starts with a fresh context, so no state carries over from one run to the next.
    // Chunks of 7 divide neither the 64-byte block of SHA-256 nor the 128-byte block of SHA-384
    // and SHA-512, so updates end in the middle of a block.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{0}}) {
        LoadedCtx ctx(*c.hierarchy);
        ASSERT_EQ(ctx.Begin(sig), CMSV_OK) << chunk;
        EXPECT_EQ(ctx.Feed(content, chunk), 1u) << chunk;
    }
    // The oracle agrees, with the CRLs checked along the whole path (the CA
    // file carries the root and the CRL set).
    std::string root = FixturePath(c.hierarchy == &kPss ? "root-pss.pem" : "root.pem");
    // -binary keeps openssl from translating line ends, which would change the signed bytes, and
    // -purpose any turns off its own default purpose check for signers. The semicolon before rm
    // removes the temporary file after a failed verification as well.
    std::string verdict =
        Shell("f=$(mktemp) && cat '" + root + "' '" + FixturePath(c.hierarchy->bundle) +
              "' >\"$f\" && openssl cms -verify -binary -inform DER -in '" + c.Path() + "' -content '" +
              FixturePath("content.ini") +
              "' -CAfile \"$f\" -crl_check_all -purpose any -out /dev/null 2>&1; rm -f \"$f\"");
    EXPECT_NE(verdict.find("Verification successful"), std::string::npos) << verdict;
}

const AcceptCase kAccepted[] = {
    {"sig-sha256", &kPkcs1},
    {"sig-sha384", &kPkcs1},
    {"sig-sha512", &kPkcs1},
    {"sig-pss-sha256", &kPss},
    {"sig-pss-sha384", &kPss},
    {"sig-pss-sha512", &kPss},
    // Without signed attributes: a signature process checks the content.
    {"sig-noattr-sha384", &kPkcs1, true},
    {"sig-pss-noattr-sha512", &kPss, true},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, SignerAccepted, ::testing::ValuesIn(kAccepted),
                         [](const ::testing::TestParamInfo<AcceptCase> &info) {
                             std::string name = info.param.sig;
                             // gtest allows only letters, digits and underscores in a test name,
                             // so the hyphens of the file names have to go.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Signer, PemFormsVerify) {
    for (const char *name : {"sig-sha256.pem", "sig-sha256.p7.pem"}) {
        LoadedCtx ctx;
        ASSERT_EQ(ctx.Begin(Fixture(name)), CMSV_OK) << name;
        EXPECT_EQ(ctx.Feed(Fixture("content.ini"), 0), 1u) << name;
    }
}

TEST(Signer, FlippedContentByteGivesResultZero) {
    std::vector<uint8_t> content = Fixture("content.ini");
    // Flips a single bit and keeps the length, so nothing but the cryptographic check can notice
    // the change.
    content[content.size() / 2] ^= 0x01;
    // A digest process and a signature process (no signed attributes).
    for (const std::string &path : {FixturePath("sig-sha256.der"), VerifyPath("sig-noattr-sha384.der")}) {
        LoadedCtx ctx;
        ASSERT_EQ(ctx.Begin(ReadFile(path)), CMSV_OK) << path;
        // The expected value is 0 and not 99: Update and Final still return CMSV_OK, and only the
        // verdict says that the content does not match. Callers have to look at both.
        EXPECT_EQ(ctx.Feed(content, 0), 0u) << path;
    }
}

struct RefusalCase {
    const char *name;
    // Owns its text, because the path is put together at start-up and is not a literal like the
    // name.
    std::string sigPath;
    uint32_t code;
};

class SignerRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SignerRefused, BeginFailsAndFinalSaysInvalid) {
    const RefusalCase &c = GetParam();
    LoadedCtx ctx;
    std::vector<uint8_t> sig = ReadFile(c.sigPath);
    EXPECT_EQ(ctx.Begin(sig), c.code);
    // Nothing a failed Begin queued may make Final report a valid signature.
    uint32_t result = 99;
    // Final itself succeeds after a failed Begin, so its return code alone must not be read as a
    // valid signature.
    EXPECT_EQ(CmsvVerifyDetachSignatureFinal(ctx.get(), &result), CMSV_OK);
    EXPECT_EQ(result, 0u);
}

// The codes name the rule that refused the signature, and each is reported by Begin, before any
// content is fed. The last row fails only because of the default usage:
// ReleaseUsageAcceptsReleaseSigner accepts the same file once the usage is changed.
const RefusalCase kRefused[] = {
    {"no_token", FixturePath("sig-notst.der"), CMSV_ERR_SIGNED_DATA},
    {"wrong_imprint", VerifyPath("sig-wrong-imprint.der"), CMSV_ERR_TS_IMPRINT},
    {"sha1_imprint", VerifyPath("sig-sha1-imprint.der"), CMSV_ERR_TS_HASH_ALGORITHM},
    {"fractional_gentime", VerifyPath("sig-frac-gentime.der"), CMSV_ERR_TIME_LENGTH},
    {"time_stamping_listed_first", FixturePath("sig-tsfirst.der"), CMSV_ERR_KEY_USAGE},
    {"revoked_signer", FixturePath("sig-revoked.der"), CMSV_ERR_CERT_REVOKED},
    {"no_signer", VerifyPath("sig-nosigner.der"), CMSV_ERR_SIGNED_DATA},
    {"time_stamp_without_signer", VerifyPath("sig-tst-nosigner.der"), CMSV_ERR_SIGNED_DATA},
    {"release_signer_for_code", FixturePath("sig-release.der"), CMSV_ERR_KEY_USAGE},
};

INSTANTIATE_TEST_SUITE_P(Cases, SignerRefused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(Signer, FreshContextFinalIsInvalid) {
    VerifyCtx ctx;
    uint32_t result = 99;
    // Without a Begin, Final still answers, with the verdict invalid, while Update reports that
    // there is no process to feed.
    EXPECT_EQ(CmsvVerifyDetachSignatureFinal(ctx.get(), &result), CMSV_OK);
    EXPECT_EQ(result, 0u);
    uint8_t byte = 0;
    EXPECT_EQ(CmsvVerifyDetachSignatureUpdate(ctx.get(), &byte, 1), CMSV_ERR_NO_PROCESS);
}

TEST(Signer, ReleaseUsageAcceptsReleaseSigner) {
    LoadedCtx ctx;
    // Has to come before Begin, which is the call that checks the signer's key usage.
    ASSERT_EQ(CmsvSetSignatureUsageType(ctx.get(), CMSV_USAGE_RELEASE_SIGNING), CMSV_OK);
    ASSERT_EQ(ctx.Begin(Fixture("sig-release.der")), CMSV_OK);
    EXPECT_EQ(ctx.Feed(Fixture("content.ini"), 0), 1u);
}

TEST(Signer, TimeStampSetsVerificationTime) {
    LoadedCtx ctx;
    ASSERT_EQ(ctx.Begin(Fixture("sig-sha256.der")), CMSV_OK);
    // -token_in tells openssl that the file is a bare token and not a complete time-stamp
    // response.
    std::string text = Shell("openssl ts -reply -in '" + FixturePath("sig-sha256.tst") + "' -token_in -text");
    // 12 is the length of the label with its trailing space, so the line starts at the date.
    std::string line = text.substr(text.find("Time stamp: ") + 12);
    line = line.substr(0, line.find('\n'));
    std::string epoch = Shell("date -u -d '" + line + "' +%s");
    // Begin alone has set the time, as no content has been fed yet. std::stoll stops at the
    // newline that ends the output of date.
    EXPECT_EQ(ctx->verifyTime, std::stoll(epoch)) << line;
    EXPECT_EQ(ctx.Feed(Fixture("content.ini"), 0), 1u);
}

TEST(Signer, QuickFormVerifiesFilesAndResetsTheStore) {
    LoadedCtx ctx;
    uint32_t result = 99;
    EXPECT_EQ(CmsvVerifyDetachSignatureQuick(ctx.get(), FixturePath("content.ini").c_str(),
                                             FixturePath("sig-sha384.der").c_str(), &result),
              CMSV_OK);
    EXPECT_EQ(result, 1u);
    // The CA that came with the CRL set is gone, as after CmsvResetCert in mode 0. The context
    // needs its CRL set again before another signature.
    EXPECT_EQ(ctx->store->certList.count, 1);  // only the root is left
    EXPECT_EQ(CmsvVerifyDetachSignatureQuick(ctx.get(), "", FixturePath("sig-sha384.der").c_str(), &result),
              CMSV_ERR_PARAM);
    // The variable still held 1 from the first call, so this shows that the argument error clears
    // it.
    EXPECT_EQ(result, 0u);
}

TEST(Voucher, ReturnsExactlyItsJsonContent) {
    LoadedCtx ctx;
    std::vector<uint8_t> voucher = VerifyFixture("voucher-signed.der");
    CmsvVoucherContent *content = nullptr;
    ASSERT_EQ(CmsvVerifyVoucherSignatureQuick(ctx.get(), voucher.data(),
                                              static_cast<uint32_t>(voucher.size()), &content),
              CMSV_OK);
    ASSERT_NE(content, nullptr);
    std::vector<uint8_t> json = VerifyFixture("voucher.json");
    // The length is compared along with the bytes, so padding or a terminator counted into the
    // content would fail.
    EXPECT_EQ(std::vector<uint8_t>(content->content, content->content + content->contentLen), json);
    // 1.2.840.113549.1.9.16.1.40
    std::vector<uint8_t> type = decoding_test::Hex("2a864886f70d0109100128");
    EXPECT_EQ(std::vector<uint8_t>(content->contentType, content->contentType + content->contentTypeLen),
              type);
    // The content belongs to the caller, who has to release it with this function.
    EXPECT_EQ(CmsvDestoryVoucherContent(content), CMSV_OK);
}

// A refused voucher hands out nothing: a stale pointer in the caller's
// variable is cleared, so it cannot be freed twice.
struct VoucherRefusal {
    const char *name;
    std::string path;
    uint32_t code;
};

class VoucherRefused : public ::testing::TestWithParam<VoucherRefusal> {};

TEST_P(VoucherRefused, NoContent) {
    const VoucherRefusal &c = GetParam();
    LoadedCtx ctx;
    std::vector<uint8_t> sig = ReadFile(c.path);
    // The stale object lives on the stack, so the refused call has to clear the pointer without
    // trying to free what it points to.
    CmsvVoucherContent stale{};
    CmsvVoucherContent *content = &stale;
    EXPECT_EQ(
        CmsvVerifyVoucherSignatureQuick(ctx.get(), sig.data(), static_cast<uint32_t>(sig.size()), &content),
        c.code);
    EXPECT_EQ(content, nullptr);
    // Set again, because the first call left it null and the file form has to be seen clearing it
    // by itself.
    content = &stale;
    EXPECT_EQ(CmsvVerifyVoucherSignatureQuickFile(ctx.get(), c.path.c_str(), &content), c.code);
    EXPECT_EQ(content, nullptr);
}

// The first row is a signature that SignerAccepted verifies. As a voucher it is refused for its
// content type.
const VoucherRefusal kVoucherRefused[] = {
    {"code_signature", FixturePath("sig-sha256.der"), CMSV_ERR_VOUCHER_TYPE},
    {"no_signer", VerifyPath("voucher-nosigner.der"), CMSV_ERR_SIGNED_DATA},
};

INSTANTIATE_TEST_SUITE_P(Cases, VoucherRefused, ::testing::ValuesIn(kVoucherRefused),
                         [](const ::testing::TestParamInfo<VoucherRefusal> &info) {
                             return std::string(info.param.name);
                         });

TEST(Voucher, UnreadableFileHandsOutNothing) {
    LoadedCtx ctx;
    CmsvVoucherContent stale{};
    CmsvVoucherContent *content = &stale;
    // The failure happens before there is any data to decode, and the output pointer is cleared
    // even so.
    EXPECT_EQ(
        CmsvVerifyVoucherSignatureQuickFile(ctx.get(), VerifyPath("no-such-voucher.der").c_str(), &content),
        CMSV_ERR_FILE_OPEN);
    EXPECT_EQ(content, nullptr);
}

TEST(Voucher, FileFormResetsTheStore) {
    LoadedCtx ctx;
    CmsvVoucherContent *content = nullptr;
    ASSERT_EQ(
        CmsvVerifyVoucherSignatureQuickFile(ctx.get(), VerifyPath("voucher-signed.der").c_str(), &content),
        CMSV_OK);
    EXPECT_EQ(ctx->store->certList.count, 1);
    // The CRLs are dropped along with the CA, and only the root stays for the next call.
    EXPECT_EQ(ctx->store->crlList.count, 0);
    EXPECT_EQ(CmsvDestoryVoucherContent(content), CMSV_OK);
}

}  // namespace
