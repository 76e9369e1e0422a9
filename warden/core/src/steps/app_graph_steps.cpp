// Stand-ins of the application table's start-up steps.
#include "warden/base/iam_log.h"
#include "warden/core/PMHandler.h"
#include "warden/core/startup_steps.h"

namespace VuIam::interim {

// Registers a callback that only logs the reported apps, then returns -1 if the link is not OK or
// configs is empty. Registration comes before both checks, so it happens even when the result is
// -1.
int AppGraphInit(const std::vector<ParaStruct> &configs) {
    PMHandler &link = PMHandler::GetInstance();
    link.RegAppStateChangeCallBack([](const std::vector<IAMAppInfo> &apps, SourceProcess source) {
        for (const auto &app : apps) {
            IAM_LOG(LOG_INFO, "App %s pid=%u gid=%u state=%s reason=%s from %s.\n", app.name.c_str(), app.pid,
                    app.gid, AppProcStateName(app.state), AppExitReasonName(app.reason),
                    SourceProcessName(source));
        }
    });
    if (!link.IsOk()) {
        IAM_LOG(LOG_ERR, "PmHandler.IsOk false.\n");
        return -1;
    }
    return configs.empty() ? -1 : 0;
}

// Starts nothing and leaves appStartDone as it was, so a result of 0 does not mean that an app is
// running.
int StartAllApps(std::set<std::string> &appStartDone) {
    (void)appStartDone;
    return 0;
}

size_t CountAutoBootApps() {
    return 0;
}

}  // namespace VuIam::interim
