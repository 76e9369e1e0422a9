/* Signature type selection from /etc/pss.cfg ("pkcs=on" or "pkcs=off"). */
#ifndef PSSCFG_H
#define PSSCFG_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0: PKCS#1 v1.5, 1: RSASSA-PSS. */
#define SIGN_TYPE_PKCS1 0u
#define SIGN_TYPE_PSS 1u
#define PSSCFG_BUF_LEN 1024u

/* 0 with *sign_type set; an absent file means "on" (type 0). */
uint32_t get_psscfg(uint32_t *sign_type);
uint32_t get_psscfg_by_local_file(char *content, uint32_t len);
/* First line "key<delim>value..." whose first token is exactly key. */
uint32_t search_pss_config(FILE *file, const char *delim, const char *key, char *out, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
