// The application table at start-up: Init, and the boot order (the priority
// group is waited for, then the others are requested and waited for); the
// start of a set of applications, which the boot and the system-state
// handler share.
#include <cerrno>

#include "app_graph_shared.h"
#include "env_manager.h"
#include "warden/base/iam_log.h"
#include "warden/core/AppGraph.h"
#include "warden/core/PMHandler.h"

namespace VuIam {
namespace {

// A host whose number equals this one sets up the sync link even when the command-line switch is
// off.
constexpr int kPeerHostName = 2;

// Drops the second value of each request. EndStartWaits still needs that value, so callers keep
// the StartRequests and build this set only for steps that work by name.
std::set<std::string> NamesOf(const AppGraph::StartRequests &sent) {
    std::set<std::string> names;
    for (const auto &request : sent) {
        names.insert(request.first);
    }
    return names;
}

}  // namespace

using appgraph::runStateMutex;

// The callback is registered before IsOk opens the pipes, because ReceiveMsg drops a state report
// while none is set. With a filled configs the result is 0 once the link is up; with an empty one
// it is whatever LoadResMgrConfig returns.
int AppGraph::Init(const std::vector<ParaStruct> &configs) {
    PMHandler &link = PMHandler::GetInstance();
    IAM_LOG(LOG_DEBUG, "PMHandler: RegAppStateChangeCallBack begin.\n");
    link.RegAppStateChangeCallBack(
        [this](const std::vector<IAMAppInfo> &list, SourceProcess source) { ProcChangeCallBack(list, source); });
    IAM_LOG(LOG_DEBUG, "PMHandler: RegAppStateChangeCallBack success fd=%d.\n", link.ProcMgrFd());
    // The table exists before the link can deliver reports: a priority
    // application may report its start at once, and must not be taken for a
    // process of no resource manager. Its ready message may follow as soon,
    // so the ready callback finds the table from then on too.
    if (!configs.empty()) {
        FillTable(configs);
    }
    appgraph::appGraphInstance().store(this);
    // Blocks until the process manager pipe is open, for about a minute at most, so whatever a
    // report relies on has to be in place above this call.
    if (!link.IsOk()) {
        IAM_LOG(LOG_ERR, "PmHandler.IsOk false.\n");
        return -1;
    }

    int hostName = EnvManager::HostName();
    // A hook that is not set counts as the switch being off.
    bool syncOn = hooks_.readCmdlineSyncSwitch ? hooks_.readCmdlineSyncSwitch() : false;
    if (syncOn || hostName == kPeerHostName) {
        IAM_LOG(LOG_INFO, "QEL core is enable, connect local and remote warden.\n");
        // The result is dropped and an unset hook is skipped, so Init goes on whether or not the
        // sync part came up.
        if (hooks_.startSync) {
            (void)hooks_.startSync();
        }
        IAM_LOG(LOG_DEBUG, "SyncProcMgr: RegRemoteProcChangeCallBack begin.\n");
        if (hooks_.regRemoteProcChangeCallBack) {
            hooks_.regRemoteProcChangeCallBack(
                [this](const std::vector<IAMSyncProcInfo> &procs) { RemoteProcChangeCallBack(procs); });
        }
        IAM_LOG(LOG_DEBUG, "SyncProcMgr: RegRemoteProcChangeCallBack success");
    }
    if (!configs.empty()) {
        return 0;
    }
    int ret = LoadResMgrConfig(configs);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Load resmgr config fail, ret=%d\n", ret);
    }
    return ret;
}

// Fills started with non-priority names only; the priority ones are counted apart, for the log.
// When the priority group fails, the function returns before StartApps, so started is left as the
// caller passed it.
int AppGraph::StartAllApps(std::set<std::string> &started) {
    std::set<std::string> priority;
    std::set<std::string> others;
    {
        // The names are copied out and the lock is released before the waits: StartUnit and
        // CheckIfAppAllStart lock the same mutex, which is not recursive, so holding it here would
        // deadlock.
        std::lock_guard<std::mutex> lock(runStateMutex());
        for (const auto &app : apps) {
            if (app.second.is_auto_boot) {
                (app.second.isPriority ? priority : others).insert(app.first);
            }
        }
    }
    IAM_LOG(LOG_INFO, "Start %zu non-priority app, %zu priority app.\n", others.size(), priority.size());
    std::set<std::string> priorityStarted;
    int ret = CheckPriorityStartupResult(priority, priorityStarted);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Priority startup %zu apps failed, actually start %zu apps success, ret=%d.",
                priority.size(), priorityStarted.size(), ret);
        return ret;
    }
    ret = StartApps(others, started, -1);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Non-priority startup %zu apps fail, actually start %zu apps success, ret=%d.",
                others.size(), started.size(), ret);
        return ret;
    }
    // Looks at the present state of the whole table again, since an application that was up
    // earlier may have ended while the others were starting.
    ret = CheckIfAppAllStart();
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "CheckIfAppAllStart fail.\n");
        return ret;
    }
    IAM_LOG(LOG_DEBUG, "Start %zu App success.\n", CountAutoBootApps());
    return 0;
}

