/* Operations 1 to 3 check their inputs under the built-in root of the
 * configured signature type and, when that is PKCS#1 v1.5 and the check does
 * not settle, once more under the RSASSA-PSS root, so that material of both
 * signature generations is accepted. The inputs are read once, before. */
#ifndef SIGN_TYPE_RETRY_H
#define SIGN_TYPE_RETRY_H

#include <stdint.h>

#include "verify_tool.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /* Runs the check on input under the record's root; gives its result. */
    uint32_t (*run)(const void *input, const crl_data *record);
    /* A result that stands as it is. */
    int (*settled)(uint32_t result);
    /* RSASSA-PSS configured and unsettled: logs, gives the final result. */
    uint32_t (*pss_failed)(uint32_t result, uint32_t sign_type);
    /* Logs the switch to the RSASSA-PSS root. */
    void (*retrying)(uint32_t sign_type);
    /* The final result of the retry's result. */
    uint32_t (*retried)(uint32_t result);
} sign_type_check;

/* Puts the built-in root of sign_type into the run record. */
void crl_use_root(crl_data *record, uint32_t sign_type);
uint32_t run_with_sign_type_retry(uint32_t sign_type, const sign_type_check *check, const void *input,
                                  crl_data *record);

#ifdef __cplusplus
}
#endif

#endif
