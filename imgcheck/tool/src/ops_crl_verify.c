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
#include "sign_type_retry.h"
#include "safestr.h"
#include "verify_tool.h"

/* Reads one or two CRL files and rates them with result codes that tell which side is newer or
   fails its check. The files are read once into buffers owned by the record; a crl_pair only
   borrows those pointers and carries the read result. An attempt makes two contexts with the
   record's root, decodes one side in each, compares each side with itself and, if both pass,
   compares them with each other. The retry helper reaches these steps through the callbacks in
   g_crl_check. In the comparison state, index 0 is the update side and index 1 the device side. */
static uint32_t create_ctx(CmsvVrfCtx **ctx) {
    CmsvVrfCtxParam param = {.size = CMSV_CTX_PARAM_SIZE};
    uint32_t ret = CmsvVerifyCreateCtx(ctx, &param);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("CmsvVerifyCreateCtx failed. (ret=%d)\n\n", (int)ret);
        return ret;
    }
    return CMSV_OK;
}

/* Both contexts are given the root from one temporary copy, which is freed on success and on
   failure alike. The second context is tried only if the first accepted the certificate. */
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
    /* vector[i] is decoded with ctx[i] and later freed with it, so the two indexes must stay
       matched. */
    CmsvCrlVector *vector[2];
} crl_compare_state;

/* Can return early with only one context made or no root added. Members not reached keep the nulls
   set by qz_crl_compare, which frees whatever exists. */
static uint32_t crl_pre_compare(const crl_pair *pair, const crl_data *record, crl_compare_state *state) {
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
    if (CmsvDecodeCrl(state->ctx[0], pair->update, pair->update_len, &state->vector[0]) != CMSV_OK) {
        OPLOG_MINOR("update crl decode fail!\r\n\n");
        state->vector[0] = NULL;
    }
    if (CmsvDecodeCrl(state->ctx[1], pair->device, pair->device_len, &state->vector[1]) != CMSV_OK) {
        OPLOG_MINOR("pub crl decode fail!\r\n\n");
        state->vector[1] = NULL;
    }
    return CMSV_OK;
}

/* Only the success of the comparison call counts; the result code it writes is ignored. A null
   context or vector gives 0 before the call is reached. */
static int crl_self_valid(CmsvVrfCtx *ctx, const CmsvCrlVector *vector) {
    uint32_t result = CRL_RESULT_INVALID_BOTH;
    return ctx != NULL && vector != NULL && CmsvCrlCompare(ctx, vector, vector, &result) == CMSV_OK;
}

/* The verdict goes into *result, and the return value is CMSV_OK in every branch, a damaged CRL
   included. */
static uint32_t crl_exec_compare(const crl_compare_state *state, uint32_t *result) {
    /* This test only logs. The flow goes on because crl_self_valid treats null as not valid: with
       just the update vector missing, the outcome is CRL_RESULT_UPDATE_INVALID rather than an
       error. */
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
        /* The cross comparison runs in the update side's context. If the call fails, whatever it
           left in cmp is replaced, so a partial answer is not reported. */
        if (CmsvCrlCompare(state->ctx[0], state->vector[0], state->vector[1], &cmp) != CMSV_OK) {
            OPLOG_MAJOR("compare crl file fail!\r\n\n");
            cmp = CRL_RESULT_INVALID_BOTH;
        }
        *result = cmp;
    }
    return CMSV_OK;
}

