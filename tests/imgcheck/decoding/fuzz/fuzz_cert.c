/* Fuzz target: certificate decoding and the checks that read its fields. */
#include <stdlib.h>

#include "cmsv_x509.h"
#include "fuzz_support.h"

/* Decodes the input as a certificate and, if that works, runs the name, self-signed, public key,
   algorithm and key usage functions on the result, ignoring their verdicts. The size limit also
   keeps the cast to uint32_t lossless. */
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 2000000) {
        return 0;
    }
    CmsvX509Cert *cert = NULL;
    uint32_t used = 0;
    if (CmsvX509DecodeCert(data, (uint32_t)size, &cert, &used) != 0) {
        return 0;
    }
    char *text = NULL;
    uint32_t len = 0;
    if (CmsvConvertFromX509Name(&cert->tbs.subject, &text, &len) == 0) {
        free(text);
    }
    uint32_t self = 0;
    (void)CmsvX509IsSelfSigned(cert, &self);
    CmsvKeyPart e, m;
    (void)CmsvX509ExtractPublicKey(cert, &e, &m);
    (void)CmsvCheckAlgoPara(&cert->tbs.keyAlgorithm, &cert->signatureAlgorithm);
    (void)CmsvX509HasKeyUsage(cert, CMSV_KU_DIGITAL_SIGNATURE);
    /* Comes last because the calls above read from cert. */
    CmsvX509FreeCert(cert);
    return 0;
}
