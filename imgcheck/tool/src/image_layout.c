/* Locating the CMS, INI and CRL blocks of a firmware image, in memory or
 * with positioned reads of only the regions the layout names. Every offset
 * comes from the image itself, so each header and block is checked to lie
 * inside the image, in 64-bit arithmetic, before it is read. */
#include "image_layout.h"

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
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

/* len bytes at offset, which the caller has checked to lie inside the image:
 * a pointer into the buffer, or a window read from the file. */
static const uint8_t *ViewBytes(image_view *view, uint64_t offset, uint32_t len, uint32_t *ret) {
    if (view->buf != NULL) {
        return view->buf + offset;
    }
    if (view->window_count >= IMAGE_VIEW_WINDOWS) {
        *ret = CMSV_ERR_PARAM;
        return NULL;
    }
    uint8_t *window = NULL;
    *ret = CmsvMalloc((void **)&window, len);
    if (*ret != CMSV_OK || window == NULL) {
        OPLOG_MAJOR("CmsvMalloc failed.\n\n");
        *ret = CMSV_ERR_MALLOC;
        return NULL;
    }
    view->windows[view->window_count++] = window;
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = pread(fileno(view->file), window + done, len - done, (off_t)(offset + done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            /* The file got shorter than its size when it was opened. */
            OPLOG_MAJOR("read crl file failed. (file_path=\"%s\"; read_size=%u)\n\n", view->path, done);
            *ret = CMSV_ERR_FILE_READ;
            return NULL;
        }
        done += (uint32_t)n;
    }
    *ret = CMSV_OK;
    return window;
}

static uint32_t CmsHeaderOffset(uint32_t bodyLen) {
    return bodyLen + 32u - (bodyLen % 16u) + IMAGE_BODY_BASE; /* wraps modulo 2^32 */
}

/* Reads a block's header (its data comes later, once the sizes are known). */
static uint32_t LocateBlock(image_view *view, uint64_t offset, image_block *block, int report) {
    if (!InsideImage(offset, IMAGE_BLOCK_HEADER_LEN, view->len)) {
        return report ? OutOfImage(offset, IMAGE_BLOCK_HEADER_LEN, view->len) : CMSV_ERR_PARAM;
    }
    uint32_t ret = CMSV_OK;
    block->header = ViewBytes(view, offset, IMAGE_BLOCK_HEADER_LEN, &ret);
    if (block->header == NULL) {
        return ret;
    }
    block->data = NULL;
    block->offset = offset + IMAGE_BLOCK_HEADER_LEN;
    block->size = image_read_u32le(block->header + IMAGE_BLOCK_SIZE_OFFSET);
    return CMSV_OK;
}

/* Blocks at H, H + area and H + area + 2048, and the total they imply;
 * report: log a header outside the image as an error. */
static uint32_t LocateBlocks(image_view *view, uint32_t bodyLen, uint32_t area, image_block_info *info,
                             int report) {
    uint64_t cmsOffset = CmsHeaderOffset(bodyLen);
    uint64_t iniOffset = cmsOffset + area;
    uint64_t crlOffset = iniOffset + IMAGE_INI_AREA_SIZE;
    uint32_t ret = LocateBlock(view, cmsOffset, &info->cms, report);
    if (ret == CMSV_OK) {
        ret = LocateBlock(view, iniOffset, &info->ini, report);
    }
    if (ret == CMSV_OK) {
        ret = LocateBlock(view, crlOffset, &info->crl, report);
    }
    if (ret == CMSV_OK) {
        info->total_size = crlOffset + IMAGE_BLOCK_HEADER_LEN + info->crl.size;
    }
    return ret;
}

static uint32_t CheckBlockData(const image_view *view, const image_block *block) {
    if (!InsideImage(block->offset, block->size, view->len)) {
        return OutOfImage(block->offset, block->size, view->len);
    }
    return CMSV_OK;
}

static uint32_t CheckBlockSizes(const image_view *view, const image_block_info *info, uint32_t area) {
    if (info->cms.size == 0 || info->cms.size > area || info->ini.size == 0 ||
        info->ini.size > IMAGE_INI_AREA_SIZE || info->crl.size == 0 || info->crl.size > IMAGE_MAX_CRL_SIZE) {
        OPLOG_MAJOR("Size invalid. (cms_size=0x%x; ini_size=0x%x; crl_size=0x%x)\n\n", info->cms.size,
                    info->ini.size, info->crl.size);
        return CMSV_ERR_PARAM;
    }
    uint32_t ret = CheckBlockData(view, &info->cms);
    if (ret == CMSV_OK) {
        ret = CheckBlockData(view, &info->ini);
    }
    if (ret == CMSV_OK) {
        ret = CheckBlockData(view, &info->crl);
    }
    return ret;
}

