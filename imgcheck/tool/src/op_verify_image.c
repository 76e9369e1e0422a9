/* Operation 3: verify an image's detached CMS signature over its INI block
 * with a CRL file, under the configured root and then the RSASSA-PSS one. */
#include <stddef.h>

#include "cmsv_api.h"
#include "cmsv_hooks.h"
#include "image_layout.h"
#include "op_log.h"
#include "ops_crl.h"
#include "psscfg.h"
#include "sign_type_retry.h"
#include "verify_tool.h"

/* Checks the detached signature of an image's INI block against a CRL and a root certificate. The
   inputs are loaded once and carry their own load result, so a failed load comes out as a failed
   attempt. The retry helper drives the attempts through the callbacks in g_image_check. An attempt
   builds a fresh context, adds the root and the CRL, begins with the CMS block, feeds the INI
   bytes and asks for the verdict, in that order. The image view is closed only after the helper
   has returned, because the attempts read the blocks. */
static uint32_t verify_with_ctx(CmsvVrfCtx *ctx, const verify_image_input *input) {
    uint32_t ret = CmsvVerifyAddCert(ctx, input->root, input->root_len);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("add cert failed. (ret=0x%x)\n\n", ret);
        return ret;
    }
    ret = CmsvVerifyAddCrl(ctx, input->crl, input->crl_len);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("add crl failed. (ret=0x%x)\n\n", ret);
        return ret;
    }
    ret = CmsvVerifyDetachSignatureBegin(ctx, input->cms, input->cms_len);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("verify failed. (ret=0x%x)\n\n", ret);
        return ret;
    }
    ret = CmsvVerifyDetachSignatureUpdate(ctx, input->ini, input->ini_len);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("cms update failed 0x%x\n\n", ret);
        return ret;
    }
    uint32_t result = 0;
    ret = CmsvVerifyDetachSignatureFinal(ctx, &result);
    /* The call must succeed and also set result to 1. Because result starts at 0, a call that
       returns CMSV_OK without confirming the signature still ends as CMSV_ERR_SIGNATURE_VERIFY. */
    if (ret != CMSV_OK || result != 1) {
        OPLOG_MAJOR("cms final failed 0x%x\n\n", ret);
        return CMSV_ERR_SIGNATURE_VERIFY;
    }
    return CMSV_OK;
}

/* Uses a new context for each call, so a root or CRL added in one attempt cannot carry over into
   the next. The context is freed whether or not the verification succeeds. */
uint32_t verify_image_cms_data(const verify_image_input *input) {
    if (input == NULL) {
        OPLOG_MAJOR("input file info is null.\n\n");
        return CMSV_ERR_PARAM;
    }
    CmsvVrfCtx *ctx = NULL;
    CmsvVrfCtxParam param = {.size = CMSV_CTX_PARAM_SIZE};
    uint32_t ret = CmsvVerifyCreateCtx(&ctx, &param);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("create ctx failed. (ret=0x%x)\n\n", ret);
        return ret;
    }
    ret = verify_with_ctx(ctx, input);
    (void)CmsvVrfCtxFree(ctx);
    return ret;
}

/* The image's CMS and INI blocks and the CRL file, read once for both
 * attempts; load_ret is the reading's result. */
typedef struct {
    /* Stays open across the attempts; verify_tool_verify_img_by_crl closes it. */
    image_view image;
    image_block_info blocks;
    /* Borrowed from the record's update CRL buffer, so it is not freed here and that slot must not
       be reread while attempts run. */
    const uint8_t *crl;
    uint32_t crl_len;
    uint32_t load_ret;
} image_inputs;

