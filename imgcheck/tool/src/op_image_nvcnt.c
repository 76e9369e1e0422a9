/* Operation 4: read an image's anti-rollback counter record and write the
 * counter to an existing file as "IMAGE_NVCNT=<n>". */
#include <errno.h>
#include <stdlib.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "image_layout.h"
#include "op_log.h"
#include "safestr.h"

/* Locates a counter record in an image, checks its flag and writes its value out as a line of
   text. The entry point turns an argument into an image type, which selects a record type; that
   number indexes a table of offset finders. The shared reader then seeks to the offset found,
   decodes the record and passes it on for checking and writing. Finders and reader share one open
   FILE, but the reader seeks from the start, so the position a finder leaves behind does not
   matter. The output is opened only once the flag has been accepted. */
#define NVCNT_TYPE_SOC 0u /* record at the end of the file */
#define NVCNT_TYPE_CMS 1u /* record at the end of the body */
#define NVCNT_TYPE_FIX 2u /* record at offset 0 */
#define NVCNT_TEXT_CAPACITY 64u

typedef uint32_t (*nvcnt_offset_finder)(FILE *file, int64_t *offset);

/* Indexed by the NVCNT_TYPE_ values 0, 1 and 2, so the order must follow those defines. A new type
   also needs the upper bound in get_image_nvcnt raised. */
static const nvcnt_offset_finder g_nvcntOffsetFinders[] = {
    get_soc_nvcnt_offset,
    get_cms_nvcnt_offset,
    get_fix_nvcnt_offset,
};

/* A file shorter than the record gives a negative offset here; get_image_nvcnt rejects it before
   seeking. */
uint32_t get_soc_nvcnt_offset(FILE *file, int64_t *offset) {
    uint32_t size = CmsvFileGetSize(file);
    if (size == 0) {
        OPLOG_MAJOR("CmsvFileGetSize zero.\n\n");
        return CMSV_ERR_FILE_SIZE;
    }
    *offset = (int64_t)size - NVCNT_RECORD_LEN;
    return CMSV_OK;
}

/* Reads the header from the current file position, so it relies on the file having just been
   opened. */
uint32_t get_cms_nvcnt_offset(FILE *file, int64_t *offset) {
    uint8_t *header = NULL;
    uint32_t ret = CmsvMalloc((void **)&header, IMAGE_HEADER_READ_LEN);
    if (ret != CMSV_OK || header == NULL) {
        OPLOG_MAJOR("CmsvMalloc failed.\n\n");
        return CMSV_ERR_MALLOC;
    }
    uint32_t readCount = CmsvFileRead(header, IMAGE_HEADER_READ_LEN, file);
    if (readCount != IMAGE_HEADER_READ_LEN) {
        OPLOG_MAJOR("CmsvFileRead failed. (read_count=%u)\n\n", readCount);
        CmsvFree(header);
        return CMSV_ERR_FILE_READ;
    }
    uint32_t bodyEnd = image_read_u32le(header + IMAGE_BODY_LEN_OFFSET) + IMAGE_BODY_BASE; /* mod 2^32 */
    CmsvFree(header);
    /* The record is the tail of the body: a body ending at byte 5000 puts it at 5000 less
       NVCNT_RECORD_LEN. The signed 64-bit type lets a body end smaller than the record show up as
       a negative offset. */
    int64_t found = (int64_t)bodyEnd - NVCNT_RECORD_LEN;
    uint32_t size = CmsvFileGetSize(file);
    /* The whole record must fit in the file, so the last offset accepted is the size less
       NVCNT_RECORD_LEN. */
    if (size == 0 || found > (int64_t)size - NVCNT_RECORD_LEN) {
        OPLOG_MAJOR("file_size or offset invalid. (file_size=%u; offset=%ld)\n\n", size, (long)found);
        return CMSV_ERR_FILE_SIZE;
    }
    *offset = found;
    return CMSV_OK;
}

uint32_t get_fix_nvcnt_offset(FILE *file, int64_t *offset) {
    (void)file;
    *offset = 0;
    return CMSV_OK;
}

uint32_t write_nvcnt_to_file(const char *out_path, uint32_t value) {
    FILE *out = CmsvFileOpen(out_path, "wb");
    if (out == NULL) {
        OPLOG_MAJOR("fopen failed. (out_path=\"%s\")\n\n", out_path != NULL ? out_path : "");
        return CMSV_ERR_FILE_OPEN;
    }
    char text[NVCNT_TEXT_CAPACITY] = {0};
    /* A value of 7 gives "IMAGE_NVCNT=7" and a newline, 14 characters. The largest value,
       4294967295, gives 23, so the 64-byte buffer has room for every counter. */
    int len = snprintf_s(text, sizeof(text), sizeof(text) - 1, "IMAGE_NVCNT=%u\n", value);
    if (len <= 0) {
        OPLOG_MAJOR("snprintf_s faileded. (ret=%d)\n\n", len);
        (void)CmsvFileClose(out);
        return CMSV_ERR_FILE_READ;
    }
    size_t written = fwrite(text, 1, (size_t)len, out);
    int writeErrno = errno;
    /* The text reaches the file at the close; a failed close is a failed write. */
    uint32_t closed = CmsvFileClose(out);
    if (written != (size_t)len || closed != 0) {
        OPLOG_MAJOR("write file failed. (out_path=\"%s\"; errno=%d; ret_len=%d)\n\n", out_path,
                    closed != 0 ? errno : writeErrno, (int)written);
        return CMSV_ERR_FILE_WRITE;
    }
    return CMSV_OK;
}

