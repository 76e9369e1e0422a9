// Decoding of a certificate, a CRL set and a SignedData, and a whole
// Begin/Update/Final over the fixture signature.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmsv_api.h"
#include "cmsv_pkcs7.h"
#include "cmsv_x509.h"

namespace {

// A path that cannot be opened is not reported here: the stream iterator is at its end at once and
// the result is an empty vector.
std::vector<uint8_t> LoadPath(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::vector<uint8_t> Load(const std::string &name) { return LoadPath(std::string(FIXTURES) + "/" + name); }
std::vector<uint8_t> LoadRoot() { return LoadPath(std::string(TOOL_ROOTS) + "/sample-root-pkcs1.der"); }

// No line writer is installed: the library's lines are dropped.

CmsvVrfCtx *NewCtx() {
    // Value-initialised, so every field other than size starts as zero or null. The context goes
    // to the caller, which releases it with CmsvVrfCtxFree.
    CmsvVrfCtxParam param{};
    param.size = CMSV_CTX_PARAM_SIZE;
    CmsvVrfCtx *ctx = nullptr;
    CmsvVerifyCreateCtx(&ctx, &param);
    return ctx;
}

void BM_DecodeCertificate(benchmark::State &state) {
    // Read before the loop, so file access stays out of the measured time.
    std::vector<uint8_t> der = Load("data/root.der");
    for (auto _ : state) {
        CmsvX509Cert *cert = nullptr;
        uint32_t used = 0;
        if (CmsvX509DecodeCert(der.data(), static_cast<uint32_t>(der.size()), &cert, &used) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        // Freed inside the loop, so each iteration's time covers the release as well as the
        // decode, and certificates do not pile up over the run.
        CmsvX509FreeCert(cert);
    }
}
BENCHMARK(BM_DecodeCertificate);

void BM_DecodeCrlSet(benchmark::State &state) {
    std::vector<uint8_t> root = LoadRoot();
    std::vector<uint8_t> set = Load("verify/p1-crl-t.der");
    for (auto _ : state) {
        // A new context for each iteration: the figure covers creating it, adding the root and
        // freeing it, not the CRL decoding alone.
        CmsvVrfCtx *ctx = NewCtx();
        CmsvVerifyAddCert(ctx, root.data(), static_cast<uint32_t>(root.size()));
        CmsvCrlVector *vector = nullptr;
        if (CmsvDecodeCrl(ctx, set.data(), static_cast<uint32_t>(set.size()), &vector) != 0) {
            state.SkipWithError("decode failed");
            // The break skips the frees at the end of the body, so the context has to be released
            // here.
            CmsvVrfCtxFree(ctx);
            break;
        }
        // The vector goes first because its release takes the context, which must still exist.
        CmsvCrlFree(ctx, vector);
        CmsvVrfCtxFree(ctx);
    }
}
BENCHMARK(BM_DecodeCrlSet);

void BM_DecodeSignedData(benchmark::State &state) {
    std::vector<uint8_t> der = Load("data/sig-sha256.der");
    for (auto _ : state) {
        CmsvPkcs7Content *sd = nullptr;
        uint32_t used = 0;
        if (CmsvPkcs7DecodeSigned(der.data(), static_cast<uint32_t>(der.size()), &sd, &used) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        CmsvPkcs7FreeSigned(sd);
    }
}
BENCHMARK(BM_DecodeSignedData);

void BM_VerifyDetached(benchmark::State &state) {
    std::vector<uint8_t> root = Load("data/root.der");
    std::vector<uint8_t> crls = Load("data/bundle.pem");
    std::vector<uint8_t> sig = Load("data/sig-sha256.der");
    std::vector<uint8_t> content = Load("data/content.ini");
    for (auto _ : state) {
        CmsvVrfCtx *ctx = NewCtx();
        CmsvVerifyAddCert(ctx, root.data(), static_cast<uint32_t>(root.size()));
        CmsvVerifyAddCrl(ctx, crls.data(), static_cast<uint32_t>(crls.size()));
        uint32_t result = 0;
        // The || chain runs Begin, Update and Final in that order and stops at the first nonzero
        // return. The content goes in as a single Update. A zero return from Final is not enough:
        // result starts at 0 and must have become 1.
        if (CmsvVerifyDetachSignatureBegin(ctx, sig.data(), static_cast<uint32_t>(sig.size())) != 0 ||
            CmsvVerifyDetachSignatureUpdate(ctx, content.data(), static_cast<uint32_t>(content.size())) != 0 ||
            CmsvVerifyDetachSignatureFinal(ctx, &result) != 0 || result != 1) {
            state.SkipWithError("verification failed");
        }
        CmsvVrfCtxFree(ctx);
    }
}
BENCHMARK(BM_VerifyDetached);

}  // namespace

BENCHMARK_MAIN();