static image_inputs load_image_inputs(const char *image_path, const char *crl_path, crl_data *record) {
    /* Only the header and the blocks are read: time and memory do not grow
     * with the image body. */
    image_inputs inputs = {.load_ret = CMSV_OK};
    inputs.load_ret = parse_image_file_regions(image_path, &inputs.image, &inputs.blocks);
    if (inputs.load_ret != CMSV_OK) {
        OPLOG_MAJOR("parse_image_file failed. (ret=%d)\n\n", (int)inputs.load_ret);
        return inputs;
    }
    /* One CRL file: a pair whose device side is its update side. */
    crl_pair crl = read_crl_pair(crl_path, crl_path, record);
    /* A failed read leaves crl null with length 0; load_ret is what keeps the attempts from using
       it. */
    inputs.load_ret = crl.read_ret;
    inputs.crl = crl.update;
    inputs.crl_len = crl.update_len;
    return inputs;
}

/* One attempt under the record's root. */
static uint32_t verify_image_run(const void *input, const crl_data *record) {
    const image_inputs *inputs = (const image_inputs *)input;
    uint32_t ret = inputs->load_ret;
    if (ret == CMSV_OK) {
        /* The root is taken from the record at each call while the other inputs are reused, so an
           attempt under another root needs no second reading of the files. */
        verify_image_input data = {
            .cms = inputs->blocks.cms.data,
            .cms_len = inputs->blocks.cms.size,
            .ini = inputs->blocks.ini.data,
            .ini_len = inputs->blocks.ini.size,
            .crl = inputs->crl,
            .crl_len = inputs->crl_len,
            .root = record->root_cert,
            .root_len = record->root_cert_len,
        };
        ret = verify_image_cms_data(&data);
        if (ret != CMSV_OK) {
            OPLOG_MAJOR("image cms data verify failed. (ret=%d)\n\n", (int)ret);
        }
    }
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("verify image file fail.\n\n");
    }
    return ret;
}

/* Only success settles the check; a load error counts as unsettled just as a bad signature does. */
static int verify_image_settled(uint32_t result) {
    return result == CMSV_OK;
}

/* The attempt's own code goes to the log, and the caller gets the fixed VERIFY_IMAGE_PSS_FAILED
   instead. */
static uint32_t verify_image_pss_failed(uint32_t result, uint32_t sign_type) {
    (void)sign_type;
    OPLOG_MAJOR("verify_image_file fail, ret=%d.\n\n", (int)result);
    return VERIFY_IMAGE_PSS_FAILED;
}

static void verify_image_retrying(uint32_t sign_type) {
    OPLOG_MINOR("verify_img_by_crl check failed, try change sign_type check again. (sign_type=%u)\n\n",
                sign_type);
}

/* Reduces each failure of the repeated attempt to -1, after logging the detailed code. */
static uint32_t verify_image_retried(uint32_t result) {
    if (result != CMSV_OK) {
        OPLOG_MAJOR("verify_image_file failed. (ret=%d)\n\n", (int)result);
        return (uint32_t)-1;
    }
    return CMSV_OK;
}

static const sign_type_check g_image_check = {
    .run = verify_image_run,
    .settled = verify_image_settled,
    .pss_failed = verify_image_pss_failed,
    .retrying = verify_image_retrying,
    .retried = verify_image_retried,
};

uint32_t verify_tool_verify_img_by_crl(char *argv[], crl_data *record) {
    if (record == NULL) {
        OPLOG_MAJOR("crl info is null\n\n");
        return (uint32_t)-1;
    }
    uint32_t sign_type = SIGN_TYPE_PKCS1;
    uint32_t ret = get_psscfg(&sign_type);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("Failed to invoke the get_psscfg. (psscfg=%u)\n\n", sign_type);
        return (uint32_t)-1;
    }
    const char *crl_path = argv[2];
    const char *image_path = argv[3];
    OPLOG_MAJOR("verify image file with input crl file. (image_path=\"%s\"; crl path=\"%s\")\n\n", image_path,
                crl_path);
    image_inputs inputs = load_image_inputs(image_path, crl_path, record);
    /* Called even when loading failed, so that load errors are turned into exit results by the
       same callbacks as verification errors. */
    ret = run_with_sign_type_retry(sign_type, &g_image_check, &inputs, record);
    image_view_close(&inputs.image);
    return ret;
}
