// Hostile signatures and CRL sets (make-attack-fixtures.sh): material signed
// under a look-alike hierarchy, forged or tampered parts, certificates that
// break a usage rule. None of them may verify: Begin refuses it with the code
// given, or (code 0) Begin accepts and Final reports an invalid signature.
#include <gtest/gtest.h>

#include "cmsv_errors.h"
#include "verify_support.h"

using namespace verify_test;

namespace {

std::string AttackPath(const std::string &name) {
    return std::string(SOURCE_ROOT) + "/tests/imgcheck/fixtures/attack/" + name;
}

struct AttackCase {
    const char *name;
    std::string sig;
    std::string crlSet;  // CRL file as the upgrade flow passes it
    uint32_t beginCode;  // CMSV_OK: Begin accepts, Final must say invalid
    std::string root = FixturePath("root.der");
};

class AttackRefused : public ::testing::TestWithParam<AttackCase> {};

TEST_P(AttackRefused, NeverVerifies) {
    const AttackCase &c = GetParam();
    VerifyCtx ctx;
    ASSERT_EQ(ctx.AddCert(ReadFile(c.root)), CMSV_OK);
    ASSERT_EQ(ctx.AddCrl(ReadFile(c.crlSet)), CMSV_OK);
    std::vector<uint8_t> sig = ReadFile(c.sig);
    std::vector<uint8_t> content = Fixture("content.ini");
    uint32_t begin = CmsvVerifyDetachSignatureBegin(ctx.get(), sig.data(), static_cast<uint32_t>(sig.size()));
    EXPECT_EQ(begin, c.beginCode) << std::hex << begin;
    if (begin == CMSV_OK) {
        EXPECT_EQ(
            CmsvVerifyDetachSignatureUpdate(ctx.get(), content.data(), static_cast<uint32_t>(content.size())),
            CMSV_OK);
    }
    uint32_t result = 99;
    EXPECT_EQ(CmsvVerifyDetachSignatureFinal(ctx.get(), &result), CMSV_OK);
    EXPECT_EQ(result, 0u);
}

const std::string kBundle = FixturePath("bundle.pem");

const AttackCase kAttacks[] = {
    // Look-alike hierarchy: same names as the real root, CA, signer and TSA.
    {"look_alike_chain", AttackPath("evil-chain.der"), kBundle, CMSV_ERR_ISSUER_NOT_FOUND},
    {"look_alike_chain_with_its_crls", AttackPath("evil-chain.der"), AttackPath("evil-only-crl-set.pem"),
     CMSV_ERR_ISSUER_NOT_FOUND},
    {"look_alike_signer_real_tsa", AttackPath("evil-signer-real-tsa.der"), kBundle,
     CMSV_ERR_ISSUER_NOT_FOUND},
    {"issuer_name_matches_signature_does_not", AttackPath("forged-issuer-sig.der"), kBundle,
     CMSV_ERR_ISSUER_NOT_FOUND},
    {"look_alike_tsa", AttackPath("evil-tsa.der"), kBundle, CMSV_ERR_ISSUER_NOT_FOUND},
    // Real signer, CRL set not (or not validly) from the root's hierarchy.
    {"look_alike_ca_crl", FixturePath("sig-sha256.der"), AttackPath("evil-ca-crl-set.pem"),
     CMSV_ERR_NO_CRL_FOR_CERT},
    {"tampered_ca_crl", FixturePath("sig-sha256.der"), AttackPath("tampered-ca-crl-set.pem"),
     CMSV_ERR_NO_CRL_FOR_CERT},
    {"no_ca_crl", FixturePath("sig-sha256.der"), AttackPath("no-ca-crl-set.pem"), CMSV_ERR_NO_CRL_FOR_CERT},
    {"revoked_signer_tampered_crl", FixturePath("sig-revoked.der"), AttackPath("tampered-ca-crl-set.pem"),
     CMSV_ERR_NO_CRL_FOR_CERT},
    // Signature parts.
    {"other_content", AttackPath("other-content.der"), kBundle, CMSV_OK},
    {"attributes_present_signature_over_content", AttackPath("sig-over-content.der"), kBundle,
     CMSV_ERR_SIGNATURE_VERIFY},
    {"content_type_attribute_wrong", AttackPath("wrong-content-type.der"), kBundle,
     CMSV_ERR_SIGNATURE_VERIFY},
    {"gentime_changed_after_signing", AttackPath("tampered-gentime.der"), kBundle, CMSV_ERR_DIGEST_MISMATCH},
    {"code_signer_as_tsa", AttackPath("code-signer-as-tsa.der"), kBundle, CMSV_ERR_KEY_USAGE},
    {"revoked_tsa", AttackPath("revoked-tsa.der"), AttackPath("revtsa-crl-set.pem"), CMSV_ERR_CERT_REVOKED},
    // Usage rules.
    {"signer_without_digital_signature", AttackPath("signer-nods.der"), kBundle, CMSV_ERR_KEY_USAGE},
    {"signer_without_key_usage", AttackPath("signer-noku.der"), kBundle, CMSV_ERR_KEY_USAGE},
    {"signer_without_eku", AttackPath("signer-noeku.der"), kBundle, CMSV_ERR_KEY_USAGE},
    {"signer_any_eku_first", AttackPath("signer-anyeku.der"), kBundle, CMSV_ERR_KEY_USAGE},
    {"leaf_as_issuer", AttackPath("issuer-leaf.der"), AttackPath("issuer-leaf-crl-set.pem"),
     CMSV_ERR_ISSUER_NOT_FOUND},
    {"issuer_without_basic_constraints", AttackPath("issuer-nobc.der"), AttackPath("issuer-nobc-crl-set.pem"),
     CMSV_ERR_ISSUER_NOT_FOUND},
    {"issuer_without_key_cert_sign", AttackPath("issuer-nocertsign.der"),
     AttackPath("issuer-nocertsign-crl-set.pem"), CMSV_ERR_ISSUER_NOT_FOUND},
    // A CA revoked (keyCompromise) by the root, whose re-keyed successor of the
    // same name issues the current CRL: that CRL does not vouch for the old key.
    {"revoked_ca_rekeyed_successor", VerifyPath("p1-sig.der"), VerifyPath("p1-crl-rekeyed.pem"),
     CMSV_ERR_CERT_REVOKED, ToolRootPath("sample-root-pkcs1.der")},
    {"chain_that_loops", AttackPath("loop-chain.der"), kBundle, CMSV_ERR_ISSUER_NOT_FOUND},
};

INSTANTIATE_TEST_SUITE_P(Cases, AttackRefused, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<AttackCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
