/* Operations 1 to 3: CRL comparison, CRL check and image verification. */
#ifndef OPS_CRL_H
#define OPS_CRL_H

#include <stdint.h>

#include "verify_tool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of operations 1 and 2 (first file: update CRL, second: device). */
#define CRL_RESULT_SAME 0u
#define CRL_RESULT_UPDATE_NEWER 1u
#define CRL_RESULT_DEVICE_NEWER 2u
#define CRL_RESULT_INVALID_BOTH 3u
#define CRL_RESULT_UPDATE_INVALID 4u
#define CRL_RESULT_DEVICE_INVALID 5u
#define CRL_RESULT_PSS_FAILED 6u

/* Result of operation 3 when the image fails under signature type 1. */
#define VERIFY_IMAGE_PSS_FAILED 6u

typedef struct {
    const uint8_t *cms;
    uint32_t cms_len;
    const uint8_t *ini;
    uint32_t ini_len;
    const uint8_t *crl;
    uint32_t crl_len;
    const uint8_t *root;
    uint32_t root_len;
} verify_image_input;

/* Puts the built-in root of sign_type into the run record. */
void crl_use_root(crl_data *record, uint32_t sign_type);
uint32_t verify_crl_with_sign_type_retry(uint32_t sign_type, const char *path1, const char *path2,
                                         crl_data *record);
uint32_t cmp_crl_timestamp(const char *path1, const char *path2, crl_data *record);
uint32_t qz_crl_compare(crl_data *record, uint32_t *result);

uint32_t verify_image_file(const char *image_path, const char *crl_path, crl_data *record);
uint32_t verify_image_cms_data(const verify_image_input *input);

#ifdef __cplusplus
}
#endif

#endif
