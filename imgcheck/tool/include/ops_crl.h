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

/* The two CRL sets of a comparison (the same buffer twice for a check of one
 * set), read once for every attempt; read_ret is the reading's result. */
typedef struct {
    const uint8_t *update;
    uint32_t update_len;
    const uint8_t *device;
    uint32_t device_len;
    uint32_t read_ret;
} crl_pair;

/* Reads the update CRL file into the record's update slot and, unless both
 * paths name the one argument, the device CRL file into its device slot. */
crl_pair read_crl_pair(const char *update_path, const char *device_path, crl_data *record);
uint32_t verify_crl_with_sign_type_retry(uint32_t sign_type, const crl_pair *pair, crl_data *record);
uint32_t cmp_crl_timestamp(const crl_pair *pair, const crl_data *record);
uint32_t qz_crl_compare(const crl_pair *pair, const crl_data *record, uint32_t *result);

uint32_t verify_image_cms_data(const verify_image_input *input);

#ifdef __cplusplus
}
#endif

#endif
