/* Operation 0: write the CRL block carried by an image to an existing file. */
#include <errno.h>
#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "image_layout.h"
#include "op_log.h"

/* Copies the CRL block of a firmware image into an output file. Parsing comes first, so an image
   that fails to parse returns before the output is touched. Success then needs two things: the
   write took all info.crl.size bytes, and the close succeeded. The command entry checks the
   record, logs both paths and passes the result code on unchanged. */
uint32_t get_image_crl_file(const char *image_path, const char *out_path, crl_data *record) {
    image_block_info info = {0};
    uint32_t ret = parse_image_file(image_path, record, &info);
    if (ret == CMSV_ERR_PARAM) {
        OPLOG_MINOR("parse image file, image file do not have crl file.\n\n");
        return ret;
    }
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("parse image file failed. (ret=%d)\n\n", (int)ret);
        return ret;
    }
    FILE *out = NULL;
    /* Opening with "wb" empties the file at once, so the check of the two paths has to come first.
       A refusal leaves out null and is reported as CMSV_ERR_FILE_OPEN. */
    if (refuse_output_over_input(image_path, out_path) == CMSV_OK) {
        out = CmsvFileOpen(out_path, "wb");
    }
    if (out == NULL) {
        OPLOG_MAJOR("fopen failed. (out_path=\"%s\")\n\n", out_path != NULL ? out_path : "");
        return CMSV_ERR_FILE_OPEN;
    }
    size_t written = fwrite(info.crl.data, 1, info.crl.size, out);
    int writeErrno = errno;
    /* The data reaches the file at the close; a failed close is a failed write. */
    uint32_t closed = CmsvFileClose(out);
    if (written != info.crl.size || closed != 0) {
        OPLOG_MAJOR("write file failed. (out_path=\"%s\"; errno=%d; re_len=%d)\n\n", out_path,
                    closed != 0 ? errno : writeErrno, (int)written);
        return CMSV_ERR_FILE_WRITE;
    }
    return CMSV_OK;
}

uint32_t verify_tool_get_image_crl(char *argv[], crl_data *record) {
    if (record == NULL) {
        OPLOG_MAJOR("crl info is null\n\n");
        return (uint32_t)-1;
    }
    OPLOG_MAJOR("get image crl file. (image path=\"%s\"; crl_out_path=\"%s\")\n\n", argv[2], argv[3]);
    uint32_t ret = get_image_crl_file(argv[2], argv[3], record);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("get_image_crl_file failed. (ret=%d)\n\n", (int)ret);
    }
    return ret;
}