/* On failure *result is not written, so callers must look at the return value first. */
uint32_t qz_crl_compare(const crl_pair *pair, const crl_data *record, uint32_t *result) {
    if (pair == NULL || record == NULL || result == NULL) {
        OPLOG_MAJOR("input crl info is null.\n\n");
        return CMSV_ERR_PARAM;
    }
    crl_compare_state state = {{NULL, NULL}, {NULL, NULL}};
    uint32_t ret = crl_pre_compare(pair, record, &state);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("crl pre compare fail. (ret=0x%x)\r\n\n", ret);
    } else {
        ret = crl_exec_compare(&state, result);
    }
    for (int i = 0; i < 2; i++) {
        /* The vector goes before its context, because freeing it takes that context as an
           argument. */
        if (state.vector[i] != NULL) {
            (void)CmsvCrlFree(state.ctx[i], state.vector[i]);
        }
        if (state.ctx[i] != NULL) {
            (void)CmsvVrfCtxFree(state.ctx[i]);
        }
    }
    return ret;
}

/* Releases what an earlier read left in the slot. The pointer and length are cleared before the
   new read, so a failed one does not leave the freed address behind. */
static uint32_t read_crl_slot(const char *path, uint8_t **buf, uint64_t *len) {
    CmsvFree(*buf);
    *buf = NULL;
    *len = 0;
    return read_file_to_buffer(path, FILE_TYPE_CRL, buf, len);
}

/* The paths are compared as pointers, not as text. Passing one pointer twice means one file, read
   once; two equal strings at different addresses are read into both slots. On failure the pair
   holds only nulls and zero lengths beside read_ret. */
crl_pair read_crl_pair(const char *update_path, const char *device_path, crl_data *record) {
    crl_pair pair = {NULL, 0, NULL, 0, CMSV_OK};
    pair.read_ret = read_crl_slot(update_path, &record->update_crl, &record->update_crl_len);
    if (pair.read_ret == CMSV_OK && device_path != update_path) {
        pair.read_ret = read_crl_slot(device_path, &record->device_crl, &record->device_crl_len);
    }
    if (pair.read_ret != CMSV_OK) {
        OPLOG_MAJOR("read crl file failed. (ret=%d)\n\n", (int)pair.read_ret);
        return pair;
    }
    /* Both slots hold at most the CRL file limit, far below 4 GiB. */
    pair.update = record->update_crl;
    pair.update_len = (uint32_t)record->update_crl_len;
    /* For a single file both sides point at the same update buffer, so the bytes are shared and
       must be freed only through the record. */
    pair.device = (device_path != update_path) ? record->device_crl : record->update_crl;
    pair.device_len = (device_path != update_path) ? (uint32_t)record->device_crl_len : pair.update_len;
    return pair;
}

/* The return value mixes two kinds of code: an error from reading or comparing, or a CRL_RESULT_
   verdict once both steps worked. crl_result_known sorts them for the retry helper. */
