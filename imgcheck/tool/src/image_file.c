/* Reading whole input files into memory with their size rules. */
#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "image_layout.h"
#include "op_log.h"

/* Opens input files, enforces the size limits of their type and hands them on for use. One path
   reads the whole file into a heap buffer, which parse_image_file keeps in the run record for
   block parsing; the other, parse_image_file_regions, leaves the file open in a view so that
   parsing reads just the regions it needs. Both go through the same open step, so the size rules
   hold before memory is allocated or a block is located. */
uint32_t verify_tool_check_file_size(int32_t type, uint64_t size) {
    if (size < 1 || size > FILE_MAX_SIZE) {
        OPLOG_MAJOR("CmsvFileGetSize out of range. (size=0x%x)\n\n", (unsigned)size);
        return CMSV_ERR_FILE_SIZE;
    }
    if (type == FILE_TYPE_CRL && size > IMAGE_MAX_CRL_SIZE) {
        OPLOG_MAJOR("file_size out of range. (size=0x%x)\n\n", (unsigned)size);
        return CMSV_ERR_FILE_SIZE;
    }
    if (type == FILE_TYPE_IMAGE && size < IMAGE_MIN_SIZE) {
        OPLOG_MAJOR("imagefile_size out of range. (size=0x%x)\n\n", (unsigned)size);
        return CMSV_ERR_FILE_SIZE;
    }
    return CMSV_OK;
}

/* Opens a file and applies the size rules of its type. */
static uint32_t open_sized_file(const char *path, int32_t type, FILE **file, uint32_t *size) {
    *file = CmsvFileOpen(path, "rb");
    if (*file == NULL) {
        OPLOG_MAJOR("open crl file failed. (file=\"%s\")\n\n", path != NULL ? path : "");
        return CMSV_ERR_FILE_OPEN;
    }
    *size = CmsvFileGetSize(*file);
    /* Runs before any allocation, so a buffer is never requested for zero bytes or for more than
       FILE_MAX_SIZE. On a refusal the file is closed here and *file is NULL, leaving the caller
       nothing to release. */
    uint32_t ret = verify_tool_check_file_size(type, *size);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("verify_tool_check_file_size file size out of range. (type=%d; size=0x%lx)\n\n", type,
                    (unsigned long)*size);
        (void)CmsvFileClose(*file);
        *file = NULL;
    }
    return ret;
}

/* On success the caller owns *buf and releases it with CmsvFree; on failure neither output is
   written. */
uint32_t read_file_to_buffer(const char *path, int32_t type, uint8_t **buf, uint64_t *size) {
    if (buf == NULL || size == NULL) {
        return CMSV_ERR_PARAM;
    }
    FILE *file = NULL;
    uint32_t fileSize = 0;
    uint32_t ret = open_sized_file(path, type, &file, &fileSize);
    if (ret != CMSV_OK) {
        return ret;
    }
    uint8_t *data = NULL;
    ret = CmsvMalloc((void **)&data, fileSize);
    if (ret != CMSV_OK || data == NULL) {
        OPLOG_MAJOR("CmsvMalloc failed.\n\n");
        (void)CmsvFileClose(file);
        /* A NULL buffer reported with CMSV_OK still has to end as an error, hence the substitute
           code. */
        return (ret != CMSV_OK) ? ret : CMSV_ERR_MALLOC;
    }
    uint32_t readSize = CmsvFileRead(data, fileSize, file);
    (void)CmsvFileClose(file);
    /* A short read fails as a whole, so callers never get a partly filled buffer. */
    if (readSize != fileSize) {
        OPLOG_MAJOR("read crl file failed. (file_path=\"%s\"; read_size=%u)\n\n", path, readSize);
        CmsvFree(data);
        return CMSV_ERR_FILE_READ;
    }
    *buf = data;
    *size = fileSize;
    return CMSV_OK;
}

/* The blocks in info point into record->image, so they stay valid only while the record keeps that
   buffer. The buffer also stays in the record when parsing fails. */
uint32_t parse_image_file(const char *image_path, crl_data *record, image_block_info *info) {
    if (record == NULL || info == NULL) {
        return CMSV_ERR_PARAM;
    }
    /* A record that already holds an image gives it up first. */
    CmsvFree(record->image);
    /* Cleared before the read, since a failed read leaves both fields alone and the record would
       otherwise keep a freed pointer. */
    record->image = NULL;
    record->image_len = 0;
    uint32_t ret = read_file_to_buffer(image_path, FILE_TYPE_IMAGE, &record->image, &record->image_len);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("read crl file failed. (ret=%d)\n\n", (int)ret);
        /* Callers see this one code for every open, size or read failure; the specific one is only
           logged. */
        return CMSV_ERR_MALLOC;
    }
    ret = parse_image_blocks(record, info);
    if (ret != CMSV_OK) {
        OPLOG_MINOR("Do not have crl file. (img_path=\"%s\")\n\n", image_path);
    }
    return ret;
}

/* The view must arrive zeroed apart from load_crl: a non-NULL buf would be parsed instead of the
   file, and window_count indexes the windows array. */
uint32_t parse_image_file_regions(const char *image_path, image_view *view, image_block_info *info) {
    if (view == NULL || info == NULL) {
        return CMSV_ERR_PARAM;
    }
    FILE *file = NULL;
    uint32_t size = 0;
    uint32_t ret = open_sized_file(image_path, FILE_TYPE_IMAGE, &file, &size);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("read crl file failed. (ret=%d)\n\n", (int)ret);
        return CMSV_ERR_MALLOC;
    }
    /* From here the view owns the file, also when parsing fails, and image_view_close releases it. */
    view->file = file;
    view->path = image_path;
    view->len = size;
    ret = parse_image_view(view, info);
    if (ret != CMSV_OK) {
        OPLOG_MINOR("Do not have crl file. (img_path=\"%s\")\n\n", image_path);
    }
    return ret;
}
