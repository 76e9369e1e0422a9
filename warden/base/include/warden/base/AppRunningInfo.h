// Run-time state of one managed application: run state, restart policy with
// its restart window, last exit reason and start arguments.
#ifndef WARDEN_BASE_APP_RUNNING_INFO_H
#define WARDEN_BASE_APP_RUNNING_INFO_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "warden/base/ParaStruct.h"
#include "warden/base/app_types.h"
#include "warden/base/clock_seam.h"

namespace VuIam {

inline constexpr int kMaxRestartsInWindow = 5;
inline constexpr long kRestartWindowMs = 60000;
inline constexpr uint64_t kPriorityBelow = 256;

class AppRunningInfo : public ParaStruct {
  public:
    AppRunningInfo() = default;
    // Copies the configuration; the run-time fields start at their initial values.
    explicit AppRunningInfo(const ParaStruct &config) : ParaStruct(config) {}
    ~AppRunningInfo() override = default;
    AppRunningInfo(const AppRunningInfo &) = default;
    AppRunningInfo &operator=(const AppRunningInfo &) = default;

    void SetRestartPolicy(std::string &text);
    void SetPriority(uint64_t priority);
    void SetStartArgs(const std::vector<std::string> &args);
    std::vector<std::string> &GetStartArgs();
    bool IsOnUntilSucceed() const;
    bool IsUntilSucceedFinished() const;
    bool IsStartingOrRunning() const;
    // Whether to start the application again after an abnormal exit.
    bool NeedRestart();

    bool isPriority = false;
    AppRunState runState = INIT;
    int32_t restartCount = -1;
    AppExitReason exitReason = REASON_MAX;
    RestartPolicy restartPolicy = RESTART_NO;
    std::deque<SteadyTime> restartTimes;
    std::vector<std::string> startArgs;
    // A term request was sent since the last start request: an exit that
    // follows is the stop, never a reason to restart.
    bool stopRequested = false;
};

}  // namespace VuIam

#endif
