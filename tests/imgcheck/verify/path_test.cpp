// Path validation: issuer search, CRL selection, revocation and date rules,
// the depth bound and the store's duplicate rules. Where the openssl command
// line judges a case the same way, it is asked too.
#include <gtest/gtest.h>

#include "cmsv_errors.h"
#include "verify_support.h"

using namespace verify_test;

namespace {

// One validation of a certificate under the fixture root and CA. The rows differ in the CRLs
// loaded, the moment of validation and the role of the certificate.
struct PathCase {
    const char *name;
    std::vector<const char *> crls;  // CRL files of verify/ (PEM), in store order
    const char *cert;                // certificate of data/ to validate
    int64_t time;
    // Non-zero validates the certificate as a time-stamp signer. A key compromise dated after the
    // validation time then still revokes it, while with 0 the same CRL lets an end entity pass.
    int timeStamp;
    uint32_t code;
    bool oracle;  // openssl verify -crl_check_all agrees
};

// Gives openssl the same material as the store: the root as the trust anchor, the CA as an
// untrusted helper and the row's CRLs. -crl_check_all asks for a CRL for each certificate below
// the root, not just the last one. Standard error is joined in so that a failed test shows the
// reason.
std::string OpensslVerify(const PathCase &c) {
    std::string cmd = "openssl verify -attime " + std::to_string(c.time) + " -crl_check_all -CAfile '" +
                      FixturePath("root.pem") + "' -untrusted '" + FixturePath("ca.pem") + "'";
    for (const char *crl : c.crls) {
        cmd += " -CRLfile '" + VerifyPath(crl) + "'";
    }
    return Shell(cmd + " '" + FixturePath(std::string(c.cert) + ".pem") + "' 2>&1");
}

class PathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTable, WalkResult) {
    const PathCase &c = GetParam();
    VerifyCtx ctx;
    // The root has to come in through AddCert, since AddCrl takes no root from a CRL file, as
    // AddCrlSkipsIdenticalCrlAndRoots shows.
    ASSERT_EQ(ctx.AddCert(Fixture("root.der")), CMSV_OK);
    std::vector<std::vector<uint8_t>> parts;
    for (const char *crl : c.crls) {
        parts.push_back(VerifyFixture(crl));
    }
    // The CA certificate travels with the CRLs. Without it the walk would have no issuer for the
    // certificate under test.
    parts.push_back(Fixture("ca.pem"));
    ASSERT_EQ(ctx.AddCrl(Concat(parts)), CMSV_OK);
    std::vector<uint8_t> der = Fixture(std::string(c.cert) + ".der");
    ASSERT_EQ(ctx.AddCert(der), CMSV_OK);
    CmsvX509Cert *cert = ctx.Find(der);
    ASSERT_NE(cert, nullptr);

    // Validity dates and CRL dates are judged at this moment, so a fixed value keeps the rows
    // independent of the clock.
    ctx->verifyTime = c.time;
    // 7 is neither of the two verdicts, so the check below also proves that a failing walk writes
    // 0.
    uint32_t result = 7;
    EXPECT_EQ(CmsvPkiVerifyCert(ctx.get(), cert, 1, c.timeStamp, &result), c.code);
    EXPECT_EQ(result, c.code == CMSV_OK ? 1u : 0u);
    // The depth has to be back at 0 after a failure as well. A leftover level would count towards
    // the limit of the next walk in the same context, as ElevenNestedWalksAreTooDeep shows by
    // setting it by hand.
    EXPECT_EQ(ctx->pathDepth, 0);
    if (c.oracle) {
        std::string verdict = OpensslVerify(c);
        // Agreement is required in both directions: openssl has to reject what the walk rejects,
        // though its reason is not compared.
        EXPECT_EQ(verdict.find(": OK") != std::string::npos, c.code == CMSV_OK) << verdict;
    }
}

