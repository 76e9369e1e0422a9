/* Fuzz target: SignedData decoding, then the time-stamp token and TSTInfo
 * of its signer, as the signer verification reads them. */
#include "cmsv_hooks.h"
#include "cmsv_pkcs7.h"
#include "fuzz_support.h"

/* Decodes the input as SignedData and then follows each signer's time-stamp token inwards: the
   token is itself SignedData, its content is an OCTET STRING, and the octets in that are the
   TSTInfo. Each layer is opened only if the one around it decoded and is not empty, and the layers
   are released from the inside out. */
static void FuzzTimestampToken(const CmsvAsnOcts *token) {
    if (token->len == 0) {
        return;
    }
    CmsvPkcs7Content *tsd = NULL;
    uint32_t used = 0;
    if (CmsvPkcs7DecodeSigned(token->data, token->len, &tsd, &used) != 0) {
        return;
    }
    const CmsvAsnOcts *eContent = &tsd->signedData.encapContentInfo.eContent;
    void *octets = NULL;
    if (eContent->len > 0 &&
        CmsvAsnDecode(eContent->data, eContent->len, &g_cmsvAsnOctetString, 0, &octets, &used) == 0) {
        /* Borrows the octets record, which therefore must not be freed until the TSTInfo decode is
           over. */
        const CmsvAsnOcts *tst = octets;
        void *info = NULL;
        if (tst->len > 0 &&
            CmsvAsnDecode(tst->data, tst->len, CmsvGetCmsvTimestampInfo(), 0, &info, &used) == 0) {
            CmsvFree(info);
        }
        CmsvFree(octets);
    }
    /* Freed last, since eContent points into this structure. */
    CmsvPkcs7FreeSigned(tsd);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 2000000) {
        return 0;
    }
    CmsvPkcs7Content *sd = NULL;
    uint32_t used = 0;
    if (CmsvPkcs7DecodeSigned(data, (uint32_t)size, &sd, &used) != 0) {
        return 0;
    }
    /* A signer without a token has length 0 and is skipped inside the helper. */
    for (int32_t i = 0; i < sd->signedData.signerInfos.count; i++) {
        FuzzTimestampToken(&sd->signedData.signerInfos.items[i].unsignedAttrs.timeStampToken);
    }
    CmsvPkcs7FreeSigned(sd);
    return 0;
}
