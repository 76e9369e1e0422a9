// Steps provided by the application table.
#include "warden/core/PMHandler.h"
#include "warden/core/iam_log.h"
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

// Until the application table is built, its Init does what the rest of
// start-up relies on: the process-manager link gets a callback (which only
// logs the reported processes) and is opened, and an empty configuration
// list stops start-up.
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

int StartAllApps(std::set<std::string> &appStartDone) {
    (void)appStartDone;
    return 0;
}

size_t CountAutoBootApps() {
    return 0;
}

}  // namespace VuIam::steps
