// flowgate's command line.
#ifndef FLOWGATE_ARGS_H
#define FLOWGATE_ARGS_H

#include <cstdint>

namespace bqs {

// Texts point into the command line, which lives for the whole run.
struct QsStartArgs {
    uint32_t deviceId = 0;
    int32_t pid = 0;
    int32_t deployMode = 0;
    int32_t reschedInterval = 30;
    uint32_t vfId = 0;
    const char *pidSign = nullptr;
    const char *qsInitGroupName = nullptr;
    uint64_t schedPolicy = 0;
    int32_t starter = 0;
    const char *profCfgData = nullptr;
    bool profFlag = false;
    int32_t abnormalInterval = 10;

    bool deviceIdGiven = false;
    bool pidGiven = false;
    bool vfIdGiven = false;
    bool logLevelGiven = false;
    bool pidSignGiven = false;
    bool qsInitGroupNameGiven = false;
};

constexpr int32_t kDefaultReschedInterval = 30;
constexpr int32_t kDefaultAbnormalInterval = 10;

// Parses every argument, the program path included, logging each refusal;
// --logLevelInPid= is applied as soon as it is read. false when a fatal
// value is bad or the device id or pid is missing.
bool ParseArgs(int argc, const char *const argv[], QsStartArgs &args);

}  // namespace bqs

#endif
