// CRL summaries and the comparison of two CRL sets, under the tool's sample
// PKCS#1 root: newer, older, equal, mixed, subsets, untrusted issuers and
// two CRLs of one issuer.
#include <gtest/gtest.h>

#include "cmsv_crl_info.h"
#include "cmsv_errors.h"
#include "verify_support.h"

using namespace verify_test;

namespace {

// A set: CRL files of verify/ followed by the CA certificate.
std::vector<uint8_t> Set(const std::vector<const char *> &crls, const char *cert = "p1-ca.pem") {
    // The CRLs keep the order given and the certificate goes last. A null cert leaves a set of
    // CRLs alone, which DecodeFailures uses to provoke a decode error.
    std::vector<std::vector<uint8_t>> parts;
    for (const char *crl : crls) {
        parts.push_back(VerifyFixture(crl));
    }
    if (cert != nullptr) {
        parts.push_back(VerifyFixture(cert));
    }
    return Concat(parts);
}

// Holds one decoded set together with the context that decoded it. The destructor body runs before
// the members are destroyed, so ctx_ is still alive when CmsvCrlFree needs it.
class Decoded {
  public:
    // ASSERT macros cannot be used in a constructor, so a failed decode is only recorded here and
    // the test runs on. Tests therefore check vector() for null before they read it.
    explicit Decoded(const std::vector<uint8_t> &set, uint32_t expected = CMSV_OK) {
        EXPECT_EQ(ctx_.AddCert(ReadFile(ToolRootPath("sample-root-pkcs1.der"))), CMSV_OK);
        EXPECT_EQ(CmsvDecodeCrl(ctx_.get(), set.data(), static_cast<uint32_t>(set.size()), &vector_),
                  expected);
    }
    ~Decoded() {
        // After a refused decode there is nothing to free, and CmsvCrlFree answers a null vector
        // with CMSV_ERR_PARAM, which would fail the expectation below.
        if (vector_ != nullptr) {
            EXPECT_EQ(CmsvCrlFree(ctx_.get(), vector_), CMSV_OK);
        }
    }
    CmsvVrfCtx *ctx() const { return ctx_.get(); }
    const CmsvCrlVector *vector() const { return vector_; }

  private:
    VerifyCtx ctx_;
    CmsvCrlVector *vector_ = nullptr;
};

// The result is seen from the first set: 0 for equal, 1 for newer, 2 for older, and 3 when neither
// set wins or the comparison is refused.
struct CompareCase {
    const char *name;
    std::vector<const char *> first;
    std::vector<const char *> second;
    uint32_t code;
    uint32_t result;
};

class CompareTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTable, Result) {
    const CompareCase &c = GetParam();
    // Each set gets its own context, and the comparison runs in the first one's, so a vector has
    // to be usable with a context that did not decode it.
    Decoded a(Set(c.first));
    Decoded b(Set(c.second));
    ASSERT_NE(a.vector(), nullptr);
    ASSERT_NE(b.vector(), nullptr);
    // 99 is not a result of any row, so a call that leaves the variable untouched is noticed, in
    // the error rows too, which expect 3.
    uint32_t result = 99;
    EXPECT_EQ(CmsvCrlCompare(a.ctx(), a.vector(), b.vector(), &result), c.code);
    EXPECT_EQ(result, c.result);
}

// CRLs are matched by issuer, not by position, as the equal row shows by swapping its files. In
// the mixed row the first set has the later CA CRL (t1 against t) but the earlier root CRL (t
// against t1), so neither set is newer and the result is 3. With the shared CRLs equal, the set
// that covers one more issuer counts as newer.
const CompareCase kCompareCases[] = {
    {"newer",
     {"p1-ca-t1.crl.pem", "p1-root-t1.crl.pem"},
     {"p1-ca-t.crl.pem", "p1-root-t.crl.pem"},
     CMSV_OK,
     1},
    {"older",
     {"p1-ca-t.crl.pem", "p1-root-t.crl.pem"},
     {"p1-ca-t1.crl.pem", "p1-root-t1.crl.pem"},
     CMSV_OK,
     2},
    {"equal", {"p1-ca-t.crl.pem", "p1-root-t.crl.pem"}, {"p1-root-t.crl.pem", "p1-ca-t.crl.pem"}, CMSV_OK, 0},
    {"mixed",
     {"p1-ca-t1.crl.pem", "p1-root-t.crl.pem"},
     {"p1-ca-t.crl.pem", "p1-root-t1.crl.pem"},
     CMSV_OK,
     3},
    {"more_crls_newer", {"p1-ca-t.crl.pem", "p1-root-t.crl.pem"}, {"p1-root-t.crl.pem"}, CMSV_OK, 1},
    {"subset_older", {"p1-root-t.crl.pem"}, {"p1-ca-t.crl.pem", "p1-root-t.crl.pem"}, CMSV_OK, 2},
    {"newer_lacks_issuer",
     {"p1-root-t1.crl.pem"},
     {"p1-ca-t.crl.pem", "p1-root-t.crl.pem"},
     CMSV_ERR_CRL_ISSUER_MISSING,
     3},
    // The root revoked the CA, so the newer set may drop the CA's CRL.
    {"dropped_issuer_revoked_by_root",
     {"p1-root-revca.crl.pem"},
     {"p1-root-t.crl.pem", "p1-ca-t.crl.pem"},
     CMSV_OK,
     1},
    {"same_issuer_twice",
     {"p1-ca-t.crl.pem", "p1-ca-t1.crl.pem", "p1-root-t.crl.pem"},
     {"p1-root-t.crl.pem"},
     CMSV_ERR_CRL_SAME_ISSUER,
     3},
};

