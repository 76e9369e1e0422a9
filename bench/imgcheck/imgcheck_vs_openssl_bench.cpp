// Operation 3's verification in process, against OpenSSL doing the same
// checks on the same inputs: the detached CMS signature over the INI block
// with the signer chain checked against the root and the CRL set
// (CMS_verify), and the RFC 3161 time-stamp token in the signer's unsigned
// attributes, its imprint over the signature value and its chain
// (TS_RESP_verify_token). Each side parses every input once in every round:
// imgcheck through operation 3's own verification function, OpenSSL through
// one parse of the root and the CRL set that fills both of its stores.
//
// BM_PairedRatio runs A and B alternately and reports the ratio
// imgcheck/OpenSSL pair by pair (min, median, max).
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ops_crl.h"

namespace {

std::vector<uint8_t> LoadPath(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The inputs of the sample image of bench/imgcheck-vs-openssl.sh.
struct Inputs {
    std::vector<uint8_t> root = LoadPath(std::string(TOOL_ROOTS) + "/sample-root-pkcs1.der");
    std::vector<uint8_t> crls = LoadPath(std::string(FIXTURES) + "/verify/p1-crl-t.pem");
    std::vector<uint8_t> sig = LoadPath(std::string(FIXTURES) + "/verify/p1-sig.der");
    std::vector<uint8_t> ini = LoadPath(std::string(FIXTURES) + "/verify/content.ini");
};

const Inputs &TheInputs() {
    static const Inputs *inputs = new Inputs();
    return *inputs;
}

// Operation 3's own verification (it logs only on failure).
bool ImgcheckVerify(const Inputs &in) {
    verify_image_input input{};
    input.cms = in.sig.data();
    input.cms_len = static_cast<uint32_t>(in.sig.size());
    input.ini = in.ini.data();
    input.ini_len = static_cast<uint32_t>(in.ini.size());
    input.crl = in.crls.data();
    input.crl_len = static_cast<uint32_t>(in.crls.size());
    input.root = in.root.data();
    input.root_len = static_cast<uint32_t>(in.root.size());
    return verify_image_cms_data(&input) == 0;
}

// The root and the items of the CRL set, parsed once per round; each store
// takes its own references to them.
struct Trust {
    X509 *root = nullptr;
    STACK_OF(X509_INFO) *items = nullptr;

    explicit Trust(const Inputs &in) {
        const unsigned char *p = in.root.data();
        root = d2i_X509(nullptr, &p, static_cast<long>(in.root.size()));
        BIO *bio = BIO_new_mem_buf(in.crls.data(), static_cast<int>(in.crls.size()));
        items = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    ~Trust() {
        sk_X509_INFO_pop_free(items, X509_INFO_free);
        X509_free(root);
    }
    Trust(const Trust &) = delete;
    Trust &operator=(const Trust &) = delete;
};

// A store with the root and every CRL of the set, checking CRLs along the
// whole chain. Each check gets a store of its own, so that the CMS check's
// purpose does not reach the token's chain check.
X509_STORE *NewStore(const Trust &trust) {
    X509_STORE *store = X509_STORE_new();
    X509_STORE_add_cert(store, trust.root);
    for (int i = 0; i < sk_X509_INFO_num(trust.items); i++) {
        X509_INFO *info = sk_X509_INFO_value(trust.items, i);
        if (info->crl != nullptr) {
            X509_STORE_add_crl(store, info->crl);
        }
        if (info->x509 != nullptr) {
            X509_STORE_add_cert(store, info->x509);
        }
    }
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    return store;
}

// The time-stamp token of the (only) signer: its imprint is the digest of
// the signer's signature value.
bool VerifyToken(CMS_ContentInfo *cms, const Trust &trust) {
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    if (sk_CMS_SignerInfo_num(signers) != 1) {
        return false;
    }
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(signers, 0);
    ASN1_OBJECT *oid = OBJ_txt2obj("1.2.840.113549.1.9.16.2.14", 1);
    ASN1_STRING *tokenDer =
        static_cast<ASN1_STRING *>(CMS_unsigned_get0_data_by_OBJ(si, oid, -3, V_ASN1_SEQUENCE));
    ASN1_OBJECT_free(oid);
    if (tokenDer == nullptr) {
        return false;
    }
    const unsigned char *p = ASN1_STRING_get0_data(tokenDer);
    PKCS7 *token = d2i_PKCS7(nullptr, &p, ASN1_STRING_length(tokenDer));
    ASN1_OCTET_STRING *sigValue = CMS_SignerInfo_get0_signature(si);
    unsigned char *imprint = static_cast<unsigned char *>(OPENSSL_malloc(EVP_MAX_MD_SIZE));
    unsigned int imprintLen = 0;
    EVP_Digest(ASN1_STRING_get0_data(sigValue), static_cast<size_t>(ASN1_STRING_length(sigValue)), imprint,
               &imprintLen, EVP_sha256(), nullptr);
    TS_VERIFY_CTX *vctx = TS_VERIFY_CTX_new();
    TS_VERIFY_CTX_set_flags(vctx, TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
    TS_VERIFY_CTX_set_imprint(vctx, imprint, imprintLen);  // owned by the context
    TS_VERIFY_CTX_set_store(vctx, NewStore(trust));       // owned by the context
    bool ok = token != nullptr && TS_RESP_verify_token(vctx, token) == 1;
    TS_VERIFY_CTX_free(vctx);
    PKCS7_free(token);
    return ok;
}

bool OpensslVerify(const Inputs &in) {
    Trust trust(in);
    X509_STORE *store = NewStore(trust);
    X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
    const unsigned char *p = in.sig.data();
    CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(in.sig.size()));
    BIO *content = BIO_new_mem_buf(in.ini.data(), static_cast<int>(in.ini.size()));
    bool ok = cms != nullptr && CMS_verify(cms, nullptr, store, content, nullptr, CMS_BINARY) == 1 &&
              VerifyToken(cms, trust);
    BIO_free(content);
    CMS_ContentInfo_free(cms);
    X509_STORE_free(store);
    return ok;
}

void BM_Imgcheck(benchmark::State &state) {
    const Inputs &in = TheInputs();
    for (auto _ : state) {
        if (!ImgcheckVerify(in)) {
            state.SkipWithError("imgcheck verification failed");
            break;
        }
    }
}
BENCHMARK(BM_Imgcheck);

void BM_Openssl(benchmark::State &state) {
    const Inputs &in = TheInputs();
    for (auto _ : state) {
        if (!OpensslVerify(in)) {
            state.SkipWithError("OpenSSL verification failed");
            break;
        }
    }
}
BENCHMARK(BM_Openssl);

double SecondsOf(bool (*verify)(const Inputs &), const Inputs &in, bool *ok) {
    auto start = std::chrono::steady_clock::now();
    *ok = verify(in) && *ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A then B, B then A in turn, the ratio taken within each pair.
void BM_PairedRatio(benchmark::State &state) {
    const Inputs &in = TheInputs();
    std::vector<double> ratios;
    bool ok = true;
    for (auto _ : state) {
        double ours = 0;
        double theirs = 0;
        if (ratios.size() % 2 == 0) {
            ours = SecondsOf(ImgcheckVerify, in, &ok);
            theirs = SecondsOf(OpensslVerify, in, &ok);
        } else {
            theirs = SecondsOf(OpensslVerify, in, &ok);
            ours = SecondsOf(ImgcheckVerify, in, &ok);
        }
        ratios.push_back(ours / theirs);
    }
    if (!ok) {
        state.SkipWithError("a verification failed");
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_PairedRatio)->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
