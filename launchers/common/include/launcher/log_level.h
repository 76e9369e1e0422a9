#ifndef LAUNCHER_LOG_LEVEL_H
#define LAUNCHER_LOG_LEVEL_H

#include <cstdint>

namespace launcher {

// Splits a --logLevelInPid= value: level v % 100, event switch v / 100.
struct LogLevelValue {
    int32_t level;
    int32_t eventLevel;
};
LogLevelValue SplitLogLevel(int32_t value);

// Applies the level to every module and sets the log attributes {0, host
// pid, device id}; failures only warn (step "SetLogLevel").
void SetLogLevel(LogLevelValue value, int32_t hostPid, uint32_t deviceId);

}  // namespace launcher

#endif
