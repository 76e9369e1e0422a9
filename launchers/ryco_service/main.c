/*
 * ryco_service: launcher of the collective-communication service. Every
 * function returns 0 or an error code and logs its own failure; main logs
 * the step that failed and ends with that step's code.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dl_hal_function.h"
#include "fmdnotify.h"
#include "netagent.h"
#include "netsvc.h"
#include "safestr.h"
#include "trove.h"

/* Starts the service step by step, blocks until the shutdown order, then takes it down again. main
   raises the open-file limit, runs the cgroup script, brings up the driver layer, parses the
   command line and sets up logging from it, and only then starts rs_api and the service. A failed
   start-up step ends the process, so a later step can rely on those before it. The parsed values
   travel in one ServiceStartParam, which ryco_param_parse fills and the later steps read. */
#define RYCO_MODULE 28
#define RYCO_EINVAL (-22)
#define RYCO_PROCESS_TYPE 0 /* collective-communication service */
#define RYCO_ARG_COUNT 5
#define RYCO_ID_MAX_DIGITS 10
#define RYCO_MAX_PHY_ID 3
#define RYCO_CMD_SIZE 128
#define RYCO_CGROUP_CMD "cd /var/  && sudo ./add_to_cgroup_usermemory.sh ryco_service.bin"
/* Reported with its strlen, 6, so the terminating zero is not part of what is sent. */
#define RYCO_ERR_CODE "EJ0001"
/* Status a shell gives when it cannot find a command; system() reports the same value when the
   shell itself could not be executed. */
#define RYCO_SHELL_NOT_FOUND 127

/* The five conversions here must match RYCO_PREFIX_ARGS in number and order. The prefix is joined
   to fmt by the compiler, so fmt has to be a string literal. */
#define RYCO_LOG_PREFIX "[%s:%d]tid:%d,%s(%d) : "
#define RYCO_PREFIX_ARGS "main.c", __LINE__, ryco_tid(), __func__, __LINE__
#define RYCO_ERR(fmt, ...) DlogErrorInner(RYCO_MODULE, RYCO_LOG_PREFIX fmt, RYCO_PREFIX_ARGS, ##__VA_ARGS__)
#define RYCO_EVENT(fmt, ...) DlogEventInner(RYCO_MODULE, RYCO_LOG_PREFIX fmt, RYCO_PREFIX_ARGS, ##__VA_ARGS__)
/* The level is tested first, so the arguments are not evaluated when info logging is off and must
   not have side effects. */
#define RYCO_INFO(fmt, ...)                                                                   \
    do {                                                                                      \
        if (CheckLogLevel(RYCO_MODULE, DLOG_INFO) == 1) {                                     \
            DlogInfoInner(RYCO_MODULE, RYCO_LOG_PREFIX fmt, RYCO_PREFIX_ARGS, ##__VA_ARGS__); \
        }                                                                                     \
    } while (0)

/* main zeroes the record before parsing. Logical and physical id can differ: the FMD calls take
   logicId, while ryco_init, ryco_deinit and the log attributes take phyId. */
typedef struct {
    int32_t logicId;
    uint32_t phyId;
    int32_t pid;
    int32_t logLevel;
} ServiceStartParam;

/* Asked of the kernel for every line. */
static int ryco_tid(void) {
    return (int)syscall(SYS_gettid);
}

/* Raises the soft limit to the hard limit, which needs no privilege. A child process inherits the
   new limit, so the script started by the next step gets it too. */
int ryco_change_num_of_file(void) {
    struct rlimit limit;
    int ret = getrlimit(RLIMIT_NOFILE, &limit);
    if (ret != 0) {
        RYCO_ERR("getrlimit failed, ret = %d, errno = %d\n", ret, errno);
        return ret;
    }
    limit.rlim_cur = limit.rlim_max;
    ret = setrlimit(RLIMIT_NOFILE, &limit);
    if (ret != 0) {
        RYCO_ERR("setrlimit failed, ret = %d, errno = %d\n", ret, errno);
        return ret;
    }
    return 0;
}

int ryco_add_to_cgroup(void) {
    pid_t pid = getpid();
    if (pid < 0) {
        RYCO_ERR("getpid error[%d]", pid);
        return RYCO_EINVAL;
    }
    char cmd[RYCO_CMD_SIZE] = {0};
    int len = snprintf_s(cmd, sizeof(cmd), sizeof(cmd) - 1, "%s", RYCO_CGROUP_CMD);
    /* The command has 64 characters and fits the buffer; a longer one that would be cut off gives
       a negative length and is refused rather than run in part. */
    if (len <= 0) {
        RYCO_ERR("snprintf_s for cmd failed, %d", len);
        return RYCO_EINVAL;
    }
    /* system() must be able to wait for its child. */
    struct sigaction dflt;
    /* Holds the previous SIGCHLD action for restoring. An ignored SIGCHLD is inherited across
       exec, and system() would then return -1 with ECHILD even after the script had run. */
    struct sigaction old;
    memset(&dflt, 0, sizeof(dflt));
    dflt.sa_handler = SIG_DFL;
    sigemptyset(&dflt.sa_mask);
    (void)sigaction(SIGCHLD, &dflt, &old);
    int ret = system(cmd);
    /* Saved at once, because the sigaction call that follows may change errno before it is logged. */
    int err = errno;
    (void)sigaction(SIGCHLD, &old, NULL);
    /* A shell that could not run, or could not find the command, failed;
     * the script's own exit status is not judged. */
    if (ret == -1 || (WIFEXITED(ret) && WEXITSTATUS(ret) == RYCO_SHELL_NOT_FOUND)) {
        RYCO_ERR("add to cgroup failed, ret[%d], errno[%d]", ret, err);
        return -1;
    }
    return 0;
}

/* A length of 0 passes, so ryco_param_parse_id turns away an empty value before it calls this. A
   sign or a blank is not a digit, hence "-5" fails. */
int ryco_param_checkif_all_digit(const char *text, int len) {
    for (int i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') {
            RYCO_ERR("%c isn't a digit", text[i]);
            return -1;
        }
    }
    return 0;
}

