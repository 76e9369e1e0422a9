/*
 * Splits the combined level value and applies it, together with the process attributes, to the
 * logging library.
 */
#include "launcher/log_level.h"

#include <cstring>

#include "launcher/log.h"
#include "launcher/records.h"

namespace launcher {

// 103 gives level 3 and event switch 1; 3 gives level 3 and switch 0.
LogLevelValue SplitLogLevel(int32_t value) {
    return LogLevelValue{value % 100, value / 100};
}

void SetLogLevel(LogLevelValue value, int32_t hostPid, uint32_t deviceId) {
    if (dlog_setlevel(-1, value.level, value.eventLevel) != 0) {
        LOG_WARN("Set log level failed");
    }
    LogAttr attr;
    // Clears the padding too, which is handed to the library with the rest.
    std::memset(&attr, 0, sizeof(attr));
    attr.ownerKind = 0;
    attr.pid = static_cast<uint32_t>(hostPid);
    attr.deviceId = deviceId;
    if (DlogSetAttr(attr) != 0) {
        LOG_WARN("Set log attr failed");
    }
}

}  // namespace launcher
