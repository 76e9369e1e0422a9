/* Fuzz target: a CRL set decoded into summaries and compared with itself. */
#include "fuzz_support.h"
#include "fuzz_verify_support.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 2000000) {
        return 0;
    }
    FuzzSilenceLog();
    CmsvVrfCtx *ctx = FuzzNewContext(0);
    if (ctx == NULL) {
        return 0;
    }
    CmsvCrlVector *vector = NULL;
    if (CmsvDecodeCrl(ctx, data, (uint32_t)size, &vector) == 0) {
        uint32_t result = 0;
        (void)CmsvCrlCompare(ctx, vector, vector, &result);
        (void)CmsvCrlFree(ctx, vector);
    }
    (void)CmsvVrfCtxFree(ctx);
    return 0;
}
