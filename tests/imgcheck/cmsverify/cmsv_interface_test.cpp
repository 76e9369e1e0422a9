// The verification library's context, lists, limits and calling-order checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "cmsv_api.h"
#include "cmsv_crl_update.h"
#include "cmsv_crypto.h"
#include "cmsv_ctx.h"
#include "cmsv_hooks.h"
#include "cmsv_list.h"
#include "cmsv_pki.h"
#include "cmsv_verify_process.h"
#include "cmsv_x509.h"
#include "imgcheck_sandbox.h"

namespace {

// Holds one context per test and frees it afterwards, so a test also checks that the context can
// still be released in the state it was left in. Tests that never call Create leave ctx_ null and
// skip that step.
class CmsvInterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override { sandbox_.UseInProcess(); }
    void TearDown() override {
        // Freeing refuses a context whose mark is wrong, so a test that overwrites the mark must
        // restore it before it ends.
        if (ctx_ != nullptr) {
            EXPECT_EQ(CmsvVrfCtxFree(ctx_), 0u);
        }
    }
    // Call this once per test: ctx_ keeps a single pointer, and TearDown frees just that one. The
    // parameter record is zeroed first, so only its size is set.
    CmsvVrfCtx *Create() {
        CmsvVrfCtxParam param{};
        param.size = CMSV_CTX_PARAM_SIZE;
        EXPECT_EQ(CmsvVerifyCreateCtx(&ctx_, &param), 0u);
        return ctx_;
    }
    ImgcheckSandbox sandbox_;
    CmsvVrfCtx *ctx_ = nullptr;
};

TEST_F(CmsvInterfaceTest, ParameterRecordIs72BytesWithTheSizeFirst) {
    // The caller fills this record and passes its size, so its layout is part of the interface. A
    // field added or moved would change what the library reads.
    EXPECT_EQ(sizeof(CmsvVrfCtxParam), 72u);
    EXPECT_EQ(offsetof(CmsvVrfCtxParam, size), 0u);
    EXPECT_STREQ(CmsvGetVersion(), "Signature Verify CMS Library 21.0.1");
}

TEST_F(CmsvInterfaceTest, CreateSetsMarkUsageTypeAndStore) {
    CmsvVrfCtx *ctx = Create();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->mark, 384u);
    EXPECT_EQ(ctx->usageType, 1u);
    ASSERT_NE(ctx->store, nullptr);
    EXPECT_EQ(ctx->store->certList.count, 0);
    EXPECT_EQ(ctx->processes.count, 0);
    EXPECT_EQ(ctx->decodedBufs.count, 0);
    EXPECT_EQ(ctx->verifyTime, 0);
}

// The size must match exactly: 64 and 73 are refused alike, so a larger record is not taken as a
// compatible one. A null pointer gives 0x88100001, a wrong size 0x88100002.
TEST_F(CmsvInterfaceTest, CreateRefusesBadArguments) {
    struct Case {
        bool nullOut;
        bool nullParam;
        uint64_t size;
        uint32_t code;
    } cases[] = {
        {true, false, 72, 0x88100001u}, {false, true, 72, 0x88100001u},  {false, false, 64, 0x88100002u},
        {false, false, 0, 0x88100002u}, {false, false, 73, 0x88100002u},
    };
    for (const auto &c : cases) {
        CmsvVrfCtxParam param{};
        param.size = c.size;
        // A failed creation leaves the out-parameter null, whatever it held.
        CmsvVrfCtx *ctx = reinterpret_cast<CmsvVrfCtx *>(&param);
        EXPECT_EQ(CmsvVerifyCreateCtx(c.nullOut ? nullptr : &ctx, c.nullParam ? nullptr : &param), c.code)
            << "size " << c.size;
        if (!c.nullOut) {
            EXPECT_EQ(ctx, nullptr) << "size " << c.size;
        }
    }
}

