/* The one sequence of operations 1 to 3: root of the configured type, run,
 * and under PKCS#1 v1.5 a second run with the RSASSA-PSS root. */
#include "sign_type_retry.h"

#include "psscfg.h"
#include "root_certs.h"

void crl_use_root(crl_data *record, uint32_t sign_type) {
    record->root_cert = get_root_cert(sign_type);
    record->root_cert_len = get_root_cert_len(sign_type);
}

uint32_t run_with_sign_type_retry(uint32_t sign_type, const sign_type_check *check, const void *input,
                                  crl_data *record) {
    crl_use_root(record, sign_type);
    uint32_t result = check->run(input, record);
    if (check->settled(result)) {
        return result;
    }
    if (sign_type != SIGN_TYPE_PKCS1) {
        return check->pss_failed(result, sign_type);
    }
    check->retrying(sign_type);
    crl_use_root(record, SIGN_TYPE_PSS);
    return check->retried(check->run(input, record));
}