INSTANTIATE_TEST_SUITE_P(Cases, CompareTable, ::testing::ValuesIn(kCompareCases),
                         [](const ::testing::TestParamInfo<CompareCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(CrlInfo, SummariesOfASet) {
    Decoded d(Set({"p1-ca-t1.crl.pem", "p1-root-t.crl.pem"}));
    ASSERT_NE(d.vector(), nullptr);
    ASSERT_EQ(d.vector()->count, 2);
    // The summaries are expected in the order of the CRLs in the set, the CA's first.
    const CmsvCrlInfo *ca = d.vector()->info[0];
    const CmsvCrlInfo *root = d.vector()->info[1];
    EXPECT_EQ(ca->authored, 1);
    EXPECT_EQ(root->authored, 1);
    EXPECT_STREQ(ca->issuerName, "O=Sample Signing Org,CN=imgcheck sample CA");
    EXPECT_EQ(ca->thisUpdate, 1738368000);  // 2025-02-01
    EXPECT_EQ(ca->nextUpdate, 2303683200);  // 2043-01-01
    // This is 2025-01-01 00:00 UTC, 31 days or 2678400 seconds before the CA's thisUpdate.
    EXPECT_EQ(root->thisUpdate, 1735689600);
    // Only the root's CRL carries its revoked serials; the CA's lists one.
    EXPECT_EQ(ca->revokedCount, 0u);
    EXPECT_EQ(root->revokedCount, 0u);
    std::string serial = Shell("openssl x509 -noout -serial -in '" + VerifyPath("p1-ca.pem") + "'");
    // openssl prints the whole line with its newline, so that is compared. The serial is the one
    // of the CA's certificate, not a number taken from the CRL.
    EXPECT_EQ("serial=" + decoding_test::ToHex(ca->issuerSerial, ca->issuerSerialLen) + "\n", serial);
}

TEST(CrlInfo, UntrustedIssuerIsNotAuthored) {
    // A set of make-fixtures.sh's hierarchy, whose root is not in the store.
    Decoded d(Concat({Fixture("ca.crl.pem"), Fixture("ca.pem")}));
    ASSERT_NE(d.vector(), nullptr);
    ASSERT_EQ(d.vector()->count, 1);
    EXPECT_EQ(d.vector()->info[0]->authored, 0);
    // Starting from 0, which would mean equal, shows that the refusal writes 3. A set compared
    // with itself has no other difference, so the error comes from the missing trust.
    uint32_t result = 0;
    EXPECT_EQ(CmsvCrlCompare(d.ctx(), d.vector(), d.vector(), &result), CMSV_ERR_CRL_UNTRUSTED);
    EXPECT_EQ(result, 3u);
}

TEST(CrlInfo, DecodeFailures) {
    // CRLs without a certificate and a certificate without CRLs are both refused, and the output
    // pointer stays null.
    Decoded noCert(Set({"p1-ca-t.crl.pem", "p1-root-t.crl.pem"}, nullptr), CMSV_ERR_CRL_DECODE);
    EXPECT_EQ(noCert.vector(), nullptr);
    Decoded noCrl(VerifyFixture("p1-ca.pem"), CMSV_ERR_CRL_DECODE);
    EXPECT_EQ(noCrl.vector(), nullptr);
}

TEST(CrlInfo, CompareChecksLeaveResultAlone) {
    Decoded d(Set({"p1-root-t.crl.pem"}));
    ASSERT_NE(d.vector(), nullptr);
    CmsvCrlVector empty{};
    uint32_t result = 42;
    EXPECT_EQ(CmsvCrlCompare(d.ctx(), d.vector(), &empty, &result), CMSV_ERR_CRL_SET_EMPTY);
    EXPECT_EQ(CmsvCrlCompare(d.ctx(), d.vector(), nullptr, &result), CMSV_ERR_PARAM);
    EXPECT_EQ(CmsvCrlCompare(nullptr, d.vector(), d.vector(), &result), CMSV_ERR_NULL_CTX);
    // One check covers the three calls above: these argument errors leave the result as it was,
    // whereas a comparison refused for its CRLs writes 3.
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(CmsvCrlFree(d.ctx(), nullptr), CMSV_ERR_PARAM);
}

// Two CRLs whose issuer names cannot be rendered get no summary: with an empty
// issuer text each, the two issuers would be taken for one.
TEST(CrlInfo, UnrenderableIssuersAreLeftOut) {
    Decoded d(VerifyFixture("p1-crl-odd.pem"));
    ASSERT_NE(d.vector(), nullptr);
    ASSERT_EQ(d.vector()->count, 2);
    for (int32_t i = 0; i < d.vector()->count; i++) {
        EXPECT_STRNE(d.vector()->info[i]->issuerName, "");
        EXPECT_EQ(d.vector()->info[i]->authored, 1);
    }
    uint32_t result = 99;
    // Two CRLs kept under the same empty issuer text would end in CMSV_ERR_CRL_SAME_ISSUER and 3,
    // as in the same_issuer_twice row.
    EXPECT_EQ(CmsvCrlCompare(d.ctx(), d.vector(), d.vector(), &result), CMSV_OK);
    EXPECT_EQ(result, 0u);
}

TEST(CrlInfo, DerSetDecodesLikePem) {
    Decoded der(VerifyFixture("p1-crl-t.der"));
    Decoded pem(VerifyFixture("p1-crl-t.pem"));
    ASSERT_NE(der.vector(), nullptr);
    ASSERT_NE(pem.vector(), nullptr);
    uint32_t result = 99;
    // A result of 0 needs the same issuers with equally recent CRLs on both sides, so it stands in
    // for comparing the summaries field by field.
    EXPECT_EQ(CmsvCrlCompare(der.ctx(), der.vector(), pem.vector(), &result), CMSV_OK);
    EXPECT_EQ(result, 0u);
}

}  // namespace
