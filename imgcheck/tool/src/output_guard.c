/* Operations 0 and 4 write into an existing file: never into their input. */
#include <stddef.h>
#include <sys/stat.h>

#include "cmsv_errors.h"
#include "image_layout.h"
#include "op_log.h"

uint32_t refuse_output_over_input(const char *input_path, const char *out_path) {
    struct stat in;
    struct stat out;
    /* The paths are opened after realpath, so links lead to the same file. */
    if (input_path == NULL || out_path == NULL || stat(input_path, &in) != 0 || stat(out_path, &out) != 0) {
        return CMSV_OK; /* the open itself reports a missing file */
    }
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        OPLOG_MAJOR("output file is the input file. (out_path=\"%s\")\n\n", out_path);
        return CMSV_ERR_FILE_OPEN;
    }
    return CMSV_OK;
}