TEST_F(CmsvInterfaceTest, NullAndForeignContextsAreRefused) {
    // Null: the functions the code table names give 0x88100001, the others 0x88100000.
    EXPECT_EQ(CmsvVrfCtxFree(nullptr), 0x88100001u);
    EXPECT_EQ(CmsvSetSignatureUsageType(nullptr, 1), 0x88100000u);
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(InternalCheckParmVerifyDetachSignatureUpdate(nullptr, data, sizeof(data)), 0x88100000u);

    CmsvVrfCtx *ctx = Create();
    // Kept so that the mark can be put back at the end; otherwise TearDown could not free the
    // context.
    uint64_t savedMark = ctx->mark;
    ctx->mark = 0x12345678;  // the first word overwritten
    EXPECT_EQ(CmsvSetSignatureUsageType(ctx, 2), 0x88100002u);
    EXPECT_EQ(InternalCheckParmVerifyDetachSignatureUpdate(ctx, data, sizeof(data)), 0x88100002u);
    // The refused free must release nothing, because the same context is used again below and
    // freed in TearDown.
    EXPECT_EQ(CmsvVrfCtxFree(ctx), 0x88100002u);
    ctx->mark = savedMark;
}

// Every exported function that takes a context checks it before anything
// else: null gives 0x88100000 (0x88100001 where the code table says so), a
// context whose mark was overwritten 0x88100002.
TEST_F(CmsvInterfaceTest, EveryExportedFunctionChecksTheContextFirst) {
    uint8_t data[4] = {0x30, 0x02, 0x05, 0x00};
    const char *path = "/nonexistent";
    uint32_t result = 7;
    CmsvVoucherContent *voucher = nullptr;
    CmsvCrlVector *vector = nullptr;
    CmsvCrlVector emptyVector{};
    CmsvCrlListInput listInput{data, sizeof(data), 0, 0};
    CmsvCrlUpdateList *updateList = nullptr;
    CmsvCrlUpdateList emptyList{};
    // One row per exported function, with the code it gives for a null context; CrlFree is the one
    // row with 0x88100001. The lambdas capture the locals above by reference, so those must stay
    // in scope while the table is used. Add a row for any new function that takes a context.
    struct Case {
        const char *name;
        uint32_t nullCode;
        std::function<uint32_t(CmsvVrfCtx *)> call;
    } cases[] = {
        {"SetSignatureUsageType", 0x88100000u,
         [&](CmsvVrfCtx *c) { return CmsvSetSignatureUsageType(c, 1); }},
        {"AddCert", 0x88100000u, [&](CmsvVrfCtx *c) { return CmsvVerifyAddCert(c, data, sizeof(data)); }},
        {"AddCertFile", 0x88100000u, [&](CmsvVrfCtx *c) { return CmsvVerifyAddCertFile(c, path); }},
        {"AddCrl", 0x88100000u, [&](CmsvVrfCtx *c) { return CmsvVerifyAddCrl(c, data, sizeof(data)); }},
        {"AddCrlFile", 0x88100000u, [&](CmsvVrfCtx *c) { return CmsvVerifyAddCrlFile(c, path); }},
        {"ResetCert", 0x88100000u, [&](CmsvVrfCtx *c) { return CmsvResetCert(c, 0); }},
        {"ResetCrl", 0x88100000u, [&](CmsvVrfCtx *c) { return CmsvResetCrl(c); }},
        {"Begin", 0x88100000u,
         [&](CmsvVrfCtx *c) { return CmsvVerifyDetachSignatureBegin(c, data, sizeof(data)); }},
        {"Update", 0x88100000u,
         [&](CmsvVrfCtx *c) { return CmsvVerifyDetachSignatureUpdate(c, data, sizeof(data)); }},
        {"Final", 0x88100000u, [&](CmsvVrfCtx *c) { return CmsvVerifyDetachSignatureFinal(c, &result); }},
        {"Quick", 0x88100000u,
         [&](CmsvVrfCtx *c) { return CmsvVerifyDetachSignatureQuick(c, path, path, &result); }},
        {"VoucherQuick", 0x88100000u,
         [&](CmsvVrfCtx *c) { return CmsvVerifyVoucherSignatureQuick(c, data, sizeof(data), &voucher); }},
        {"VoucherQuickFile", 0x88100000u,
         [&](CmsvVrfCtx *c) { return CmsvVerifyVoucherSignatureQuickFile(c, path, &voucher); }},
        {"DecodeCrl", 0x88100000u,
         [&](CmsvVrfCtx *c) { return CmsvDecodeCrl(c, data, sizeof(data), &vector); }},
        {"DecodeCrlFile", 0x88100000u, [&](CmsvVrfCtx *c) { return CmsvDecodeCrlFile(c, path, &vector); }},
        {"CrlCompare", 0x88100000u,
         [&](CmsvVrfCtx *c) { return CmsvCrlCompare(c, &emptyVector, &emptyVector, &result); }},
        {"CrlFree", 0x88100001u, [&](CmsvVrfCtx *c) { return CmsvCrlFree(c, &emptyVector); }},
        {"DecodeCrlToList", 0x88100000u,
         [&](CmsvVrfCtx *c) { return CmsvDecodeCrlToList(c, &listInput, &updateList); }},
        {"CrlUpdateListCompare", 0x88100000u,
         [&](CmsvVrfCtx *c) { return CmsvCrlUpdateListCompare(c, &emptyList, &emptyList, &updateList); }},
    };
    CmsvVrfCtx *ctx = Create();
    uint64_t savedMark = ctx->mark;
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(nullptr), c.nullCode) << c.name;
        // The other arguments are the same in both calls, so the change of code from the null case
        // to this one comes from the context alone.
        ctx->mark = 0x12345678;
        EXPECT_EQ(c.call(ctx), 0x88100002u) << c.name;
        // Restored in each round, so every case starts from a valid context and TearDown finds one
        // as well.
        ctx->mark = savedMark;
    }
    // Checked once after the loop: no refused call may have stored anything through its output
    // pointer.
    EXPECT_EQ(voucher, nullptr);
    EXPECT_EQ(vector, nullptr);
    EXPECT_EQ(updateList, nullptr);
}

