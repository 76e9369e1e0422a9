/* Entry point of imgcheck: root check, help, argument table and dispatch. */
#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cmsv_errors.h"
#include "imgcheck_settings.h"
#include "op_log.h"
#include "safestr.h"
#include "verify_tool.h"

/* Checks the caller and the arguments, then runs one operation through a table of number, argument
   count and handler. verify_tool_main lets only the root account through, even for --help, sets up
   logging, validates the number and count, and passes the handler a zeroed record that is released
   afterwards. The count includes the program name and the operation number, so operation 4 with
   its three arguments needs 5. */
const verify_cmd_func g_verify_cmd_func_map[VERIFY_TOOL_OP_COUNT] = {
    {0, 4, verify_tool_get_image_crl},      {1, 4, verify_tool_cmp_crl_timestamp},
    {2, 3, verify_tool_check_crl_validity}, {3, 4, verify_tool_verify_img_by_crl},
    {4, 5, verify_tool_get_img_nvcnt},
};

#define USAGE_CAPACITY 4608u

static const char g_usageFormat[] =
    "Usage:\timgcheck [OPTIONS] [CMD]\n"
    "Cmd:\n"
    "    0 [image path] [output crl file path]          get crl file from input image.\n"
    "    1 [crl file1 path] [crl file2 path]            compare crl file timestamp.\n"
    "    2 [crl file path]                              check crl file integrity.\n"
    "    3 [crl file path] [image path]                 verify image with input crl file.\n"
    "    4 [image type] [image path] [nvcnt file path]  get nvcnt from image.\n"
    "Options:\n"
    "    --help               Help info.\n"
    "see '%s' for detail operation log.\n";

void verify_tool_usage_cmd_proc(FILE *stream) {
    if (stream == NULL) {
        static const char nullStream[] = "stream is null\n.";
        (void)!write(STDERR_FILENO, nullStream, sizeof(nullStream) - 1);
        return;
    }
    char usage[USAGE_CAPACITY] = {0};
    int len = snprintf_s(usage, sizeof(usage), sizeof(usage) - 1, g_usageFormat, ImgcheckLogPath());
    if (len > 0) {
        (void)fwrite(usage, (size_t)len, 1, stream);
        (void)fflush(stream);
    }
}

int32_t verify_tool_user_check(void) {
    errno = 0;
    /* getuid gives the real user, not the effective one, and the account is then judged by its
       name, not by user ID 0. */
    const struct passwd *entry = getpwuid(getuid());
    if (entry == NULL || entry->pw_name == NULL) {
        puts("Operating upgrade, but user invalid(null)");
        return -1;
    }
    if (strcmp(entry->pw_name, "root") != 0) {
        printf("Operating upgrade, but user invalid. (pw_name=\"%s\")\n", entry->pw_name);
        return -1;
    }
    return 0;
}

int32_t verify_tool_op_number(const char *text) {
    if (text == NULL) {
        return 0;
    }
    long value = strtol(text, NULL, 10);
    /* Clamping keeps a large number from wrapping into a valid operation where long is wider than
       int: 4294967297 would otherwise be cut to 1. INT_MAX and INT_MIN match no table entry. */
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return (int32_t)value;
}

static const verify_cmd_func *FindOperation(int32_t op_type) {
    for (size_t i = 0; i < VERIFY_TOOL_OP_COUNT; i++) {
        if (g_verify_cmd_func_map[i].op_type == op_type) {
            return &g_verify_cmd_func_map[i];
        }
    }
    return NULL;
}

int32_t verify_tool_check_arg(int32_t op_type, int32_t argc) {
    const verify_cmd_func *entry = FindOperation(op_type);
    if (entry == NULL) {
        OPLOG_MAJOR("input parameter is not valid. (op_type=%d)\n\n", op_type);
        return -1;
    }
    if (entry->argc != argc) {
        OPLOG_MAJOR("parameter num not right. (op_type=%d; argc=%d)\n\n", op_type, argc);
        return -1;
    }
    return 0;
}

int verify_tool_exit_status(int32_t result) {
    /* An exit status carries only the low byte: 0x1203 ends as 3, while 0x100 gives 0 here and
       becomes 255 below. */
    int status = (int)((uint32_t)result & 0xFFu);
    /* A failure whose low byte happens to be 0 must not look like success. */
    return (result != 0 && status == 0) ? 255 : status;
}

int32_t verify_tool_main(int argc, char *argv[]) {
    if (argc <= 1) {
        puts("input parameter number is illegal!");
        return -1;
    }
    if (verify_tool_user_check() != 0) {
        puts("Only root has the authentication to execute this tool.");
        return -1;
    }
    if (strcmp(argv[1], "--help") == 0) {
        verify_tool_usage_cmd_proc(stdout);
        return 0;
    }
    /* Logging is set up before the argument check because that check already writes to the
       operation log; --help has returned by now. */
    MkdirLogPath();
    OpLogInstallLibraryWriter();
    int32_t op_type = verify_tool_op_number(argv[1]);
    int32_t ret = verify_tool_check_arg(op_type, argc);
    if (ret != 0) {
        OPLOG_MAJOR("verify_tool_check_arg failed. (ret=%d)\n\n", ret);
        return ret;
    }
    /* The record is zeroed before the handler sees it, so a handler that stops early leaves null
       slots, not stray pointers, for crl_data_free. */
    crl_data record;
    (void)memset_s(&record, sizeof(record), 0, sizeof(record));
    /* The lookup cannot give null here, since verify_tool_check_arg has just found the same
       op_type. */
    uint32_t result = FindOperation(op_type)->handler(argv, &record);
    OPLOG_SUGGESTION("orvane crl tool operation. (result=0x%x)\n\n", result);
    crl_data_free(&record);
    return (int32_t)result;
}
