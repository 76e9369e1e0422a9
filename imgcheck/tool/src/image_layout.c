/* Locating the CMS, INI and CRL blocks of a firmware image in memory. Every
 * offset comes from the image itself, so each header and block is checked
 * to lie inside the buffer, in 64-bit arithmetic, before it is read. */
#include "image_layout.h"

#include <stddef.h>

#include "cmsv_errors.h"
#include "op_log.h"
#include "psscfg.h"
#include "root_certs.h"
#include "safestr.h"

static int InsideImage(uint64_t offset, uint64_t len, uint64_t imageLen) {
    return offset <= imageLen && len <= imageLen - offset;
}

static uint32_t OutOfImage(uint64_t offset, uint64_t len, uint64_t imageLen) {
    OPLOG_MAJOR("image block out of range. (offset=0x%llx; len=0x%llx; image_size=0x%llx)\n\n",
                (unsigned long long)offset, (unsigned long long)len, (unsigned long long)imageLen);
    return CMSV_ERR_PARAM;
}

static uint32_t CmsHeaderOffset(const uint8_t *image) {
    uint32_t bodyLen = image_read_u32le(image + IMAGE_BODY_LEN_OFFSET);
    return bodyLen + 32u - (bodyLen % 16u) + IMAGE_BODY_BASE; /* wraps modulo 2^32 */
}

static uint32_t LocateBlock(const crl_data *record, uint64_t offset, image_block *block, int report) {
    if (!InsideImage(offset, IMAGE_BLOCK_HEADER_LEN, record->image_len)) {
        return report ? OutOfImage(offset, IMAGE_BLOCK_HEADER_LEN, record->image_len) : CMSV_ERR_PARAM;
    }
    block->header = record->image + offset;
    block->data = block->header + IMAGE_BLOCK_HEADER_LEN;
    block->size = image_read_u32le(block->header + IMAGE_BLOCK_SIZE_OFFSET);
    return CMSV_OK;
}

/* Blocks at H, H + area and H + area + 2048, and the total they imply;
 * report: log a header outside the image as an error. */
static uint32_t LocateBlocks(const crl_data *record, uint32_t area, image_block_info *info, int report) {
    uint64_t cmsOffset = CmsHeaderOffset(record->image);
    uint64_t iniOffset = cmsOffset + area;
    uint64_t crlOffset = iniOffset + IMAGE_INI_AREA_SIZE;
    uint32_t ret = LocateBlock(record, cmsOffset, &info->cms, report);
    if (ret == CMSV_OK) {
        ret = LocateBlock(record, iniOffset, &info->ini, report);
    }
    if (ret == CMSV_OK) {
        ret = LocateBlock(record, crlOffset, &info->crl, report);
    }
    if (ret == CMSV_OK) {
        info->total_size = crlOffset + IMAGE_BLOCK_HEADER_LEN + info->crl.size;
    }
    return ret;
}

static uint32_t CheckBlockData(const crl_data *record, const image_block *block) {
    uint64_t offset = (uint64_t)(block->data - record->image);
    if (!InsideImage(offset, block->size, record->image_len)) {
        return OutOfImage(offset, block->size, record->image_len);
    }
    return CMSV_OK;
}

static uint32_t CheckBlockSizes(const crl_data *record, const image_block_info *info, uint32_t area) {
    if (info->cms.size == 0 || info->cms.size > area || info->ini.size == 0 ||
        info->ini.size > IMAGE_INI_AREA_SIZE || info->crl.size == 0 || info->crl.size > IMAGE_MAX_CRL_SIZE) {
        OPLOG_MAJOR("Size invalid. (cms_size=0x%x; ini_size=0x%x; crl_size=0x%x)\n\n", info->cms.size,
                    info->ini.size, info->crl.size);
        return CMSV_ERR_PARAM;
    }
    uint32_t ret = CheckBlockData(record, &info->cms);
    if (ret == CMSV_OK) {
        ret = CheckBlockData(record, &info->ini);
    }
    if (ret == CMSV_OK) {
        ret = CheckBlockData(record, &info->crl);
    }
    return ret;
}

uint32_t parse_image_blocks(crl_data *record, image_block_info *info) {
    if (record == NULL || info == NULL || record->image == NULL) {
        return CMSV_ERR_PARAM;
    }
    if (!InsideImage(IMAGE_MAGIC_OFFSET, sizeof(uint64_t), record->image_len)) {
        return OutOfImage(IMAGE_MAGIC_OFFSET, sizeof(uint64_t), record->image_len);
    }
    if (image_read_u64le(record->image + IMAGE_MAGIC_OFFSET) != IMAGE_MAGIC) {
        OPLOG_MAJOR("this image file do not have cms crl file.\n\n");
        return CMSV_ERR_PARAM;
    }
    uint32_t signType = SIGN_TYPE_PKCS1;
    uint32_t ret = get_psscfg(&signType);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("Failed to invoke the get_psscfg. (ret=%u)\n\n", ret);
        return ret;
    }
    uint32_t area = get_cms_area_size(signType);
    uint64_t minimum =
        (uint64_t)CmsHeaderOffset(record->image) + area + IMAGE_INI_AREA_SIZE + IMAGE_BLOCK_HEADER_LEN;
    if (record->image_len < minimum) {
        OPLOG_MINOR("total image size is too large. (size=0x%llx)\n\n", (unsigned long long)minimum);
    }
    /* Blocks that do not fit the buffer are a layout that does not match,
     * like a total that differs from the image size; only the switch to the
     * RSASSA-PSS layout makes a misfit an error of its own. */
    image_block_info found = {0};
    if (LocateBlocks(record, area, &found, 0) != CMSV_OK || found.total_size != record->image_len) {
        if (signType != SIGN_TYPE_PKCS1) {
            OPLOG_MAJOR("cms[0x%x] or ini[0x%x] or crl[0x%x] size not valid.\n\n", found.cms.size,
                        found.ini.size, found.crl.size);
            return IMAGE_LAYOUT_MISMATCH;
        }
        OPLOG_MINOR("total size[0x%llx] is not equal to data size[0x%x].\n\n",
                    (unsigned long long)found.total_size, (unsigned)record->image_len);
        signType = SIGN_TYPE_PSS;
        area = get_cms_area_size(signType);
        (void)memset_s(&found, sizeof(found), 0, sizeof(found));
        ret = LocateBlocks(record, area, &found, 1);
        if (ret != CMSV_OK) {
            return ret;
        }
        OPLOG_MINOR(
            "change sign type retry. after change. (sign_type=%u; cms_file_size=%x; total_size=%x)\n\n",
            signType, area, (unsigned)found.total_size);
    }
    ret = CheckBlockSizes(record, &found, area);
    if (ret != CMSV_OK) {
        return ret;
    }
    *info = found;
    return CMSV_OK;
}
