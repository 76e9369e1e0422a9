/*
 * Decides whether an application may be restarted, from its policy, its restart count and the
 * times of earlier restarts. The caller's window is changed in place, so one decision affects the
 * next.
 */
#include "warden/base/restart_window.h"

#include <chrono>

namespace VuIam {

RestartDecision DecideRestart(RestartWindow &window, SteadyTime now) {
    ++window.restartCount;
    if (window.restartPolicy == RESTART_ON_FOREVER) {
        return {RestartVerdict::RESTART, 0};
    }
    if (window.restartPolicy == RESTART_NO) {
        return {RestartVerdict::REFUSED_BY_POLICY, 0};
    }
    std::deque<SteadyTime> &times = window.restartTimes;
    if (window.restartCount < kMaxRestartsInWindow) {
        times.push_back(now);
        return {RestartVerdict::RESTART, 0};
    }
    // Decisions counted while the application was stopped recorded no time:
    // an empty window allows the restart.
    if (!times.empty()) {
        long ageMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - times.front()).count() / 1000000);
        // An age equal to the limit still refuses. A refusal leaves the times alone, so the same
        // oldest one is tested next time.
        if (ageMs <= kRestartWindowMs) {
            return {RestartVerdict::REFUSED_BY_WINDOW, ageMs};
        }
        times.pop_front();
    }
    times.push_back(now);
    return {RestartVerdict::RESTART, 0};
}

}  // namespace VuIam
