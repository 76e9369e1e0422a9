/*
 * Firmware image layout. Little-endian; the body ends at 0x10000 + L (L at
 * 0x460); an image with the magic at 0x490 carries, from
 * H = (L + 32 - L % 16 + 0x10000) mod 2^32, a CMS block in an area of the
 * signature type's size, a 2048-byte INI block and a CRL block that ends the
 * file. Each block is a 16-byte header (data size in bytes 12..15) and data.
 */
#ifndef IMAGE_LAYOUT_H
#define IMAGE_LAYOUT_H

#include <stdint.h>
#include <stdio.h>

#include "verify_tool.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IMAGE_BODY_LEN_OFFSET 0x460u
#define IMAGE_MAGIC_OFFSET 0x490u
#define IMAGE_MAGIC 0xabcd1234aa55aa55ull
#define IMAGE_BODY_BASE 0x10000u
#define IMAGE_BLOCK_HEADER_LEN 16u
#define IMAGE_BLOCK_SIZE_OFFSET 12u
#define IMAGE_INI_AREA_SIZE 2048u
#define IMAGE_MAX_CRL_SIZE 0x200000u
/* Bytes of the image header read to find the body length. */
#define IMAGE_HEADER_READ_LEN 1136u

#define FILE_TYPE_CRL 0
#define FILE_TYPE_IMAGE 1
#define FILE_MAX_SIZE 0x10000000u
#define IMAGE_MIN_SIZE 0x10000u

/* parse_image_blocks: the layout does not match under signature type 1. */
#define IMAGE_LAYOUT_MISMATCH 6u

#define NVCNT_FLAG 0x5a5aa5a5u
#define NVCNT_RECORD_LEN 8u

typedef struct {
    const uint8_t *header;
    const uint8_t *data; /* NULL for a CRL block of a view without load_crl */
    uint64_t offset;     /* of the data in the image */
    uint32_t size;
} image_block;

typedef struct {
    image_block cms;
    image_block ini;
    image_block crl;
    uint64_t total_size;
} image_block_info;

typedef struct {
    uint32_t flag;
    uint32_t value;
} nvcnt_record;

/* An image as parse_image_view sees it: the whole file in memory (buf), or
 * an open file read only where the layout points (positioned reads into
 * windows that live until image_view_close). */
#define IMAGE_VIEW_WINDOWS 12u
typedef struct {
    const uint8_t *buf;
    FILE *file;
    const char *path; /* for log lines */
    uint64_t len;
    int load_crl; /* also read the CRL block's data */
    uint8_t *windows[IMAGE_VIEW_WINDOWS];
    uint32_t window_count;
} image_view;

uint32_t verify_tool_check_file_size(int32_t type, uint64_t size);
uint32_t read_file_to_buffer(const char *path, int32_t type, uint8_t **buf, uint64_t *size);
uint32_t parse_image_file(const char *image_path, crl_data *record, image_block_info *info);
uint32_t parse_image_blocks(crl_data *record, image_block_info *info);
uint32_t parse_image_view(image_view *view, image_block_info *info);
/* Opens an image file (size rules of an image) for positioned reads and
 * parses it; logs like parse_image_file. Close the view in every case. */
uint32_t parse_image_file_regions(const char *image_path, image_view *view, image_block_info *info);
void image_view_close(image_view *view);
/* 0x88000101 (logged) when out_path names the same file (device and inode)
 * as input_path: an output must never overwrite its input. */
uint32_t refuse_output_over_input(const char *input_path, const char *out_path);
uint32_t get_image_crl_file(const char *image_path, const char *out_path, crl_data *record);

uint32_t get_image_nvcnt(uint32_t nvcnt_type, const char *image_path, nvcnt_record *record,
                         const char *out_path);
uint32_t get_soc_nvcnt_offset(FILE *file, int64_t *offset);
uint32_t get_cms_nvcnt_offset(FILE *file, int64_t *offset);
uint32_t get_fix_nvcnt_offset(FILE *file, int64_t *offset);
uint32_t check_nvcnt_flag_and_write_file(const nvcnt_record *record, const char *out_path);
uint32_t write_nvcnt_to_file(const char *out_path, uint32_t value);
uint32_t get_image_nvcnt_variable_addr(int32_t image_type, const char *image_path, const char *out_path);
uint32_t get_image_nvcnt_fix_addr(int32_t image_type, const char *image_path, const char *out_path);

static inline uint32_t image_read_u32le(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline uint64_t image_read_u64le(const uint8_t *p) {
    return (uint64_t)image_read_u32le(p) | ((uint64_t)image_read_u32le(p + 4) << 32);
}

#ifdef __cplusplus
}
#endif

#endif