// An empty group is a success and leaves started untouched.
int AppGraph::CheckPriorityStartupResult(const std::set<std::string> &priority, std::set<std::string> &started) {
    if (priority.empty()) {
        return 0;
    }
    // The process manager starts the priority group by itself; warden only
    // waits, until each one runs, failed or ended.
    int ret = WaitResponse(priority, RUNNING, -1);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Wait start priority app response failed!");
        return ret;
    }
    started.clear();
    CollectStartedApps(priority, started);
    // A wait that returned 0 covers failed and ended applications too, so the count decides: with
    // three priority names and two collected, the result is -1.
    if (started.size() != priority.size()) {
        IAM_LOG(LOG_ERR, "CheckPriorityStartupResult err, expected started appnum=%zu, actual started appnum=%zu.\n",
                priority.size(), started.size());
        return -1;
    }
    return 0;
}

int AppGraph::CheckIfAppAllStart() {
    std::lock_guard<std::mutex> lock(runStateMutex());
    for (const auto &entry : apps) {
        const AppRunningInfo &app = entry.second;
        if (!app.is_auto_boot) {
            continue;
        }
        // An until-succeed application is judged by having finished, so it need not be running
        // now; the others must be in RUNNING at this moment.
        bool good = app.IsOnUntilSucceed() ? app.IsUntilSucceedFinished() : app.runState == RUNNING;
        if (!good) {
            IAM_LOG(LOG_ERR, "Resmgr %s start failed, state=%s.", entry.first.c_str(), AppRunStateName(app.runState));
            return -1;
        }
    }
    return 0;
}

// Requests only what StartUnit finds in need of a start, waits for that, then checks all the
// names. result is cleared first, so it is empty after a failed request or wait.
int AppGraph::StartApps(const std::set<std::string> &names, std::set<std::string> &result, int timeout) {
    result.clear();
    StartRequests sent;
    int ret = StartUnit(names, true, sent);
    if (ret == 0 && !sent.empty()) {
        ret = AwaitStart(sent, timeout);
    }
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "SendStartSignal err, ret=%d.\n", ret);
        return ret;
    }
    // Nothing had to be requested. This success returns an empty result, so a caller must not read
    // result as the list of running applications.
    if (sent.empty()) {
        return 0;
    }
    CollectStartedApps(names, result);
    // Compared with names, not with sent: of three names with one skipped as already started, two
    // are requested, yet all three must be collected.
    if (result.size() < names.size()) {
        IAM_LOG(LOG_ERR, "CheckAppStartState err, expected started appnum=%zu, actual started appnum=%zu.\n",
                names.size(), result.size());
        return -1;
    }
    return 0;
}

// Requests each name, including those StartApps would skip, and reports the wait's result without
// counting who started.
int AppGraph::SendStartSignal(const std::set<std::string> &names, int timeout) {
    StartRequests sent;
    int ret = StartUnit(names, false, sent);
    return ret != 0 ? ret : AwaitStart(sent, timeout);
}

// The unit lasts until the return, so the state check and the request belong to one unit. The wait
// is left to AwaitStart, after the unit has ended.
int AppGraph::StartUnit(const std::set<std::string> &names, bool onlyWhenNeeded, StartRequests &sent) {
    AppOrder::Unit unit = order_.Enter(names);
    std::set<std::string> toStart;
    {
        std::lock_guard<std::mutex> lock(runStateMutex());
        for (const auto &name : names) {
            auto it = apps.find(name);
            // A name that is not in the table stays in the set, so it reaches SendStartRequest
            // instead of being dropped silently.
            if (!onlyWhenNeeded || it == apps.end() || !IsStartedByProcessManager(it->second)) {
                toStart.insert(name);
            }
        }
    }
    if (toStart.empty()) {
        return 0;
    }
    IAM_LOG(LOG_INFO, "Start PMHandler, appNames.size=%zu.\n", toStart.size());
    int ret = SendStartRequest(toStart, sent);
    if (ret != 0) {
        EndStartWaits(sent);  // the request did not go out: nothing is on its way
    }
    return ret;
}

// Must be called outside a unit of these names, because a timeout enters one through
// StartWaitOverUnit. Other errors are passed on without touching the application states.
int AppGraph::AwaitStart(const StartRequests &sent, int timeout) {
    int ret = WaitResponse(NamesOf(sent), RUNNING, timeout);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Wait start app response failed!");
    }
    if (ret == -ETIMEDOUT) {
        StartWaitOverUnit(sent);
    }
    return ret;
}

void AppGraph::StartWaitOverUnit(const StartRequests &sent) {
    AppOrder::Unit unit = order_.Enter(NamesOf(sent));
    EndStartWaits(sent);
}

// Both callers hold a unit for these names but not the state mutex, which is taken here.
void AppGraph::EndStartWaits(const StartRequests &sent) {
    std::lock_guard<std::mutex> lock(runStateMutex());
    for (const auto &request : sent) {
        auto it = apps.find(request.first);
        if (it != apps.end()) {
            // Replaces only the AppState part of the entry; what AppRunningInfo adds to it stays.
            // The value saved with the request goes along with the event.
            static_cast<AppState &>(it->second) =
                NextAppState(it->second, AppEvent::START_WAIT_OVER, request.second).next;
        }
    }
}

}  // namespace VuIam