/* Returns 1 for a wrong flag and 2 for a failed write; the exact write error appears only in the
   log. */
uint32_t check_nvcnt_flag_and_write_file(const nvcnt_record *record, const char *out_path) {
    if (record->flag != NVCNT_FLAG) {
        OPLOG_MAJOR("image flag not valid, image nvcnt not exist. (flag=0x%x)\n\n", record->flag);
        return 1;
    }
    uint32_t ret = write_nvcnt_to_file(out_path, record->value);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("write_nvcnt_to_file failed. (ret=%u)\n\n", ret);
        return 2;
    }
    return CMSV_OK;
}

uint32_t get_image_nvcnt(uint32_t nvcnt_type, const char *image_path, nvcnt_record *record,
                         const char *out_path) {
    /* The type is unsigned, so this one comparison keeps the table index below within 0 to 2. */
    if (nvcnt_type > NVCNT_TYPE_FIX) {
        OPLOG_MAJOR("nvcnt_type is invalid. (nvcnt_type=%d)\n\n", (int)nvcnt_type);
        return 3;
    }
    FILE *file = CmsvFileOpen(image_path, "rb");
    if (file == NULL) {
        OPLOG_MAJOR("open crl file failed. (path=\"%s\")\n\n", image_path != NULL ? image_path : "");
        return CMSV_ERR_FILE_OPEN;
    }
    int64_t offset = 0;
    uint32_t ret = g_nvcntOffsetFinders[nvcnt_type](file, &offset);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("Get nvcnt offset failed. (ret=%u)\n\n", ret);
    } else if (offset < 0 || fseek(file, (long)offset, SEEK_SET) != 0) {
        OPLOG_MAJOR("fseek failed. (ret=%d)\n\n", -1);
        ret = CMSV_ERR_FILE_READ;
    } else {
        uint8_t raw[NVCNT_RECORD_LEN] = {0};
        uint32_t readCount = CmsvFileRead(raw, sizeof(raw), file);
        if (readCount != sizeof(raw)) {
            OPLOG_MAJOR("CmsvFileRead failed. (read_count=%u)\n\n", readCount);
            ret = CMSV_ERR_FILE_READ;
        } else {
            /* The record is filled before its flag is checked, so the caller's copy holds the
               decoded words even when the flag is then rejected. */
            record->flag = image_read_u32le(raw);
            record->value = image_read_u32le(raw + 4);
            /* Has to run before the write, whose open truncates out_path; the image itself is
               still open for reading here. */
            ret = refuse_output_over_input(image_path, out_path);
            if (ret == CMSV_OK) {
                ret = check_nvcnt_flag_and_write_file(record, out_path);
            }
        }
    }
    (void)CmsvFileClose(file);
    return ret;
}

/* Image type 0 uses the record at the end of the body, type 1 the one at the end of the file.
   Every failure is reduced to 2, and the detailed code is only logged. */
uint32_t get_image_nvcnt_variable_addr(int32_t image_type, const char *image_path, const char *out_path) {
    nvcnt_record record = {0};
    uint32_t ret;
    if (image_type == 0) {
        ret = get_image_nvcnt(NVCNT_TYPE_CMS, image_path, &record, out_path);
        if (ret != CMSV_OK) {
            OPLOG_MAJOR("get_cms_image_nvcnt failed. (ret=%u)\n\n", ret);
        }
    } else if (image_type == 1) {
        ret = get_image_nvcnt(NVCNT_TYPE_SOC, image_path, &record, out_path);
        if (ret != CMSV_OK) {
            OPLOG_MAJOR("get_soc_image_nvcnt failed. (ret=%u)\n\n", ret);
        }
    } else {
        OPLOG_MAJOR("image type not support. (type=%d)\n\n", image_type);
        ret = 2;
    }
    return (ret == CMSV_OK) ? CMSV_OK : 2;
}

/* The record sits at offset 0 for both image types, so image_type is validated but does not affect
   the lookup. The code from get_image_nvcnt is returned as it is. */
uint32_t get_image_nvcnt_fix_addr(int32_t image_type, const char *image_path, const char *out_path) {
    if (image_type != 0 && image_type != 1) {
        OPLOG_MAJOR("image type not support. (type=%d)\n\n", image_type);
        return 2;
    }
    nvcnt_record record = {0};
    return get_image_nvcnt(NVCNT_TYPE_FIX, image_path, &record, out_path);
}

uint32_t verify_tool_get_img_nvcnt(char *argv[], crl_data *record) {
    if (record == NULL) {
        OPLOG_MAJOR("crl info is null\n\n");
        return (uint32_t)-1;
    }
    int32_t image_type = verify_tool_op_number(argv[2]);
    OPLOG_MAJOR("get image nvcnt. (image_type=%d; image_path=\"%s\"; out_nvcnt=\"%s\")\n\n", image_type,
                argv[3], argv[4]);
    uint32_t ret = get_image_nvcnt_variable_addr(image_type, argv[3], argv[4]);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("get_image_nvcnt failed. (ret=%d)\n\n", (int)ret);
    }
    return ret;
}
