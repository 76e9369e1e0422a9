// Helpers of the verification tests: a verify context that frees itself,
// store look-ups and the fixtures of make-verify-fixtures.sh.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmsv_api.h"
#include "cmsv_ctx.h"
#include "cmsv_pki_verify.h"
#include "decoding_support.h"

namespace verify_test {

using decoding_test::Fixture;
using decoding_test::FixturePath;
using decoding_test::ReadFile;
using decoding_test::Shell;

// 2026-01-01 00:00:00 UTC: inside every fixture's validity.
constexpr int64_t kTime2026 = 1767225600;
// 2023-01-01 00:00:00 UTC, three years before kTime2026.
constexpr int64_t kTime2023 = 1672531200;
// 2045-01-01 00:00:00 UTC, 19 years after kTime2026.
constexpr int64_t kTime2045 = 2366841600;

inline std::string VerifyPath(const std::string &name) {
    return std::string(SOURCE_ROOT) + "/tests/imgcheck/fixtures/verify/" + name;
}
inline std::vector<uint8_t> VerifyFixture(const std::string &name) {
    return ReadFile(VerifyPath(name));
}
inline std::string ToolRootPath(const std::string &name) {
    return std::string(SOURCE_ROOT) + "/imgcheck/tool/roots/" + name;
}

// Joins the parts in the order given with nothing between them: {1, 2} and {3} give {1, 2, 3}, and
// an empty part adds nothing.
inline std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>> &parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Owns one context from construction to the end of the scope. Copying is deleted because two
// owners would each free the same context.
class VerifyCtx {
  public:
    VerifyCtx() {
        // The check is an EXPECT because a gtest ASSERT returns from its function, which a
        // constructor does not allow. A test therefore runs on after a failed creation, and the
        // destructor skips a context that is still null.
        CmsvVrfCtxParam param{};
        param.size = CMSV_CTX_PARAM_SIZE;
        EXPECT_EQ(CmsvVerifyCreateCtx(&ctx_, &param), CMSV_OK);
    }
    ~VerifyCtx() {
        if (ctx_ != nullptr) {
            EXPECT_EQ(CmsvVrfCtxFree(ctx_), CMSV_OK);
        }
    }
    VerifyCtx(const VerifyCtx &) = delete;
    VerifyCtx &operator=(const VerifyCtx &) = delete;

    CmsvVrfCtx *get() const { return ctx_; }
    CmsvVrfCtx *operator->() const { return ctx_; }

    uint32_t AddCert(const std::vector<uint8_t> &der) const {
        return CmsvVerifyAddCert(ctx_, der.data(), static_cast<uint32_t>(der.size()));
    }
    uint32_t AddCrl(const std::vector<uint8_t> &bundle) const {
        return CmsvVerifyAddCrl(ctx_, bundle.data(), static_cast<uint32_t>(bundle.size()));
    }
    // The store certificate whose encoding equals der.
    CmsvX509Cert *Find(const std::vector<uint8_t> &der) const {
        // The result points at the store's own certificate, not a copy, so the caller must not
        // free it. It is null when nothing matches.
        const CmsvList &certs = ctx_->store->certList;
        for (int32_t i = 0; i < certs.count; i++) {
            auto *cert = static_cast<CmsvX509Cert *>(certs.items[i]);
            // Lengths are compared first, so memcmp runs only over equally long encodings and a
            // mere prefix does not match.
            if (cert->rawLen == der.size() && memcmp(cert->raw, der.data(), der.size()) == 0) {
                return cert;
            }
        }
        return nullptr;
    }

  private:
    CmsvVrfCtx *ctx_ = nullptr;
};

}  // namespace verify_test
