// Run-time state of one managed application: where it stands (its state
// machine's state), restart policy with its restart window, last exit reason
// and start arguments.
#ifndef WARDEN_BASE_APP_RUNNING_INFO_H
#define WARDEN_BASE_APP_RUNNING_INFO_H

#include <cstdint>
#include <string>
#include <vector>

#include "warden/base/ParaStruct.h"
#include "warden/base/app_state.h"
#include "warden/base/app_types.h"
#include "warden/base/restart_window.h"

namespace VuIam {

inline constexpr uint64_t kPriorityBelow = 256;

// runState, stopRequested, processAlive, pid and the rest of where it stands come with AppState;
// restartPolicy, restartCount and restartTimes with RestartWindow.
class AppRunningInfo : public ParaStruct, public AppState, public RestartWindow {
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
    // Whether to start the application again after an abnormal exit: the
    // restart window's decision at the clock's now, logged; never for a
    // stopped (TERM) application, though that decision is counted too.
    bool NeedRestart();

    bool isPriority = false;
    AppExitReason exitReason = REASON_MAX;
    std::vector<std::string> startArgs;
};

}  // namespace VuIam

#endif