// The CRL rules show best in pairs of rows. An expired CRL cannot clear a certificate
// (expired_crl_alone ends in CMSV_ERR_NO_CRL_FOR_CERT) but can still revoke one
// (expired_crl_still_revokes). In listing_crl_wins a clean CRL of the same CA comes first in the
// store, so a search that stopped at the first usable CRL would accept the signer. For a CA, a
// later key compromise revokes and a later superseded entry does not.
const PathCase kPathCases[] = {
    {"valid", {"root-empty.crl.pem", "ca-empty.crl.pem"}, "signer", kTime2026, 0, CMSV_OK, true},
    {"ca_crl_missing", {"root-empty.crl.pem"}, "signer", kTime2026, 0, CMSV_ERR_NO_CRL_FOR_CERT, true},
    {"root_crl_missing", {"ca-empty.crl.pem"}, "signer", kTime2026, 0, CMSV_ERR_NO_CRL_FOR_CERT, true},
    {"expired_crl_alone",
     {"root-empty.crl.pem", "ca-expired.crl.pem"},
     "signer",
     kTime2026,
     0,
     CMSV_ERR_NO_CRL_FOR_CERT,
     true},
    {"listing_crl_wins",
     {"root-empty.crl.pem", "ca-empty.crl.pem", "ca-revsigner-2025.crl.pem"},
     "signer",
     kTime2026,
     0,
     CMSV_ERR_CERT_REVOKED,
     false},
    {"expired_crl_still_revokes",
     {"root-empty.crl.pem", "ca-revsigner-expired.crl.pem"},
     "signer",
     kTime2026,
     0,
     CMSV_ERR_CERT_REVOKED,
     false},
    {"end_entity_key_compromise_later",
     {"root-empty.crl.pem", "ca-revsigner-2030.crl.pem"},
     "signer",
     kTime2026,
     0,
     CMSV_OK,
     false},
    {"time_stamp_key_compromise_later",
     {"root-empty.crl.pem", "ca-revsigner-2030.crl.pem"},
     "signer",
     kTime2026,
     1,
     CMSV_ERR_CERT_REVOKED,
     false},
    {"ca_key_compromise_later",
     {"root-revca-2030.crl.pem", "ca-empty.crl.pem"},
     "signer",
     kTime2026,
     0,
     CMSV_ERR_CERT_REVOKED,
     false},
    {"ca_superseded_later",
     {"root-supca-2030.crl.pem", "ca-empty.crl.pem"},
     "signer",
     kTime2026,
     0,
     CMSV_OK,
     false},
    {"not_yet_valid",
     {"root-empty.crl.pem", "ca-empty.crl.pem"},
     "signer",
     kTime2023,
     0,
     CMSV_ERR_CERT_NOT_YET_VALID,
     true},
    {"expired",
     {"root-empty.crl.pem", "ca-empty.crl.pem"},
     "signer",
     kTime2045,
     0,
     CMSV_ERR_CERT_EXPIRED,
     true},
    {"indirect_root_crl_revokes",
     {"root-indirect.crl.pem", "ca-empty.crl.pem"},
     "signer",
     kTime2026,
     0,
     CMSV_ERR_CERT_REVOKED,
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PathTable, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(PathRoot, RootPastNotAfterFailsItself) {
    VerifyCtx ctx;
    std::vector<uint8_t> root = Fixture("root.der");
    ASSERT_EQ(ctx.AddCert(root), CMSV_OK);
    // Being trusted does not exempt a root from its own dates.
    ctx->verifyTime = kTime2045;
    uint32_t result = 0;
    EXPECT_EQ(CmsvPkiVerifyCert(ctx.get(), ctx.Find(root), 1, 0, &result), CMSV_ERR_CERT_EXPIRED);
    ctx->verifyTime = kTime2026;
    // The same context now succeeds, so the failed walk left nothing behind. No CRL is loaded
    // either: a root validated by itself needs none.
    EXPECT_EQ(CmsvPkiVerifyCert(ctx.get(), ctx.Find(root), 1, 0, &result), CMSV_OK);
    EXPECT_EQ(result, 1u);
}

// Nine intermediates: the leaf's walk nests ten CRL-issuer walks (nine CAs and
// the root), the most that is allowed.
class ChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ctx_.AddCert(Fixture("root.der")), CMSV_OK);
        // One DER stream: it takes one of the context's 16 decoded buffers,
        // where 19 PEM blocks would need 19.
        std::vector<std::vector<uint8_t>> parts;
        // Nine pairs of certificate and CRL plus the leaf's CRL make the 19 objects. With the root
        // and the leaf the store ends up with 11 certificates, below its limit of 16.
        for (int i = 1; i <= 9; i++) {
            parts.push_back(VerifyFixture("chain" + std::to_string(i) + ".der"));
            parts.push_back(VerifyFixture("chain" + std::to_string(i) + "-by.crl.der"));
        }
        parts.push_back(VerifyFixture("chain-leaf-by.crl.der"));
        ASSERT_EQ(ctx_.AddCrl(Concat(parts)), CMSV_OK);
        leaf_ = VerifyFixture("chain-leaf.der");
        ASSERT_EQ(ctx_.AddCert(leaf_), CMSV_OK);
        ctx_->verifyTime = kTime2026;
    }
    VerifyCtx ctx_;
    std::vector<uint8_t> leaf_;
};

