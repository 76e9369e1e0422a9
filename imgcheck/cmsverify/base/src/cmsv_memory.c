/* Allocation hooks of the library. */
#include <stdlib.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "safestr.h"

uint32_t CmsvMalloc(void **ppByte, uint32_t size) {
    if (ppByte == NULL) {
        CMSV_LINE_MAJOR_LOG("input ppByte is null.\n\n");
        return CMSV_ERR_PARAM;
    }
    if (size == 0) {
        CMSV_LINE_SUGGESTION_LOG("input size is 0.\n\n");
        return CMSV_OK;
    }
    void *p = malloc(size);
    if (p == NULL) {
        CMSV_LINE_MAJOR_LOG("malloc failed.\n\n");
        return CMSV_ERR_MALLOC;
    }
    *ppByte = p;
    return CMSV_OK;
}

uint32_t CmsvMallocWith0(void **ppByte, uint32_t size) {
    if (ppByte == NULL) {
        CMSV_LINE_MAJOR_LOG("input ppByte is null.\n\n");
        return CMSV_ERR_PARAM;
    }
    void *p = NULL;
    uint32_t ret = CmsvMalloc(&p, size);
    /* Size 0 yields CMSV_OK with p still null, so both tests are needed before the clearing. On
       this path the caller's pointer keeps its old value, whereas a failed clearing sets it to
       NULL. Callers should therefore start from a null pointer and test it as well as the code. */
    if (ret != CMSV_OK || p == NULL) {
        return ret;
    }
    if (memset_s(p, size, 0, size) != 0) {
        free(p);
        *ppByte = NULL;
        return CMSV_ERR_SAFE_COPY;
    }
    *ppByte = p;
    return CMSV_OK;
}

void CmsvFree(void *p) {
    if (p != NULL) {
        free(p);
    }
}

/* Behaves exactly like CmsvFree, which already tests for null. */
void CmsvFreeWithNullCheck(void *p) {
    CmsvFree(p);
}
