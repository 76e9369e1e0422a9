/* imgcheck: firmware-image CRL and signature checker run by the upgrade flow. */
#include <openssl/crypto.h>

#include "verify_tool.h"

int main(int argc, char *argv[]) {
    /* Verification uses libcrypto's built-in default provider only, so the
     * machine's OpenSSL configuration file is not read; no line shows
     * libcrypto's error texts, so they are not loaded; and the library's
     * tables are left to the end of the process instead of being freed one
     * by one at exit. A failure here leaves the library's defaults. */
    (void)OPENSSL_init_crypto(
        OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT, NULL);
    return verify_tool_exit_status(verify_tool_main(argc, argv));
}