uint32_t cmp_crl_timestamp(const crl_pair *pair, const crl_data *record) {
    uint32_t result = CRL_RESULT_INVALID_BOTH;
    uint32_t ret = pair->read_ret;
    if (ret == CMSV_OK) {
        ret = qz_crl_compare(pair, record, &result);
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

static uint32_t crl_check_run(const void *input, const crl_data *record) {
    return cmp_crl_timestamp((const crl_pair *)input, record);
}

/* CRL_RESULT_INVALID_BOTH is left out on purpose of the list: when neither side passes under this
   root, the check counts as unsettled. One valid side is enough to settle it. */
static int crl_result_known(uint32_t result) {
    return result == CRL_RESULT_SAME || result == CRL_RESULT_UPDATE_NEWER ||
           result == CRL_RESULT_DEVICE_NEWER || result == CRL_RESULT_UPDATE_INVALID ||
           result == CRL_RESULT_DEVICE_INVALID;
}

/* Whatever the attempt returned, the caller sees CRL_RESULT_PSS_FAILED. */
static uint32_t crl_check_pss_failed(uint32_t result, uint32_t sign_type) {
    (void)result;
    OPLOG_MAJOR("cmp_crl_timestamp check failed, try change sign_type check again. (sign_type=%d)\n\n",
                (int)sign_type);
    return CRL_RESULT_PSS_FAILED;
}

static void crl_check_retrying(uint32_t sign_type) {
    OPLOG_MINOR("cmp_crl_validity check failed, try change sign_type check again. (sign_type=%d)\n\n",
                (int)sign_type);
}

/* The verdict of the repeated attempt is final and passes through unchanged,
   CRL_RESULT_INVALID_BOTH included. */
static uint32_t crl_check_retried(uint32_t result) {
    return result;
}

static const sign_type_check g_crl_check = {
    .run = crl_check_run,
    .settled = crl_result_known,
    .pss_failed = crl_check_pss_failed,
    .retrying = crl_check_retrying,
    .retried = crl_check_retried,
};

uint32_t verify_crl_with_sign_type_retry(uint32_t sign_type, const crl_pair *pair, crl_data *record) {
    return run_with_sign_type_retry(sign_type, &g_crl_check, pair, record);
}

/* What both CRL operations check first: a record to fill and the signature
 * type configured for the first try. */
static uint32_t crl_op_sign_type(const crl_data *record, uint32_t *sign_type) {
    if (record == NULL) {
        OPLOG_MAJOR("crl info is null\n\n");
        return (uint32_t)-1;
    }
    *sign_type = SIGN_TYPE_PKCS1;
    uint32_t ret = get_psscfg(sign_type);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("Failed to invoke the get_psscfg. (ret=%d)\n\n", (int)ret);
    }
    return ret;
}

uint32_t verify_tool_cmp_crl_timestamp(char *argv[], crl_data *record) {
    uint32_t sign_type = SIGN_TYPE_PKCS1;
    uint32_t ret = crl_op_sign_type(record, &sign_type);
    if (ret != CMSV_OK) {
        return ret;
    }
    const char *update_path = argv[2];
    const char *device_path = argv[3];
    OPLOG_MAJOR("compare crl file's timestamp. (crl_path_1=\"%s\"; crl_path_2=\"%s\")\n\n", update_path,
                device_path);
    /* Read once here; both checks below work on these buffers, so the record's slots must stay as
       they are until the function returns. */
    crl_pair pair = read_crl_pair(update_path, device_path, record);
    uint32_t result = verify_crl_with_sign_type_retry(sign_type, &pair, record);
    /* The update may come from the next signature generation while the
     * device still holds the current one: check the update set alone. */
    crl_pair update_alone = pair;
    /* With both sides on the update bytes, the comparison becomes a self-check, and
       CRL_RESULT_SAME is the answer that means the set is good. */
    update_alone.device = pair.update;
    update_alone.device_len = pair.update_len;
    /* Example: the device set passes under the configured root and the update set only under the
       PSS one. The first run gives CRL_RESULT_UPDATE_INVALID, the second CRL_RESULT_SAME, and the
       caller gets CRL_RESULT_DEVICE_INVALID although the log calls both valid. With another first
       result the second run is skipped. */
    if (result == CRL_RESULT_UPDATE_INVALID &&
        verify_crl_with_sign_type_retry(SIGN_TYPE_PSS, &update_alone, record) == CRL_RESULT_SAME) {
        OPLOG_MINOR("local crl and update crl are both valid!\r\n\n");
        return CRL_RESULT_DEVICE_INVALID;
    }
    return result;
}

uint32_t verify_tool_check_crl_validity(char *argv[], crl_data *record) {
    uint32_t sign_type = SIGN_TYPE_PKCS1;
    uint32_t ret = crl_op_sign_type(record, &sign_type);
    if (ret != CMSV_OK) {
        return ret;
    }
    const char *path = argv[2];
    OPLOG_MAJOR("check crl file's integrity. (crl_path=\"%s\")\n\n", path);
    /* The same pointer is passed twice, so the file is read once and fills both sides. A damaged
       file therefore fails on both and gives CRL_RESULT_INVALID_BOTH, which does not settle the
       check. */
    crl_pair pair = read_crl_pair(path, path, record);
    return verify_crl_with_sign_type_retry(sign_type, &pair, record);
}
