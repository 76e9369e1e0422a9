// opforge's command line, parsed into the start record.
#ifndef OPFORGE_CUST_START_ARGS_H
#define OPFORGE_CUST_START_ARGS_H

#include <sys/types.h>

#include <cstdint>

#include "opforge_worker.h"

namespace AicpuSchedule {

// Zero-filled, then logLevel 3 and eventLevel 1. Texts point into the
// command line, which lives for the whole run.
struct CustAicpuStartParam {
    uint32_t deviceId = 0;
    pid_t hostPid = 0;
    const char *pidSign = nullptr;
    ProfilingMode profilingMode = PROFILING_CLOSE;
    uint32_t vfId = 0;
    const char *custSoPath = nullptr;
    pid_t aicpuPid = 0;
    int32_t logLevel = 3;
    int32_t eventLevel = 1;
    const char *groupNameList = nullptr;
    uint32_t groupNameNum = 0;

    bool deviceIdGiven = false;
    bool hostPidGiven = false;
    bool pidSignGiven = false;
    bool vfIdGiven = false;
    bool custSoPathGiven = false;
    bool aicpuPidGiven = false;
    bool logLevelGiven = false;
    bool groupNameListGiven = false;
    bool groupNameNumGiven = false;
};

// A missing argument fails; one without '=' or with an unknown key is
// ignored (true); otherwise the key's parser decides.
bool ParseCustStartArg(const char *arg, CustAicpuStartParam &param);
// Every argument, the program path included; then the seven required
// options must have been given.
bool ParseCustStartArgs(int argc, const char *const argv[], CustAicpuStartParam &param);

}  // namespace AicpuSchedule

#endif