TEST_F(CmsvInterfaceTest, UsageTypeAcceptsOnlyOneAndTwo) {
    CmsvVrfCtx *ctx = Create();
    // The rows run in order on one context, and after is the type expected once the row is done.
    // Type 0 is refused and leaves the 2 set just before, and 0xFFFFFFFF leaves the 1, so
    // reordering the rows changes the expected values.
    struct Case {
        uint32_t type;
        uint32_t code;
        uint32_t after;
    } cases[] = {
        {2, 0, 2}, {0, 0x88100001u, 2}, {3, 0x88100001u, 2}, {1, 0, 1}, {0xFFFFFFFFu, 0x88100001u, 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(CmsvSetSignatureUsageType(ctx, c.type), c.code) << c.type;
        EXPECT_EQ(ctx->usageType, c.after) << c.type;
    }
}

TEST_F(CmsvInterfaceTest, BufferLengthLimitIsBelow2000001) {
    CmsvVrfCtx *ctx = Create();
    // One byte over the limit, so the lengths 2000000 and 2000001 both describe memory that
    // exists. The length 0xFFFFFFFF does not, and must be refused from the number alone.
    std::vector<uint8_t> big(2000001, 0x30);
    struct Case {
        const uint8_t *buf;
        uint32_t len;
        uint32_t code;
    } cases[] = {
        {big.data(), 2000000, 0},
        {big.data(), 2000001, 0x88000205u},
        {big.data(), 0xFFFFFFFFu, 0x88000205u},
        {big.data(), 0, 0x88100001u},
        {nullptr, 10, 0x88100001u},
    };
    for (const auto &c : cases) {
        // The function name and line number passed here are those that appear in the log, which is
        // what the last check of this test looks for.
        EXPECT_EQ(InternalCheckCtxBuf(ctx, c.buf, c.len, "InternalCheckParamVerifyAddCert", 1), c.code)
            << c.len;
    }
    EXPECT_EQ(InternalCheckBufLen(2000000), 0u);
    EXPECT_EQ(InternalCheckBufLen(2000001), 0x88000205u);
    // A failed limit check is logged with the check's own name and the code in decimal.
    EXPECT_NE(sandbox_.ReadLog().find("[cmsv][InternalCheckBufLen:"), std::string::npos);
    // 2281701893 is 0x88000205, the code for a buffer that is too long.
    EXPECT_NE(sandbox_.ReadLog().find("]: errcode=2281701893, message:\n\n"), std::string::npos);
    // 2282749953 is 0x88100001, from the rows with length 0 or a null buffer. It is logged under
    // the caller's name, unlike the length limit, which is logged under InternalCheckBufLen.
    EXPECT_NE(sandbox_.ReadLog().find("[cmsv][InternalCheckParamVerifyAddCert:1]: errcode=2282749953"),
              std::string::npos);
}

TEST_F(CmsvInterfaceTest, ExportedFunctionsApplyTheLimitsAndCallingOrder) {
    CmsvVrfCtx *ctx = Create();
    std::vector<uint8_t> big(2000001, 0x30);
    // The bytes are just filler, so only the length code is ruled out; whatever else decoding them
    // returns does not matter here.
    EXPECT_NE(CmsvVerifyAddCert(ctx, big.data(), 2000000), 0x88000205u);  // passes the length check
    EXPECT_EQ(CmsvVerifyAddCert(ctx, big.data(), 2000001), 0x88000205u);
    // Reported once, by the limit check itself.
    std::string log = sandbox_.ReadLog();
    // The log was copied after a single over-limit call, so a second match would mean that the
    // caller had reported the same failure again.
    size_t first = log.find("errcode=2281701893");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("errcode=2281701893", first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("[cmsv][InternalCheckBufLen:"), std::string::npos);
    EXPECT_EQ(CmsvVerifyAddCert(ctx, big.data(), 0), 0x88100001u);
    EXPECT_EQ(CmsvVerifyAddCert(nullptr, big.data(), 10), 0x88100000u);
    std::string root = ReadFile(std::string(SOURCE_ROOT) + "/imgcheck/tool/roots/sample-root-pkcs1.der");
    const auto *rootBytes = reinterpret_cast<const uint8_t *>(root.data());
    EXPECT_EQ(CmsvVerifyAddCert(ctx, rootBytes, root.size()), 0u);
    EXPECT_EQ(CmsvVerifyAddCert(ctx, rootBytes, root.size()), 0u);  // the same root again
    // Both calls succeed but the list holds one entry: a root that is already present counts as
    // success and is not stored twice.
    EXPECT_EQ(ctx->store->certList.count, 1);
    uint8_t data[8] = {0};
    EXPECT_EQ(CmsvVerifyDetachSignatureUpdate(ctx, data, sizeof(data)), 0x88200307u);  // before Begin
}

TEST_F(CmsvInterfaceTest, UpdateBeforeBeginHasNoQueuedProcess) {
    CmsvVrfCtx *ctx = Create();
    uint8_t data[16] = {0};
    EXPECT_EQ(InternalCheckParmVerifyDetachSignatureUpdate(ctx, data, sizeof(data)), 0x88200307u);
    // Nothing is queued here either, yet the codes for length 0 and 2000001 win over 0x88200307,
    // so the length is checked before the calling order. The array has just 16 bytes, so the
    // overlong case must be refused without reading it.
    EXPECT_EQ(InternalCheckParmVerifyDetachSignatureUpdate(ctx, data, 0), 0x88100001u);
    EXPECT_EQ(InternalCheckParmVerifyDetachSignatureUpdate(ctx, data, 2000001), 0x88000205u);
}

TEST_F(CmsvInterfaceTest, DecodedBuffersStayUntilTheContextIsFreed) {
    CmsvVrfCtx *ctx = Create();
    // Fills every slot, so that the next buffer is the first one refused. The accepted buffers now
    // belong to the context and must not be freed here.
    for (int i = 0; i < CMSV_LIST_CAPACITY; i++) {
        void *buf = nullptr;
        ASSERT_EQ(CmsvMalloc(&buf, 32), 0u);
        ASSERT_EQ(InternalCtxKeepBuffer(ctx, static_cast<uint8_t *>(buf)), 0u);
    }
    void *extra = nullptr;
    ASSERT_EQ(CmsvMalloc(&extra, 32), 0u);
    EXPECT_EQ(InternalCtxKeepBuffer(ctx, static_cast<uint8_t *>(extra)), 0x88000501u);
    CmsvFree(extra);  // still the caller's after a refusal; the rest go with the context (ASan checks)
}

TEST_F(CmsvInterfaceTest, FreeReleasesStoreRecordsAndQueuedProcesses) {
    CmsvVrfCtx *ctx = Create();
    std::string der = ReadFile(std::string(SOURCE_ROOT) + "/imgcheck/tool/roots/sample-root-pkcs1.der");
    std::string crlDer = ReadFile(FixturePath("sample-crl.der"));
    CmsvX509Cert *cert = nullptr;
    CmsvX509Crl *crl = nullptr;
    uint32_t consumed = 0;
    ASSERT_EQ(CmsvX509DecodeCert(reinterpret_cast<const uint8_t *>(der.data()), der.size(), &cert, &consumed),
              0u);
    ASSERT_EQ(
        CmsvX509DecodeCrl(reinterpret_cast<const uint8_t *>(crlDer.data()), crlDer.size(), &crl, &consumed),
        0u);
    // The store holds its own reference; the decoder's is dropped here.
    CmsvX509RefCert(cert);
    ASSERT_EQ(CmsvListAdd(&ctx->store->certList, cert), 0u);
    CmsvX509FreeCert(cert);
    // No extra reference is taken for the CRL, so the one from decoding passes to the store.
    // Freeing crl here as well would release it twice.
    ASSERT_EQ(CmsvListAdd(&ctx->store->crlList, crl), 0u);

    CmsvVerifyProcess *queued = nullptr;
    // Zeroed memory, so the fields this test does not set are null when the context later frees
    // the process along with its digest context.
    ASSERT_EQ(CmsvMallocWith0(reinterpret_cast<void **>(&queued), sizeof(CmsvVerifyProcess)), 0u);
    ASSERT_EQ(CmsvMdCreateCtx(&queued->mdCtx), 0u);
    ASSERT_EQ(CmsvMdInit(queued->mdCtx, 43), 0u);
    ASSERT_EQ(CmsvListAdd(&ctx->processes, queued), 0u);
    uint8_t data[4] = {1, 2, 3, 4};
    // The same check gives 0x88200307 on an empty queue; one queued process is enough for it to
    // pass.
    EXPECT_EQ(InternalCheckParmVerifyDetachSignatureUpdate(ctx, data, sizeof(data)), 0u);
    // TearDown frees the context; ASan reports anything left behind.
}

// Global because the freeing callback receives just the item and has no other way to report how
// often it ran. A test must reset it before counting.
int g_freed = 0;
// Deletes the item as an int, so it fits only lists whose items were made with new int.
void CountFree(void *item) {
    g_freed++;
    delete static_cast<int *>(item);
}
// Integer division drops the last digit: 31, 32 and 33 all have key 3 and compare equal, while 20
// has key 2 and sorts before them.
int32_t CompareInts(const void *a, const void *b) {
    return *static_cast<const int *>(a) / 10 - *static_cast<const int *>(b) / 10;
}

TEST(CmsvListTest, SeventeenthItemIsRefused) {
    CmsvList list{};
    // The list stores pointers to these elements. The vector has its full size from the start, so
    // the addresses do not move, and the list must not free them.
    std::vector<int> items(17);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(CmsvListAdd(&list, &items[i]), 0u);
    }
    EXPECT_EQ(CmsvListAdd(&list, &items[16]), 0x88000501u);
    // The refused item leaves the count at 16, so a failed add does not change the list.
    EXPECT_EQ(list.count, 16);
    EXPECT_EQ(CmsvListAdd(nullptr, &items[0]), 0x88100001u);
    EXPECT_EQ(CmsvListAdd(&list, nullptr), 0x88100001u);
}

