// CRL update lists: decoding a set into a list and merging two lists, under
// the tool's sample PKCS#1 root. Every entry owns its bytes, so the lists
// are used here after their contexts are gone.
#include <gtest/gtest.h>

#include "cmsv_crl_update.h"
#include "cmsv_errors.h"
#include "verify_support.h"

using namespace verify_test;

namespace {

struct ListPtr {
    CmsvCrlUpdateList *list = nullptr;
    ~ListPtr() {
        if (list != nullptr) {
            EXPECT_EQ(CmsvCrlUpdateListFree(list), CMSV_OK);
        }
    }
};

uint32_t MakeList(const std::string &file, uint32_t verify, uint32_t certs, ListPtr *out) {
    VerifyCtx ctx;  // freed before the list is used
    EXPECT_EQ(ctx.AddCert(ReadFile(ToolRootPath("sample-root-pkcs1.der"))), CMSV_OK);
    std::vector<uint8_t> bundle = ReadFile(file);
    CmsvCrlListInput input{bundle.data(), static_cast<uint32_t>(bundle.size()), verify, certs};
    return CmsvDecodeCrlToList(ctx.get(), &input, &out->list);
}

uint32_t Merge(const ListPtr &a, const ListPtr &b, ListPtr *merged) {
    VerifyCtx ctx;
    return CmsvCrlUpdateListCompare(ctx.get(), a.list, b.list, &merged->list);
}

std::vector<uint8_t> Raw(const CmsvCrlUpdateEntry *e) {
    return std::vector<uint8_t>(e->raw, e->raw + e->rawLen);
}

TEST(UpdateList, DecodesCrlsAndCertificates) {
    ListPtr l;
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-t1.pem"), 1, 1, &l), CMSV_OK);
    ASSERT_EQ(l.list->entryCount, 3);
    EXPECT_EQ(l.list->certEntryCount, 1);
    const CmsvCrlUpdateEntry *ca = l.list->entries[0];
    EXPECT_EQ(ca->type, CMSV_UPDATE_ENTRY_CRL);
    EXPECT_EQ(Raw(ca), VerifyFixture("p1-ca-t1.crl.der"));
    EXPECT_EQ(ca->thisUpdate, 1738368000);
    EXPECT_EQ(ca->crlNumber, 2);
    EXPECT_STREQ(ca->name, "O=Sample Signing Org,CN=imgcheck sample CA");
    const CmsvCrlUpdateEntry *cert = l.list->entries[2];
    EXPECT_EQ(cert->type, CMSV_UPDATE_ENTRY_CERT);
    EXPECT_EQ(Raw(cert), VerifyFixture("p1-ca.der"));
}

TEST(UpdateList, CertificateFlagNeedsVerifyFlag) {
    ListPtr l;
    EXPECT_EQ(MakeList(VerifyPath("p1-crl-t.pem"), 0, 1, &l), CMSV_ERR_PARAM);
    EXPECT_EQ(l.list, nullptr);
}

TEST(UpdateList, NewerListWins) {
    ListPtr a, b, m;
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-t1.pem"), 1, 0, &a), CMSV_OK);
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-t.pem"), 1, 0, &b), CMSV_OK);
    ASSERT_EQ(Merge(a, b, &m), CMSV_OK);
    ASSERT_EQ(m.list->entryCount, 2);
    EXPECT_EQ(Raw(m.list->entries[0]), VerifyFixture("p1-ca-t1.crl.der"));
    EXPECT_EQ(Raw(m.list->entries[1]), VerifyFixture("p1-root-t1.crl.der"));
    // The other way round nothing of the older list replaces the newer.
    ListPtr back;
    ASSERT_EQ(Merge(b, a, &back), CMSV_OK);
    EXPECT_EQ(Raw(back.list->entries[0]), VerifyFixture("p1-ca-t1.crl.der"));
}

TEST(UpdateList, ConflictingVersionsAreRefused) {
    // Same CRL number as generation t, later time.
    ListPtr a, b, m;
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-renum.pem"), 1, 0, &a), CMSV_OK);
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-t.pem"), 1, 0, &b), CMSV_OK);
    EXPECT_EQ(Merge(a, b, &m), CMSV_ERR_CRL_UNTRUSTED);
    EXPECT_EQ(m.list, nullptr);
}

TEST(UpdateList, DifferentIssuersAreJoined) {
    ListPtr a, b, m;
    ASSERT_EQ(MakeList(FixturePath("bundle.pem"), 0, 0, &a), CMSV_OK);
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-t.pem"), 0, 0, &b), CMSV_OK);
    ASSERT_EQ(Merge(a, b, &m), CMSV_OK);
    ASSERT_EQ(m.list->entryCount, 4);
    EXPECT_EQ(Raw(m.list->entries[0]), VerifyFixture("p1-ca-t.crl.der"));
    EXPECT_EQ(Raw(m.list->entries[1]), VerifyFixture("p1-root-t.crl.der"));
    EXPECT_EQ(Raw(m.list->entries[2]), Fixture("ca.crl.der"));
    EXPECT_EQ(Raw(m.list->entries[3]), Fixture("root.crl.der"));
}

TEST(UpdateList, EntryRevokedByTheOtherRootIsDropped) {
    ListPtr a, b, m;
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-revca.pem"), 1, 0, &a), CMSV_OK);
    ASSERT_EQ(a.list->revoked[0].count, 1u);
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-t.pem"), 1, 0, &b), CMSV_OK);
    ASSERT_EQ(Merge(a, b, &m), CMSV_OK);
    ASSERT_EQ(m.list->entryCount, 1);
    EXPECT_EQ(Raw(m.list->entries[0]), VerifyFixture("p1-root-revca.crl.der"));
}

// A revokes the CA of B's CA CRL and brings the CRL of a re-keyed CA of the same
// name: B's entry is dropped, so A's is not measured against it but kept.
TEST(UpdateList, EntryOfAReKeyedIssuerReplacesARevokedOne) {
    ListPtr a, b, m;
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-rekeyed.pem"), 1, 0, &a), CMSV_OK);
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-t.pem"), 1, 0, &b), CMSV_OK);
    ASSERT_EQ(Merge(a, b, &m), CMSV_OK);
    ASSERT_EQ(m.list->entryCount, 2);
    EXPECT_EQ(Raw(m.list->entries[0]), VerifyFixture("p1-root-revca.crl.der"));
    EXPECT_EQ(Raw(m.list->entries[1]), VerifyFixture("p1-ca2-t1.crl.der"));
}

TEST(UpdateList, SameIssuerTwiceIsRefusedByTheMerge) {
    ListPtr a, b, m;
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-dup.pem"), 1, 0, &a), CMSV_OK);
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-t.pem"), 1, 0, &b), CMSV_OK);
    EXPECT_EQ(Merge(a, b, &m), CMSV_ERR_CRL_SAME_ISSUER);
}

TEST(UpdateList, SixthRootRevocationListIsRefused) {
    ListPtr l;
    EXPECT_EQ(MakeList(VerifyPath("p1-crl-six-revlists.pem"), 1, 0, &l), CMSV_ERR_CRL_UNTRUSTED);
    EXPECT_EQ(l.list, nullptr);
}

// A failure hands out nothing: a stale pointer in the caller's variable is
// cleared, so it cannot be freed twice.
TEST(UpdateList, FailuresClearTheOutPointer) {
    CmsvCrlUpdateList stale{};
    VerifyCtx ctx;
    ASSERT_EQ(ctx.AddCert(ReadFile(ToolRootPath("sample-root-pkcs1.der"))), CMSV_OK);
    std::vector<uint8_t> bundle = ReadFile(FixturePath("bundle.pem"));
    CmsvCrlListInput input{bundle.data(), static_cast<uint32_t>(bundle.size()), 1, 0};
    CmsvCrlUpdateList *list = &stale;
    EXPECT_EQ(CmsvDecodeCrlToList(ctx.get(), &input, &list), CMSV_ERR_CRL_UNTRUSTED);
    EXPECT_EQ(list, nullptr);

    ListPtr a, b;
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-renum.pem"), 1, 0, &a), CMSV_OK);
    ASSERT_EQ(MakeList(VerifyPath("p1-crl-t.pem"), 1, 0, &b), CMSV_OK);
    CmsvCrlUpdateList *merged = &stale;
    EXPECT_EQ(CmsvCrlUpdateListCompare(ctx.get(), a.list, b.list, &merged), CMSV_ERR_CRL_UNTRUSTED);
    EXPECT_EQ(merged, nullptr);
}

TEST(UpdateList, UntrustedCrlIsRefusedWhenVerified) {
    ListPtr l;
    EXPECT_EQ(MakeList(FixturePath("bundle.pem"), 1, 0, &l), CMSV_ERR_CRL_UNTRUSTED);
    EXPECT_EQ(CmsvCrlUpdateListFree(nullptr), CMSV_ERR_PARAM);
}

}  // namespace
