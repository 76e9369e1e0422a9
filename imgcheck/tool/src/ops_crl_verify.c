/* Operations 1 to 3 (CRL comparison, CRL check, image verification) need the
 * certificate and CRL verification of the library; until it is there they
 * refuse to run rather than report a result. */
#include <stddef.h>

#include "op_log.h"
#include "verify_tool.h"

static uint32_t NotAvailable(int32_t op_type, const crl_data *record)
{
    if (record == NULL) {
        OPLOG_MAJOR("crl info is null\n\n");
        return (uint32_t)-1;
    }
    OPLOG_MAJOR("operation not available in this build. (op_type=%d)\n\n", op_type);
    return (uint32_t)-1;
}

uint32_t verify_tool_cmp_crl_timestamp(char *argv[], crl_data *record)
{
    (void)argv;
    return NotAvailable(1, record);
}

uint32_t verify_tool_check_crl_validity(char *argv[], crl_data *record)
{
    (void)argv;
    return NotAvailable(2, record);
}

uint32_t verify_tool_verify_img_by_crl(char *argv[], crl_data *record)
{
    (void)argv;
    return NotAvailable(3, record);
}
