/* The built-in root certificates and the per-signature-type tables. Any
 * non-zero signature type selects the RSASSA-PSS row. */
#ifndef ROOT_CERTS_H
#define ROOT_CERTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint8_t g_pbRootCert0[];
extern const uint32_t g_ulRootCert0Len;
extern const uint8_t g_pbRootCert1[];
extern const uint32_t g_ulRootCert1Len;

#define CMS_AREA_SIZE_PKCS1 0x2000u
#define CMS_AREA_SIZE_PSS 0x4000u

uint32_t get_cms_area_size(uint32_t sign_type);
uint32_t get_root_cert_len(uint32_t sign_type);
const uint8_t *get_root_cert(uint32_t sign_type);

#ifdef __cplusplus
}
#endif

#endif
