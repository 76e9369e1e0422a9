/* Operations 1 (compare an update CRL file with the device's) and 2 (check
 * one CRL file). A set compared with itself is its integrity check. Results
 * 0-6 are read by the upgrade flow. */
#include <stddef.h>

#include "cmsv_api.h"
#include "cmsv_hooks.h"
#include "image_layout.h"
#include "op_log.h"
#include "ops_crl.h"
#include "psscfg.h"
#include "root_certs.h"
#include "safestr.h"
#include "verify_tool.h"

void crl_use_root(crl_data *record, uint32_t sign_type) {
    record->root_cert = get_root_cert(sign_type);
    record->root_cert_len = get_root_cert_len(sign_type);
}

static uint32_t read_crl_slot(const char *path, uint8_t **buf, uint64_t *len) {
    /* A retry with the other root reads the files again. */
    CmsvFree(*buf);
    *buf = NULL;
    *len = 0;
    return read_file_to_buffer(path, FILE_TYPE_CRL, buf, len);
}

static uint32_t create_ctx(CmsvVrfCtx **ctx) {
    CmsvVrfCtxParam param = {.size = CMSV_CTX_PARAM_SIZE};
    uint32_t ret = CmsvVerifyCreateCtx(ctx, &param);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("CmsvVerifyCreateCtx failed. (ret=%d)\n\n", (int)ret);
        return ret;
    }
    return CMSV_OK;
}

static uint32_t add_root_copy(CmsvVrfCtx *ctx1, CmsvVrfCtx *ctx2, const crl_data *record) {
    uint8_t *copy = NULL;
    uint32_t ret = CmsvMalloc((void **)&copy, record->root_cert_len);
    if (ret != CMSV_OK || copy == NULL) {
        OPLOG_MAJOR("CmsvMalloc failed. (ret=%d)\n\n", (int)ret);
        return CMSV_ERR_MALLOC;
    }
    if (memcpy_s(copy, record->root_cert_len, record->root_cert, record->root_cert_len) != 0) {
        OPLOG_MAJOR("memcpy_s failed. (ret=%d)\n\n", -1);
        CmsvFree(copy);
        return CMSV_ERR_SAFE_COPY;
    }
    ret = CmsvVerifyAddCert(ctx1, copy, record->root_cert_len);
    if (ret == CMSV_OK) {
        ret = CmsvVerifyAddCert(ctx2, copy, record->root_cert_len);
    }
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("CmsvVerifyAddCert failed. (ret=%d)\n\n", (int)ret);
    }
    CmsvFree(copy);
    return ret;
}

typedef struct {
    CmsvVrfCtx *ctx[2];
    CmsvCrlVector *vector[2];
} crl_compare_state;

static uint32_t crl_pre_compare(const crl_data *record, crl_compare_state *state) {
    uint32_t ret = create_ctx(&state->ctx[0]);
    if (ret == CMSV_OK) {
        ret = create_ctx(&state->ctx[1]);
    }
    if (ret == CMSV_OK) {
        ret = add_root_copy(state->ctx[0], state->ctx[1], record);
    }
    if (ret != CMSV_OK) {
        return ret;
    }
    /* A file that does not decode leaves its vector null: the comparison
     * reports it as destroyed. */
    if (CmsvDecodeCrl(state->ctx[0], record->update_crl, (uint32_t)record->update_crl_len,
                      &state->vector[0]) != CMSV_OK) {
        OPLOG_MINOR("update crl decode fail!\r\n\n");
        state->vector[0] = NULL;
    }
    if (CmsvDecodeCrl(state->ctx[1], record->device_crl, (uint32_t)record->device_crl_len,
                      &state->vector[1]) != CMSV_OK) {
        OPLOG_MINOR("pub crl decode fail!\r\n\n");
        state->vector[1] = NULL;
    }
    return CMSV_OK;
}

static int crl_self_valid(CmsvVrfCtx *ctx, const CmsvCrlVector *vector) {
    uint32_t result = CRL_RESULT_INVALID_BOTH;
    return ctx != NULL && vector != NULL && CmsvCrlCompare(ctx, vector, vector, &result) == CMSV_OK;
}

static uint32_t crl_exec_compare(const crl_compare_state *state, uint32_t *result) {
    if (state->ctx[0] == NULL || state->ctx[1] == NULL || state->vector[0] == NULL ||
        state->vector[1] == NULL) {
        OPLOG_MINOR("crl_exec_compare input parameter not valid !\r\n\n");
    }
    int update_valid = crl_self_valid(state->ctx[0], state->vector[0]);
    int device_valid = crl_self_valid(state->ctx[1], state->vector[1]);
    if (!update_valid && !device_valid) {
        OPLOG_MAJOR("both crl error!\r\n\n");
        *result = CRL_RESULT_INVALID_BOTH;
    } else if (!update_valid) {
        OPLOG_MINOR("device crl is valid , update crl has destroyed!\r\n\n");
        *result = CRL_RESULT_UPDATE_INVALID;
    } else if (!device_valid) {
        OPLOG_MINOR("device crl has destroyed, update crl is valid!\r\n\n");
        *result = CRL_RESULT_DEVICE_INVALID;
    } else {
        uint32_t cmp = CRL_RESULT_INVALID_BOTH;
        if (CmsvCrlCompare(state->ctx[0], state->vector[0], state->vector[1], &cmp) != CMSV_OK) {
            OPLOG_MAJOR("compare crl file fail!\r\n\n");
            cmp = CRL_RESULT_INVALID_BOTH;
        }
        *result = cmp;
    }
    return CMSV_OK;
}

