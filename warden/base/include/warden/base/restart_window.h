// The restart limit of one application: its policy, the number of restart
// decisions taken and the times of the last granted restarts. DecideRestart
// takes one decision; it neither logs nor reads a clock, so its caller says
// why and a test can drive time.
#ifndef WARDEN_BASE_RESTART_WINDOW_H
#define WARDEN_BASE_RESTART_WINDOW_H

#include <cstdint>
#include <deque>

#include "warden/base/app_types.h"
#include "warden/base/clock_seam.h"

namespace VuIam {

inline constexpr int kMaxRestartsInWindow = 5;
inline constexpr long kRestartWindowMs = 60000;

struct RestartWindow {
    RestartPolicy restartPolicy = RESTART_NO;
    int32_t restartCount = -1;            // restart decisions taken, minus one
    std::deque<SteadyTime> restartTimes;  // granted restarts of a limited policy, oldest first, at most five
};

enum class RestartVerdict : uint32_t { RESTART, REFUSED_BY_POLICY, REFUSED_BY_WINDOW };

struct RestartDecision {
    RestartVerdict verdict;
    long oldestAgeMs;  // for REFUSED_BY_WINDOW: the age of the oldest restart in the window
};

// One decision after an abnormal exit at now: counts it and, for a limited
// policy, records a granted restart in the window.
RestartDecision DecideRestart(RestartWindow &window, SteadyTime now);

}  // namespace VuIam

#endif
