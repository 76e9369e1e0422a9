/* Shared pieces of the crypto adapter's two halves. */
#ifndef CMSV_CRYPTO_INTERNAL_H
#define CMSV_CRYPTO_INTERNAL_H

#include <openssl/evp.h>
#include <stdint.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_oid.h"
#include "op_log.h"
#include "safestr.h"

/* The adapter writes its failures straight to the operation log. */
#define CRYPTO_LOG(fmt, ...) OPLOG_MAJOR(fmt "\n\n", ##__VA_ARGS__)

/* Digest of a hash identifier (SHA-256/384/512); logs and gives NULL for
 * any other. */
const EVP_MD *_cvb_get_openssl_evpmd(uint32_t hashAoid);

/* Allocates size zeroed bytes with the allocation hook. */
uint32_t InternalCryptoAllocCtx(void **ctx, uint32_t size);

#endif