TEST(CmsvListTest, FreeCallsTheFreeingFunctionOnEveryItem) {
    CmsvList list{};
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(CmsvListAdd(&list, new int(i)), 0u);
    }
    g_freed = 0;
    CmsvListFree(&list, CountFree);
    EXPECT_EQ(g_freed, 5);
    // The list itself is a local variable; freeing it releases the items and resets the count.
    EXPECT_EQ(list.count, 0);
}

TEST(CmsvListTest, SortIsStable) {
    // Keys are value / 10; equal keys keep their order.
    std::vector<int> values{31, 10, 32, 20, 11, 33, 0};
    CmsvList list{};
    // The reference matters: the list keeps the address of each element, and a copy would leave it
    // with addresses of a loop variable that is gone.
    for (auto &v : values) {
        ASSERT_EQ(CmsvListAdd(&list, &v), 0u);
    }
    CmsvListSort(&list, CompareInts);
    std::vector<int> sorted;
    for (int i = 0; i < list.count; i++) {
        sorted.push_back(*static_cast<int *>(list.items[i]));
    }
    // The keys arrive as 3, 1, 3, 2, 1, 3, 0. Among equal keys 10 stays before 11, and 31, 32, 33
    // stay in the order they were added; a sort that swapped equal items would fail here.
    EXPECT_EQ(sorted, (std::vector<int>{0, 10, 11, 20, 31, 32, 33}));
}

}  // namespace
