/* imgcheck's command line: the run record shared by the operations, the
 * operation table and the entry point. */
#ifndef VERIFY_TOOL_H
#define VERIFY_TOOL_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One per run: file contents read by the operations and the root in use. */
typedef struct crl_data {
    uint8_t *device_crl;
    uint64_t device_crl_len;
    uint8_t *update_crl;
    uint64_t update_crl_len;
    uint8_t *image;
    uint64_t image_len;
    uint8_t *spare; /* filled by no operation */
    uint64_t spare_len;
    uint32_t root_cert_len;
    const uint8_t *root_cert; /* built-in constant, not owned */
} crl_data;

typedef uint32_t (*verify_tool_handler)(char *argv[], crl_data *record);

typedef struct {
    int32_t op_type;
    int32_t argc; /* whole argument count, program name included */
    verify_tool_handler handler;
} verify_cmd_func;

#define VERIFY_TOOL_OP_COUNT 5
extern const verify_cmd_func g_verify_cmd_func_map[VERIFY_TOOL_OP_COUNT];

/* Runs one command line; the result whose low byte the shell sees. */
int32_t verify_tool_main(int argc, char *argv[]);
/* Exit status of a result: its low byte, but never 0 for a failure. */
int verify_tool_exit_status(int32_t result);

int32_t verify_tool_user_check(void);
int32_t verify_tool_check_arg(int32_t op_type, int32_t argc);
void verify_tool_usage_cmd_proc(FILE *stream);
/* The operation number as atoi reads it (leading digits, else 0). */
int32_t verify_tool_op_number(const char *text);
void crl_data_free(crl_data *record);

/* Operation handlers; arguments follow the operation number in argv. */
uint32_t verify_tool_get_image_crl(char *argv[], crl_data *record);
uint32_t verify_tool_cmp_crl_timestamp(char *argv[], crl_data *record);
uint32_t verify_tool_check_crl_validity(char *argv[], crl_data *record);
uint32_t verify_tool_verify_img_by_crl(char *argv[], crl_data *record);
uint32_t verify_tool_get_img_nvcnt(char *argv[], crl_data *record);

#ifdef __cplusplus
}
#endif

#endif
