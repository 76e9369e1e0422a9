/* Shared pieces of the crypto adapter's two halves. */
#ifndef CMSV_CRYPTO_INTERNAL_H
#define CMSV_CRYPTO_INTERNAL_H

#include <openssl/evp.h>
#include <stdint.h>

#include "cmsv_aoid.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "safestr.h"

/* The adapter writes its failures as MAJOR lines of the program's log. */
#define CRYPTO_LOG(fmt, ...) CMSV_LINE_MAJOR_LOG(fmt "\n\n", ##__VA_ARGS__)

/* Digest of a hash identifier (SHA-256/384/512); logs and gives NULL for
 * any other. */
const EVP_MD *_cvb_get_openssl_evpmd(uint32_t hashAoid);

/* Allocates size zeroed bytes with the allocation hook. */
uint32_t InternalCryptoAllocCtx(void **ctx, uint32_t size);

#endif