/* The data of the blocks the caller uses; the CRL block's only when asked. */
static uint32_t LoadBlockData(image_view *view, image_block_info *info) {
    image_block *blocks[] = {&info->cms, &info->ini, view->load_crl ? &info->crl : NULL};
    for (size_t i = 0; i < sizeof(blocks) / sizeof(blocks[0]); i++) {
        if (blocks[i] == NULL) {
            continue;
        }
        uint32_t ret = CMSV_OK;
        blocks[i]->data = ViewBytes(view, blocks[i]->offset, blocks[i]->size, &ret);
        if (blocks[i]->data == NULL) {
            return ret;
        }
    }
    return CMSV_OK;
}

uint32_t parse_image_view(image_view *view, image_block_info *info) {
    if (view == NULL || info == NULL || (view->buf == NULL && view->file == NULL)) {
        return CMSV_ERR_PARAM;
    }
    if (!InsideImage(IMAGE_MAGIC_OFFSET, sizeof(uint64_t), view->len)) {
        return OutOfImage(IMAGE_MAGIC_OFFSET, sizeof(uint64_t), view->len);
    }
    /* Body length and magic in one read. */
    uint32_t ret = CMSV_OK;
    const uint8_t *head =
        ViewBytes(view, IMAGE_BODY_LEN_OFFSET, IMAGE_MAGIC_OFFSET + sizeof(uint64_t) - IMAGE_BODY_LEN_OFFSET, &ret);
    if (head == NULL) {
        return ret;
    }
    if (image_read_u64le(head + (IMAGE_MAGIC_OFFSET - IMAGE_BODY_LEN_OFFSET)) != IMAGE_MAGIC) {
        OPLOG_MAJOR("this image file do not have cms crl file.\n\n");
        return CMSV_ERR_PARAM;
    }
    uint32_t bodyLen = image_read_u32le(head);
    uint32_t signType = SIGN_TYPE_PKCS1;
    ret = get_psscfg(&signType);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("Failed to invoke the get_psscfg. (ret=%u)\n\n", ret);
        return ret;
    }
    uint32_t area = get_cms_area_size(signType);
    uint64_t minimum = (uint64_t)CmsHeaderOffset(bodyLen) + area + IMAGE_INI_AREA_SIZE + IMAGE_BLOCK_HEADER_LEN;
    if (view->len < minimum) {
        OPLOG_MINOR("total image size is too large. (size=0x%llx)\n\n", (unsigned long long)minimum);
    }
    /* Blocks that do not fit the image are a layout that does not match,
     * like a total that differs from the image size; only the switch to the
     * RSASSA-PSS layout makes a misfit an error of its own. */
    image_block_info found = {0};
    if (LocateBlocks(view, bodyLen, area, &found, 0) != CMSV_OK || found.total_size != view->len) {
        if (signType != SIGN_TYPE_PKCS1) {
            OPLOG_MAJOR("cms[0x%x] or ini[0x%x] or crl[0x%x] size not valid.\n\n", found.cms.size,
                        found.ini.size, found.crl.size);
            return IMAGE_LAYOUT_MISMATCH;
        }
        OPLOG_MINOR("total size[0x%llx] is not equal to data size[0x%x].\n\n",
                    (unsigned long long)found.total_size, (unsigned)view->len);
        signType = SIGN_TYPE_PSS;
        area = get_cms_area_size(signType);
        (void)memset_s(&found, sizeof(found), 0, sizeof(found));
        ret = LocateBlocks(view, bodyLen, area, &found, 1);
        if (ret != CMSV_OK) {
            return ret;
        }
        OPLOG_MINOR(
            "change sign type retry. after change. (sign_type=%u; cms_file_size=%x; total_size=%x)\n\n",
            signType, area, (unsigned)found.total_size);
    }
    ret = CheckBlockSizes(view, &found, area);
    if (ret == CMSV_OK) {
        ret = LoadBlockData(view, &found);
    }
    if (ret != CMSV_OK) {
        return ret;
    }
    *info = found;
    return CMSV_OK;
}

uint32_t parse_image_blocks(crl_data *record, image_block_info *info) {
    if (record == NULL || info == NULL || record->image == NULL) {
        return CMSV_ERR_PARAM;
    }
    image_view view = {.buf = record->image, .len = record->image_len, .load_crl = 1};
    return parse_image_view(&view, info);
}

void image_view_close(image_view *view) {
    if (view == NULL) {
        return;
    }
    for (uint32_t i = 0; i < view->window_count; i++) {
        CmsvFree(view->windows[i]);
        view->windows[i] = NULL;
    }
    view->window_count = 0;
    if (view->file != NULL) {
        (void)CmsvFileClose(view->file);
        view->file = NULL;
    }
}
