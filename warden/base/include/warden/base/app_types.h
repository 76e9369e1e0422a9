// Values shared by the application records and the application table.
#ifndef WARDEN_BASE_APP_TYPES_H
#define WARDEN_BASE_APP_TYPES_H

#include <cstdint>

namespace VuIam {

enum AppRunState : uint32_t {
    INIT = 0,
    WAIT_RUNNING_SIGNAL = 1,
    RUNNING = 2,
    TERM = 3,
    FAIL = 4,
};

// Printable name of a run state, for log lines.
const char *AppRunStateName(AppRunState state);

enum RestartPolicy : uint32_t {
    RESTART_NO = 0,
    RESTART_ON_FAILURE = 1,
    RESTART_ON_FOREVER = 2,
    RESTART_ON_UNTIL_SUCCEED = 3,
};

enum AppExitReason : uint32_t {
    NORMAL_REASON = 0,
    EXIT_BY_EIO = 1,
    REASON_MAX = 2,
};

}  // namespace VuIam

#endif