TEST_F(ChainTest, NineIntermediatesValidate) {
    uint32_t result = 0;
    EXPECT_EQ(CmsvPkiVerifyCert(ctx_.get(), ctx_.Find(leaf_), 1, 0, &result), CMSV_OK);
    EXPECT_EQ(result, 1u);
    // openssl gets the same chain in PEM form, with one option for each file. Its verdict confirms
    // that the fixtures form a valid path, so a failure above would point at the walk.
    std::string untrusted, crls;
    for (int i = 1; i <= 9; i++) {
        untrusted += " -untrusted '" + VerifyPath("chain" + std::to_string(i) + ".pem") + "'";
        crls += " -CRLfile '" + VerifyPath("chain" + std::to_string(i) + "-by.crl.pem") + "'";
    }
    std::string verdict =
        Shell("openssl verify -attime " + std::to_string(kTime2026) + " -crl_check_all -CAfile '" +
              FixturePath("root.pem") + "'" + untrusted + crls + " -CRLfile '" +
              VerifyPath("chain-leaf-by.crl.pem") + "' '" + VerifyPath("chain-leaf.pem") + "' 2>&1");
    EXPECT_NE(verdict.find(": OK"), std::string::npos) << verdict;
}

TEST_F(ChainTest, ElevenNestedWalksAreTooDeep) {
    // A walk that starts nested one level down needs an eleventh nested walk.
    ctx_->pathDepth = 1;
    // Starting from 1 shows that the refusal clears the result. The chain is the one that
    // NineIntermediatesValidate accepts from depth 0, so the extra level alone causes the error.
    uint32_t result = 1;
    EXPECT_EQ(CmsvPkiVerifyCert(ctx_.get(), ctx_.Find(leaf_), 0, 0, &result), CMSV_ERR_PATH_TOO_DEEP);
    EXPECT_EQ(result, 0u);
}

TEST(PathStore, DuplicateAndConflictingCertificates) {
    VerifyCtx ctx;
    std::vector<uint8_t> signer = Fixture("signer.der");
    ASSERT_EQ(ctx.AddCert(signer), CMSV_OK);
    ASSERT_EQ(ctx.AddCert(signer), CMSV_OK);  // the add function takes a duplicate as success
    EXPECT_EQ(ctx->store->certList.count, 1);

    // Same signature value, one changed content byte (inside the subject).
    std::vector<uint8_t> forged = signer;
    std::string text(forged.begin(), forged.end());
    size_t at = text.find("Sample Code Signer");
    ASSERT_NE(at, std::string::npos);
    forged[at] = 'X';
    CmsvX509Cert *cert = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(CmsvX509DecodeCert(forged.data(), static_cast<uint32_t>(forged.size()), &cert, &used), CMSV_OK);
    // The store takes an equal signature value over different content as a conflict, and a fully
    // equal certificate as already present. The public add function turns only the latter into
    // success.
    EXPECT_EQ(CmsvPkiStoreAddCert(ctx.get(), cert), CMSV_ERR_CERT_CONFLICT);
    CmsvX509Cert *same = nullptr;
    ASSERT_EQ(CmsvX509DecodeCert(signer.data(), static_cast<uint32_t>(signer.size()), &same, &used), CMSV_OK);
    EXPECT_EQ(CmsvPkiStoreAddCert(ctx.get(), same), CMSV_ERR_CERT_EXISTS);
    CmsvX509FreeCert(cert);
    CmsvX509FreeCert(same);
}

