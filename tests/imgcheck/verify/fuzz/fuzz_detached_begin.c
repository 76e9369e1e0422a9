/* Fuzz target: a detached signature through Begin, Update and Final, with the
 * roots and the CRL set preloaded. */
#include "fuzz_support.h"
#include "fuzz_verify_support.h"

static const uint8_t kContent[] = "[image]\nname=sample-firmware\n";

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 2000000) {
        return 0;
    }
    FuzzSilenceLog();
    CmsvVrfCtx *ctx = FuzzNewContext(1);
    if (ctx == NULL) {
        return 0;
    }
    if (CmsvVerifyDetachSignatureBegin(ctx, data, (uint32_t)size) == 0) {
        (void)CmsvVerifyDetachSignatureUpdate(ctx, kContent, sizeof(kContent) - 1);
    }
    uint32_t result = 0;
    (void)CmsvVerifyDetachSignatureFinal(ctx, &result);
    (void)CmsvVrfCtxFree(ctx);
    return 0;
}
