/* Loads the fixture roots and CRL set once and builds a context per input. */
#include "fuzz_verify_support.h"

#include <stdio.h>
#include <stdlib.h>

#include "cmsv_hooks.h"

typedef struct {
    uint8_t *data;
    uint32_t len;
} FuzzFile;

/* Filled on the first call and kept for the whole process, so later inputs reuse the bytes without
   reading the files again. */
static FuzzFile g_root;
static FuzzFile g_toolRoot;
static FuzzFile g_crls;

static void FuzzLoad(FuzzFile *file, const char *path) {
    /* A failed read puts data back to null, so the next call tries again and FuzzNewContext can
       tell that the file is missing. */
    if (file->data == NULL && InternalReadFile(path, &file->data, &file->len) != 0) {
        file->data = NULL;
    }
}

CmsvVrfCtx *FuzzNewContext(int withCrls) {
    FuzzLoad(&g_root, FUZZ_FIXTURES "/data/root.der");
    FuzzLoad(&g_toolRoot, FUZZ_TOOL_ROOT);
    FuzzLoad(&g_crls, FUZZ_FIXTURES "/data/bundle.pem");
    if (g_root.data == NULL || g_toolRoot.data == NULL || g_crls.data == NULL) {
        return NULL;
    }
    CmsvVrfCtxParam param = {.size = CMSV_CTX_PARAM_SIZE};
    CmsvVrfCtx *ctx = NULL;
    if (CmsvVerifyCreateCtx(&ctx, &param) != 0) {
        return NULL;
    }
    if (CmsvVerifyAddCert(ctx, g_root.data, g_root.len) != 0 ||
        CmsvVerifyAddCert(ctx, g_toolRoot.data, g_toolRoot.len) != 0 ||
        (withCrls && CmsvVerifyAddCrl(ctx, g_crls.data, g_crls.len) != 0)) {
        (void)CmsvVrfCtxFree(ctx);
        /* The half-filled context is freed first, because the caller gets only NULL and could not
           release it. */
        return NULL;
    }
    return ctx;
}