int ryco_param_match_check(const char *arg, const char *key) {
    /* Only the prefix is compared, so the value may follow it. A bare "--pid=" passes here and is
       caught by the length test in ryco_param_parse_id. */
    if (strncmp(arg, key, strlen(key)) != 0) {
        RYCO_ERR("get invalid parameter, input [%s], expect [%s]", arg, key);
        return -1;
    }
    return 0;
}

int ryco_param_parse_id(const char *arg, const char *key, int32_t *result) {
    if (ryco_param_match_check(arg, key) != 0) {
        RYCO_ERR("input param [%s] doesn't match to expect [%s]", arg, key);
        return -1;
    }
    int argLen = (int)strlen(arg);
    int keyLen = (int)strlen(key);
    if (argLen <= keyLen) {
        RYCO_ERR("length[%d] of input parameter is invalid\n", argLen);
        return -1;
    }
    const char *digits = arg + keyLen;
    int digitLen = argLen - keyLen;
    /* The bound keeps the int64 sum below from overflowing. Leading zeros count as well: eleven
       digits are refused even when their value is 1. */
    if (digitLen > RYCO_ID_MAX_DIGITS) {
        RYCO_ERR("parse invalid id len %d\n", digitLen);
        return -1;
    }
    if (ryco_param_checkif_all_digit(digits, digitLen) != 0) {
        RYCO_ERR("get none digit charactor in id_str [%s]", digits);
        return -1;
    }
    /* Ten digits may exceed int32: such a value is not converted. */
    int64_t value = 0;
    for (int i = 0; i < digitLen; i++) {
        /* For "57" the value goes from 0 to 5 and then to 5 * 10 + 7 = 57. */
        value = value * 10 + (digits[i] - '0');
    }
    int converted = value <= INT32_MAX ? 1 : 0;
    if (converted != 1) {
        RYCO_ERR("get id from str failed, ret %d", converted);
        return -1;
    }
    *result = (int32_t)value;
    return 0;
}

int ryco_param_parse(int argc, char *argv[], ServiceStartParam *param) {
    if (argc != RYCO_ARG_COUNT || argv == NULL) {
        /* The count itself becomes the error code: argc 3 ends the process with status 3. */
        RYCO_ERR("ryco argc %d err", argc);
        /* An empty argument list must not look like success. */
        return argc != 0 ? argc : RYCO_EINVAL;
    }
    uint32_t devNum = 0;
    /* Asked first because the physical id found below is checked against this count. main has run
       dl_hal_init by then. */
    int ret = dl_drv_get_dev_num(&devNum);
    if (ret != 0) {
        RYCO_ERR("get dev num fail, ret %d", ret);
        return ret;
    }
    ret = ryco_param_parse_id(argv[1], "--deviceId=", &param->logicId);
    if (ret != 0) {
        RYCO_ERR("ryco parse logic id failed");
        return ret;
    }
    ret = dl_drv_device_get_phy_id_by_index((uint32_t)param->logicId, &param->phyId);
    /* Physical ids must be below the device count: with one device, id 0 passes and id 1 is
       refused. */
    if (ret != 0 || param->phyId >= devNum) {
        RYCO_ERR("get chip id fail[%d], or chip_id[%u] >= [%d] invalid", ret, param->phyId, (int)devNum);
        return -1;
    }
    RYCO_INFO("chip_id[%u], logic_id[%d]", param->phyId, param->logicId);
    /* A second bound, whatever the device count. The refused id is returned as the error code,
       which is never 0 here because the id is above 3; id 4 ends the process with status 4. */
    if (param->phyId > RYCO_MAX_PHY_ID) {
        RYCO_ERR("dev id [%u] error", param->phyId);
        return (int)param->phyId;
    }
    ret = ryco_param_parse_id(argv[2], "--pid=", &param->pid);
    if (ret != 0) {
        RYCO_ERR("ryco parse pid failed");
        return ret;
    }
    RYCO_INFO("pid from FMD is [%d]", param->pid);
    /* Digits alone cannot give a negative number, so the value this turns away is 0. */
    if (param->pid < 1) {
        RYCO_ERR("get pid [%d] from argv error", param->pid);
        return -1;
    }
    ret = ryco_param_parse_id(argv[4], "--logLevelInPid=", &param->logLevel);
    if (ret != 0) {
        RYCO_ERR("ryco parse log level failed, ret[%d]", ret);
        return ret;
    }
    return 0;
}

