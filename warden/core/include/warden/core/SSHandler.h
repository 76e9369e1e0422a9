// warden's side of the system-state service: lists the configured
// applications, stops, starts and restarts them on request, and passes a new
// system state on to every resource manager that subscribed to it.
#ifndef WARDEN_CORE_SS_HANDLER_H
#define WARDEN_CORE_SS_HANDLER_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ss_to_owner_server.h"

template <typename T>
class NoDestructor;

namespace VuIam {

// Result codes of one application in a change request.
enum AppChangeResult : int32_t {
    APP_CHANGE_SUCCESS = 0,
    APP_STOP_FAILED = 1,
    APP_START_FAILED = 2,
    APP_RESTART_FAILED = 3,
    APP_CHANGE_FAILED_BY_EIO = 6,
};

// DeliverSystemState's results.
constexpr uint32_t SYSTEM_STATE_DELIVERED = 0;
constexpr uint32_t SYSTEM_STATE_DELIVERY_FAILED = 3;

class SSHandler {
  public:
    static SSHandler &GetInstance();

    // Registers the three callbacks for "/res/iam/ss"; failures are only logged.
    void Init();

    bool QueryAppList(std::vector<std::string> &appNames);
    bool ChangeApps(const std::vector<AppInfoForServer> &stopApps, const std::vector<AppInfoForServer> &startApps,
                    const std::vector<AppInfoForServer> &restartApps, std::vector<AppChangeInfo> &results);
    bool OnSetSystemState(int state);

    // 0 when every running subscriber took the state, else 3.
    uint32_t DeliverSystemState(int state);
    bool SetSystemStateToResMgr(int state, const std::string &resMgrName);
    // The pipe descriptor, or a negative error.
    int OpenPipeToResMgr(const std::string &resMgrName);
    // 0, or -EINVAL when a name is not configured or is on-until-succeed.
    int CheckInputApps(const std::vector<AppInfoForServer> &apps, std::set<std::string> &validApps);
    bool ChangeAppsState(const std::vector<AppInfoForServer> &apps, std::vector<AppChangeInfo> &results,
                         const std::string &option);
    void FillAppChangeInfo(const std::set<std::string> &validApps, const std::set<std::string> &doneApps,
                           std::vector<AppChangeInfo> &results, const std::string &option);

  private:
    SSHandler() = default;
    friend class ::NoDestructor<SSHandler>;
};

}  // namespace VuIam

#endif
