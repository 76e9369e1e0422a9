/* Fuzz target: PEM and DER inputs of certificates, CRLs and signatures in a
 * fresh verify context, and the Base64 decoder on its own. */
#include <string.h>

#include "cmsv_api.h"
#include "cmsv_hooks.h"
#include "cmsv_pem.h"
#include "fuzz_support.h"

/* Sends the same bytes through three independent paths: Base64 decoding, certificate and CRL
   decoding, and signature decoding. The last two share one context, made anew for each input so
   that no state carries over. */
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 2000000) {
        return 0;
    }
    uint32_t need = 0;
    /* A null output buffer asks only for the decoded size; the allocating variant runs only when
       that is above zero. */
    if (CmsvBase64Decode(data, (uint32_t)size, NULL, &need) == 0 && need > 0) {
        uint8_t *out = NULL;
        uint32_t outLen = 0;
        if (InternalBase64Decode(data, (uint32_t)size, &out, &outLen) == 0) {
            CmsvFree(out);
        }
    }
    CmsvVrfCtxParam param;
    memset(&param, 0, sizeof(param));
    param.size = CMSV_CTX_PARAM_SIZE;
    CmsvVrfCtx *ctx = NULL;
    if (CmsvVerifyCreateCtx(&ctx, &param) != 0) {
        return 0;
    }
    CmsvList certs;
    CmsvList crls;
    /* The lists are freed whatever the decoder returns, so they must start out empty. */
    memset(&certs, 0, sizeof(certs));
    memset(&crls, 0, sizeof(crls));
    (void)CmsvDecodeCertCrl(ctx, data, (uint32_t)size, &certs, &crls);
    CmsvListFree(&certs, CmsvX509FreeCertItem);
    CmsvListFree(&crls, CmsvX509FreeCrlItem);
    CmsvPkcs7Content *sd = NULL;
    if (CmsvDecodeSignature(ctx, data, (uint32_t)size, &sd) == 0) {
        CmsvPkcs7FreeSigned(sd);
    }
    (void)CmsvVrfCtxFree(ctx);
    return 0;
}
