/* Fuzz target: CRL decoding and the conversion of its dates. */
#include <stdlib.h>

#include "cmsv_oid.h"
#include "cmsv_x509.h"
#include "fuzz_support.h"

/* Decodes the input as a CRL, then converts its two update times, each revocation date and the
   issuer name, discarding the results. Only a successfully decoded CRL reaches those steps. */
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 2000000) {
        return 0;
    }
    CmsvX509Crl *crl = NULL;
    uint32_t used = 0;
    if (CmsvX509DecodeCrl(data, (uint32_t)size, &crl, &used) != 0) {
        return 0;
    }
    int64_t t = 0;
    (void)CmsvConvertDatetimeToTime(&crl->tbs.thisUpdate, &t);
    (void)CmsvConvertDatetimeToTime(&crl->tbs.nextUpdate, &t);
    /* The bound is the count the decoder stored, so the loop also checks that it agrees with the
       entries array. */
    for (int32_t i = 0; i < crl->tbs.revoked.count; i++) {
        (void)CmsvConvertDatetimeToTime(&crl->tbs.revoked.entries[i].revocationDate, &t);
    }
    char *text = NULL;
    uint32_t len = 0;
    if (CmsvConvertFromX509Name(&crl->tbs.issuer, &text, &len) == 0) {
        free(text);
    }
    CmsvX509FreeCrl(crl);
    return 0;
}