// Look-up by issuer and serial; empty arguments find nothing, even a stored
// certificate whose issuer name is empty as well.
TEST(PathStore, FindByIssuerAndSerial) {
    VerifyCtx ctx;
    std::vector<uint8_t> signer = Fixture("signer.der");
    ASSERT_EQ(ctx.AddCert(signer), CMSV_OK);
    CmsvX509Cert *stored = ctx.Find(signer);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(CmsvPkiFindCertByIssuerSn(ctx.get(), &stored->tbs.issuer, &stored->tbs.serialNumber), stored);

    CmsvX509Cert *nameless = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(CmsvX509DecodeCert(signer.data(), static_cast<uint32_t>(signer.size()), &nameless, &used),
              CMSV_OK);
    // Gives the store a certificate with an empty issuer, so that a look-up with an empty name has
    // something it could wrongly match.
    nameless->tbs.issuer.count = 0;
    // The conflict check goes by the signature value, so with the full length this changed copy
    // would be refused like the forged one above.
    nameless->signatureValue.len--;  // not a duplicate of the stored one
    ASSERT_EQ(CmsvPkiStoreAddCert(ctx.get(), nameless), CMSV_OK);
    CmsvX509Name empty{};
    CmsvAsnOcts noSerial{};
    // Issuer and serial both equal those of the stored nameless certificate, so a null answer
    // means that an empty name is refused, not that nothing matched.
    EXPECT_EQ(CmsvPkiFindCertByIssuerSn(ctx.get(), &empty, &nameless->tbs.serialNumber), nullptr);
    EXPECT_EQ(CmsvPkiFindCertByIssuerSn(ctx.get(), &stored->tbs.issuer, &noSerial), nullptr);
    EXPECT_EQ(CmsvPkiFindCertByIssuerSn(ctx.get(), nullptr, &stored->tbs.serialNumber), nullptr);
    // The test releases its certificate after a successful add too, just as after the refused ones
    // above: adding does not take over the caller's pointer.
    CmsvX509FreeCert(nameless);
}

TEST(PathStore, SeventeenthCertificateIsRefused) {
    VerifyCtx ctx;
    std::vector<std::string> names;
    for (int i = 1; i <= 9; i++) {
        names.push_back(VerifyPath("chain" + std::to_string(i) + ".der"));
    }
    // Eight more names after the nine of the chain make 17, so the last one, at index 16, meets a
    // full store.
    for (const char *n : {"root", "ca", "signer", "tsa", "release", "voucher", "tsfirst", "revoked"}) {
        names.push_back(FixturePath(std::string(n) + ".der"));
    }
    for (size_t i = 0; i < names.size(); i++) {
        uint32_t expected = (i < 16) ? CMSV_OK : CMSV_ERR_LIST_FULL;
        EXPECT_EQ(ctx.AddCert(ReadFile(names[i])), expected) << names[i];
    }
    EXPECT_EQ(ctx->store->certList.count, 16);
}

TEST(PathStore, ResetKeepsRootsInModeZero) {
    VerifyCtx ctx;
    ASSERT_EQ(ctx.AddCert(Fixture("root.der")), CMSV_OK);
    ASSERT_EQ(ctx.AddCert(Fixture("ca.der")), CMSV_OK);
    // The CA arrives a second time here, which is no error.
    ASSERT_EQ(ctx.AddCrl(Concat({VerifyFixture("root-empty.crl.pem"), Fixture("ca.pem")})), CMSV_OK);
    // Mode 0 drops the CA and keeps the root, mode 1 empties the list, and the value 2 is refused.
    EXPECT_EQ(CmsvResetCert(ctx.get(), 0), CMSV_OK);
    EXPECT_EQ(ctx->store->certList.count, 1);
    EXPECT_NE(ctx.Find(Fixture("root.der")), nullptr);
    EXPECT_EQ(CmsvResetCrl(ctx.get()), CMSV_OK);
    EXPECT_EQ(ctx->store->crlList.count, 0);
    EXPECT_EQ(CmsvResetCert(ctx.get(), 1), CMSV_OK);
    EXPECT_EQ(ctx->store->certList.count, 0);
    EXPECT_EQ(CmsvResetCert(ctx.get(), 2), CMSV_ERR_PARAM);
}

TEST(PathStore, AddCrlSkipsIdenticalCrlAndRoots) {
    VerifyCtx ctx;
    std::vector<uint8_t> crl = VerifyFixture("root-empty.crl.pem");
    ASSERT_EQ(ctx.AddCrl(Concat({crl, crl, Fixture("root.pem"), Fixture("ca.pem")})), CMSV_OK);
    EXPECT_EQ(ctx->store->crlList.count, 1);
    EXPECT_EQ(ctx->store->certList.count, 1);  // the CA; the root is not taken from a CRL file
    // Certificates alone do not make a CRL file, even when the CA in it is already stored.
    EXPECT_EQ(ctx.AddCrl(Fixture("ca.pem")), CMSV_ERR_CRL_DECODE);
}

}  // namespace