int ryco_set_log_info(const ServiceStartParam *param) {
    /* One number carries two settings: 103 gives level 3 and event switch 1, while 3 gives level 3
       and event switch 0. */
    int level = param->logLevel % 100;
    int enableEvent = param->logLevel / 100;
    int ret = dlog_setlevel(-1, level, enableEvent);
    if (ret != 0) {
        RYCO_ERR("ryco set log level failed, ret:%d, log level:%d, enable_event:%d", ret, level, enableEvent);
        return ret;
    }
    /* Cleared before pid and deviceId are set, so that any other field is passed as zero. */
    LogAttr attr;
    (void)memset_s(&attr, sizeof(attr), 0, sizeof(attr));
    attr.pid = (uint32_t)param->pid;
    attr.deviceId = param->phyId;
    ret = DlogSetAttr(attr);
    if (ret != 0) {
        RYCO_ERR("ryco set attr failed, ret:%d", ret);
        return ret;
    }
    return 0;
}

/* The exit status keeps only the low byte of the final code: a failure
 * whose low byte is 0 (256, -256, a count of 256) ends with 255 instead of
 * looking like success. */
static int ryco_exit_status(int code) {
    /* A code of -22 is passed on and seen by the parent as 234; 256 would be seen as 0 and is
       turned into 255. */
    return (code != 0 && (code & 0xff) == 0) ? 255 : code;
}

int main(int argc, char *argv[]) {
    ServiceStartParam param;
    (void)memset_s(&param, sizeof(param), 0, sizeof(param));
    RYCO_EVENT("ryco init start!");

    int ret = ryco_change_num_of_file();
    if (ret != 0) {
        RYCO_ERR("ryco change limit of nofile fail, ret = %d", ret);
        return ryco_exit_status(ret);
    }
    ret = ryco_add_to_cgroup();
    if (ret != 0) {
        RYCO_ERR("ryco_add_to_cgroup error[%d]", ret);
        return ryco_exit_status(ret);
    }
    ret = dl_hal_init();
    if (ret != 0) {
        RYCO_ERR("dl_hal_init error[%d]", ret);
        return ryco_exit_status(ret);
    }
    ret = ryco_param_parse(argc, argv, &param);
    if (ret != 0) {
        RYCO_ERR("ryco_param_parse error[%d]", ret);
        return ryco_exit_status(ret);
    }
    ret = ryco_set_log_info(&param);
    if (ret != 0) {
        RYCO_ERR("ryco_set_log_info error[%d]", ret);
        return ryco_exit_status(ret);
    }
    struct rs_time start;
    struct rs_time end;
    /* The clock starts after parsing and log setup, so the logged cost covers rs_api_init and
       ryco_init only. */
    rs_get_cur_time(&start);
    ret = rs_api_init();
    if (ret != 0) {
        RYCO_ERR("rs_api_init[%d]", ret);
        return ryco_exit_status(ret);
    }
    ret = ryco_init(param.phyId, param.pid);
    /* The start error is reported before the teardown, which undoes the earlier steps in reverse
       order. The results of the report and of rs_api_deinit are dropped, so the process ends with
       ryco_init's code. */
    if (ret != 0) {
        (void)FmdReportStartOrStopErrCode((uint32_t)param.logicId, RYCO_PROCESS_TYPE, param.pid, 0,
                                          RYCO_ERR_CODE, (uint32_t)strlen(RYCO_ERR_CODE));
        RYCO_ERR("ryco init error[%d]", ret);
        (void)rs_api_deinit(0);
        dl_hal_deinit();
        return ryco_exit_status(ret);
    }
    rs_get_cur_time(&end);
    float elapsedMs = 0.0f;
    ryco_time_interval(&end, &start, &elapsedMs);
    RYCO_EVENT("ryco init ok cost [%f] ms logic_id[%d], tgid[%d]", (double)elapsedMs, param.logicId,
               param.pid);

    /* Blocks for the life of the service. A failed wait is only logged and leads to the same
       teardown, so the exit status then depends on ryco_deinit alone. */
    int waitRet = FmdWaitForShutdown((uint32_t)param.logicId, RYCO_PROCESS_TYPE, param.pid, 0);
    if (waitRet != 0) {
        RYCO_ERR("FmdWaitForShutdown error[%d]", waitRet);
    }
    ret = ryco_deinit(param.phyId);
    if (ret != 0) {
        RYCO_ERR("ryco deinit error[%d]", ret);
    } else {
        RYCO_EVENT("ryco deinit ok! logic_id=%d", param.logicId);
    }
    (void)rs_api_deinit(0);
    dl_hal_deinit();
    return ryco_exit_status(ret);
}
