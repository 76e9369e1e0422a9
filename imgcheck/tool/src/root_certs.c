/* Table lookups by signature type. */
#include "root_certs.h"

/* Type 0 selects the first entry of each pair, any other value the second; certificate and length
   must be fetched with the same type. */
uint32_t get_cms_area_size(uint32_t sign_type) {
    return (sign_type == 0) ? CMS_AREA_SIZE_PKCS1 : CMS_AREA_SIZE_PSS;
}

uint32_t get_root_cert_len(uint32_t sign_type) {
    return (sign_type == 0) ? g_ulRootCert0Len : g_ulRootCert1Len;
}

const uint8_t *get_root_cert(uint32_t sign_type) {
    return (sign_type == 0) ? g_pbRootCert0 : g_pbRootCert1;
}
