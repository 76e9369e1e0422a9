/* Queued verification processes of a detached signature. */
#include "cmsv_verify_process.h"

#include <stddef.h>

#include "cmsv_crypto.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"

/* Releases a verification process together with its digest and signature contexts, and checks the
   arguments of an update call. An update is refused while no process is queued, so a begin call
   has to come first. */
void InternalFreeVerifyProcess(void *process) {
    CmsvVerifyProcess *p = (CmsvVerifyProcess *)process;
    if (p == NULL) {
        return;
    }
    /* Either context may be absent, so each is tested separately. */
    if (p->mdCtx != NULL) {
        CmsvMdDestoryCtx(p->mdCtx);
    }
    if (p->verifyCtx != NULL) {
        CmsvCryptoVerifyDestroyCtx(p->verifyCtx);
    }
    CmsvFree(p);
}

uint32_t InternalCheckParmVerifyDetachSignatureUpdate(const CmsvVrfCtx *ctx, const uint8_t *data,
                                                      uint32_t len) {
    /* Has to come first, because ctx is dereferenced just below. */
    uint32_t ret = InternalCheckCtxBuf(ctx, data, len, __func__, __LINE__);
    if (ret != CMSV_OK) {
        return ret;
    }
    if (ctx->processes.count <= 0) {
        CMSV_LOG_ERROR(CMSV_ERR_NO_PROCESS, "no verify process, call begin first.");
        return CMSV_ERR_NO_PROCESS;
    }
    return CMSV_OK;
}