uint32_t qz_crl_compare(crl_data *record, uint32_t *result) {
    if (record == NULL || result == NULL) {
        OPLOG_MAJOR("input crl info is null.\n\n");
        return CMSV_ERR_PARAM;
    }
    crl_compare_state state = {{NULL, NULL}, {NULL, NULL}};
    uint32_t ret = crl_pre_compare(record, &state);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("crl pre compare fail. (ret=0x%x)\r\n\n", ret);
    } else {
        ret = crl_exec_compare(&state, result);
    }
    for (int i = 0; i < 2; i++) {
        if (state.vector[i] != NULL) {
            (void)CmsvCrlFree(state.ctx[i], state.vector[i]);
        }
        if (state.ctx[i] != NULL) {
            (void)CmsvVrfCtxFree(state.ctx[i]);
        }
    }
    return ret;
}

uint32_t cmp_crl_timestamp(const char *path1, const char *path2, crl_data *record) {
    uint32_t result = CRL_RESULT_INVALID_BOTH;
    uint32_t ret = read_crl_slot(path1, &record->update_crl, &record->update_crl_len);
    if (ret == CMSV_OK) {
        ret = read_crl_slot(path2, &record->device_crl, &record->device_crl_len);
    }
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("read crl file failed. (ret=%d)\n\n", (int)ret);
    } else {
        ret = qz_crl_compare(record, &result);
        if (ret != CMSV_OK) {
            OPLOG_MINOR("qz_crl_compare failed. (ret=%d)\n\n", (int)ret);
        }
    }
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("compare crl file's timestamp fail.\n\n");
        return ret;
    }
    return result;
}

static int crl_result_known(uint32_t result) {
    return result == CRL_RESULT_SAME || result == CRL_RESULT_UPDATE_NEWER ||
           result == CRL_RESULT_DEVICE_NEWER || result == CRL_RESULT_UPDATE_INVALID ||
           result == CRL_RESULT_DEVICE_INVALID;
}

uint32_t verify_crl_with_sign_type_retry(uint32_t sign_type, const char *path1, const char *path2,
                                         crl_data *record) {
    crl_use_root(record, sign_type);
    uint32_t ret = cmp_crl_timestamp(path1, path2, record);
    if (crl_result_known(ret)) {
        return ret;
    }
    if (sign_type != SIGN_TYPE_PKCS1) {
        OPLOG_MAJOR("cmp_crl_timestamp check failed, try change sign_type check again. (sign_type=%d)\n\n",
                    (int)sign_type);
        return CRL_RESULT_PSS_FAILED;
    }
    OPLOG_MINOR("cmp_crl_validity check failed, try change sign_type check again. (sign_type=%d)\n\n",
                (int)sign_type);
    crl_use_root(record, SIGN_TYPE_PSS);
    return cmp_crl_timestamp(path1, path2, record);
}

uint32_t verify_tool_cmp_crl_timestamp(char *argv[], crl_data *record) {
    if (record == NULL) {
        OPLOG_MAJOR("crl info is null\n\n");
        return (uint32_t)-1;
    }
    uint32_t sign_type = SIGN_TYPE_PKCS1;
    uint32_t ret = get_psscfg(&sign_type);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("Failed to invoke the get_psscfg. (ret=%d)\n\n", (int)ret);
        return ret;
    }
    const char *update_path = argv[2];
    const char *device_path = argv[3];
    OPLOG_MAJOR("compare crl file's timestamp. (crl_path_1=\"%s\"; crl_path_2=\"%s\")\n\n", update_path,
                device_path);
    uint32_t result = verify_crl_with_sign_type_retry(sign_type, update_path, device_path, record);
    /* The update may come from the next signature generation while the
     * device still holds the current one. */
    if (result == CRL_RESULT_UPDATE_INVALID &&
        verify_crl_with_sign_type_retry(SIGN_TYPE_PSS, update_path, update_path, record) == CRL_RESULT_SAME) {
        OPLOG_MINOR("local crl and update crl are both valid!\r\n\n");
        return CRL_RESULT_DEVICE_INVALID;
    }
    return result;
}

uint32_t verify_tool_check_crl_validity(char *argv[], crl_data *record) {
    if (record == NULL) {
        OPLOG_MAJOR("crl info is null\n\n");
        return (uint32_t)-1;
    }
    uint32_t sign_type = SIGN_TYPE_PKCS1;
    uint32_t ret = get_psscfg(&sign_type);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("Failed to invoke the get_psscfg. (ret=%d)\n\n", (int)ret);
        return ret;
    }
    const char *path = argv[2];
    OPLOG_MAJOR("check crl file's integrity. (crl_path=\"%s\")\n\n", path);
    return verify_crl_with_sign_type_retry(sign_type, path, path, record);
}
