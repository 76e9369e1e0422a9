#include "warden/core/AppGraph.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "env_manager.h"
#include "nodestructor/no_destructor.h"
#include "pulsecheck.h"
#include "warden/access/permission_manager.h"
#include "warden/base/dir_clean.h"
#include "warden/base/fs_root.h"
#include "warden/base/iam_check.h"
#include "warden/base/iam_log.h"
#include "warden/channels/BaseServiceComm.h"
#include "warden/channels/VfsComm.h"
#include "warden/core/PMHandler.h"
#include "warden/core/ReportHeartBeatEventDC.h"

namespace VuIam {
namespace {

constexpr unsigned long kAppNameLimit = 100;
constexpr int kPeerHostName = 2;
const char *const kEmName = "EM";
const char *const kProcMgrName = "PROCMGR";

// Set once Init has opened the process-manager link; the ready callback
// ignores what comes earlier.
std::atomic<AppGraph *> appGraphInstance{nullptr};

// Guards the table and every run-time field of its entries; waits sleep on
// the condition, which every move to RUNNING, TERM or FAIL notifies. Never
// destroyed, like the table.
struct RunStateSync {
    std::mutex mutex;
    std::condition_variable cond;
};

RunStateSync &Sync() {
    static NoDestructor<RunStateSync> sync;
    return *sync;
}

std::mutex &runStateMutex() {
    return Sync().mutex;
}

std::condition_variable &runStateCond() {
    return Sync().cond;
}

uint32_t Length(const std::string &name) {
    return static_cast<uint32_t>(name.size());
}

}  // namespace

AppGraph &AppGraph::GetInstance() {
    static NoDestructor<AppGraph> instance;
    return *instance;
}

void AppGraph::SetHooks(AppGraphHooks hooks) {
    hooks_ = std::move(hooks);
}

// ---- start-up ---------------------------------------------------------------

int AppGraph::Init(const std::vector<ParaStruct> &configs) {
    PMHandler &link = PMHandler::GetInstance();
    IAM_LOG(LOG_DEBUG, "PMHandler: RegAppStateChangeCallBack begin.\n");
    link.RegAppStateChangeCallBack(
        [this](const std::vector<IAMAppInfo> &list, SourceProcess source) { ProcChangeCallBack(list, source); });
    IAM_LOG(LOG_DEBUG, "PMHandler: RegAppStateChangeCallBack success fd=%d.\n", link.ProcMgrFd());
    // The table exists before the link can deliver reports: a priority
    // application may report its start at once, and must not be taken for a
    // process of no resource manager.
    if (!configs.empty()) {
        FillTable(configs);
    }
    if (!link.IsOk()) {
        IAM_LOG(LOG_ERR, "PmHandler.IsOk false.\n");
        return -1;
    }
    appGraphInstance.store(this);

    int hostName = EnvManager::HostName();
    bool syncOn = hooks_.readCmdlineSyncSwitch ? hooks_.readCmdlineSyncSwitch() : false;
    if (syncOn || hostName == kPeerHostName) {
        IAM_LOG(LOG_INFO, "QEL core is enable, connect local and remote warden.\n");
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

int AppGraph::LoadResMgrConfig(const std::vector<ParaStruct> &configs) {
    if (configs.empty()) {
        IAM_LOG(LOG_ERR, "App Info From Config is empty.\n");
        return -1;
    }
    FillTable(configs);
    return 0;
}

void AppGraph::FillTable(const std::vector<ParaStruct> &configs) {
    std::unordered_map<std::string, AppRunningInfo> table;
    for (const auto &config : configs) {
        AppRunningInfo entry(config);
        std::string restart = config.restart;
        entry.SetRestartPolicy(restart);
        entry.SetStartArgs(config.arguments);
        entry.SetPriority(config.startup_priority);
        entry.runState = INIT;
        table[config.name] = std::move(entry);
    }
    std::lock_guard<std::mutex> lock(runStateMutex());
    apps.swap(table);
}

// ---- queries ----------------------------------------------------------------

size_t AppGraph::CountAutoBootApps() {
    std::lock_guard<std::mutex> lock(runStateMutex());
    size_t count = 0;
    for (const auto &app : apps) {
        count += app.second.is_auto_boot ? 1 : 0;
    }
    return count;
}

bool AppGraph::GetAllAppNames(std::vector<std::string> &out) {
    std::lock_guard<std::mutex> lock(runStateMutex());
    if (apps.empty()) {
        IAM_LOG(LOG_ERR, "AppDag has no app.\n");
        return false;
    }
    out.clear();
    for (const auto &app : apps) {
        out.push_back(app.first);
    }
    return true;
}

bool AppGraph::QueryApp(const std::string &name, const std::function<bool(const AppRunningInfo &)> &query) {
    std::lock_guard<std::mutex> lock(runStateMutex());
    auto it = apps.find(name);
    if (it == apps.end()) {
        IAM_LOG(LOG_ERR, "Cannot find %s app infomation.", name.c_str());
        return false;
    }
    return query(it->second);
}

bool AppGraph::IsAppExitByEio(const std::string &name) {
    return QueryApp(name, [](const AppRunningInfo &app) { return app.exitReason == EXIT_BY_EIO; });
}

bool AppGraph::IsAppRunning(const std::string &name) {
    return QueryApp(name, [](const AppRunningInfo &app) { return app.runState == RUNNING; });
}

bool AppGraph::HasApp(const std::string &name) {
    std::lock_guard<std::mutex> lock(runStateMutex());
    return apps.count(name) != 0;
}

bool AppGraph::IsAppOnUntilSucceed(const std::string &name) {
    return QueryApp(name, [](const AppRunningInfo &app) { return app.IsOnUntilSucceed(); });
}

bool AppGraph::GetAppInfo(const std::string &name, AppRunningInfo &out) {
    std::lock_guard<std::mutex> lock(runStateMutex());
    auto it = apps.find(name);
    if (it == apps.end()) {
        return false;
    }
    out = it->second;
    return true;
}

// ---- requests and waits -----------------------------------------------------

int AppGraph::FillInfoToSend(const std::set<std::string> &names, std::vector<StartAppInfo> &out) {
    out.clear();
    {
        std::lock_guard<std::mutex> lock(runStateMutex());
        for (const auto &name : names) {
            auto it = apps.find(name);
            if (it == apps.end()) {
                continue;
            }
            out.push_back(StartAppInfo{it->second.is_so ? std::string() : name, it->second.startArgs});
        }
    }
    if (out.size() < names.size()) {
        IAM_LOG(LOG_ERR, "Set StartAppInfo error, startAppList.size=%lu bytes, appName.size=%lu bytes.\n",
                static_cast<unsigned long>(out.size()), static_cast<unsigned long>(names.size()));
        return -EINVAL;
    }
    return 0;
}

int AppGraph::SendStartRequest(const std::set<std::string> &names) {
    std::vector<StartAppInfo> list;
    int ret = FillInfoToSend(names, list);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "FillInfoToSend fail, ret=%d.\n", ret);
        return ret;
    }
    {
        std::lock_guard<std::mutex> lock(runStateMutex());
        for (const auto &name : names) {
            auto it = apps.find(name);
            if (it != apps.end()) {
                it->second.runState = INIT;
                it->second.stopRequested = false;
            }
        }
    }
    if (!PMHandler::GetInstance().StartApp(list)) {
        IAM_LOG(LOG_ERR, "PmHandler.StartApp fail: err=%d.\n", 0);
        return -1;
    }
    return 0;
}

int AppGraph::SendTermRequest(const std::set<std::string> &names) {
    std::vector<StartAppInfo> list;
    int ret = FillInfoToSend(names, list);
    if (ret != 0) {
        return ret;
    }
    {
        // An application that is stopped or failed already stays so: no
        // report will move it, and its stop is complete.
        std::lock_guard<std::mutex> lock(runStateMutex());
        for (const auto &name : names) {
            auto it = apps.find(name);
            if (it == apps.end()) {
                continue;
            }
            if (it->second.runState != TERM && it->second.runState != FAIL) {
                it->second.runState = INIT;
            }
            it->second.stopRequested = true;
        }
    }
    if (!PMHandler::GetInstance().TermApp(list)) {
        IAM_LOG(LOG_ERR, "PmHandler.TermApp fail: err=%d.\n", 0);
        return -1;
    }
    return 0;
}

int AppGraph::SendStartSignal(const std::set<std::string> &names, int timeout) {
    IAM_LOG(LOG_INFO, "Start PMHandler, appNames.size=%zu.\n", names.size());
    int ret = SendStartRequest(names);
    if (ret != 0) {
        return ret;
    }
    ret = WaitResponse(names, RUNNING, timeout);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Wait start app response failed!");
    }
    return ret;
}

int AppGraph::SendStopSignal(const std::set<std::string> &names, int timeout) {
    IAM_LOG(LOG_INFO, "Stop PMHandler, appNames.size=%zu.\n", names.size());
    int ret = SendTermRequest(names);
    if (ret != 0) {
        return ret;
    }
    return WaitResponse(names, TERM, timeout);
}

bool AppGraph::CheckAppsStateLocked(const std::set<std::string> &pending, std::set<std::string> &done,
                                    AppRunState expected) {
    for (const auto &name : pending) {
        if (done.count(name) != 0) {
            continue;
        }
        auto it = apps.find(name);
        if (it == apps.end()) {
            continue;
        }
        const AppRunningInfo &app = it->second;
        if (app.runState == FAIL) {
            IAM_LOG(LOG_ERR, "APP %s start/restart/term fail.\n", name.c_str());
            done.insert(name);
        } else if (app.runState == expected || app.IsUntilSucceedFinished()) {
            done.insert(name);
            IAM_LOG(LOG_INFO, "App %s start/restart/term success.\n", name.c_str());
        }
    }
    for (const auto &name : pending) {
        if (done.count(name) == 0) {
            return false;
        }
    }
    return true;
}

int AppGraph::WaitResponse(const std::set<std::string> &pending, AppRunState expected, int timeout) {
    std::set<std::string> done;
    auto allDone = [&] { return CheckAppsStateLocked(pending, done, expected); };
    std::unique_lock<std::mutex> lock(runStateMutex());
    if (allDone()) {
        return 0;
    }
    if (timeout < 0) {
        runStateCond().wait(lock, allDone);
        return 0;
    }
    // The steady clock: a step of the wall clock neither stretches nor cuts the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    if (runStateCond().wait_until(lock, deadline, allDone)) {
        IAM_LOG(LOG_INFO, "Wait Response end.\n");
        return 0;
    }
    IAM_LOG(LOG_WARNING, "Wait Response timeout.\n");
    return -ETIMEDOUT;
}

void AppGraph::CollectStartedApps(const std::set<std::string> &names, std::set<std::string> &out) {
    std::lock_guard<std::mutex> lock(runStateMutex());
    for (const auto &name : names) {
        auto it = apps.find(name);
        if (it != apps.end() && (it->second.runState == RUNNING || it->second.IsUntilSucceedFinished())) {
            out.insert(name);
        }
    }
}

void AppGraph::CollectStoppedApps(const std::set<std::string> &names, std::set<std::string> &out) {
    std::lock_guard<std::mutex> lock(runStateMutex());
    for (const auto &name : names) {
        auto it = apps.find(name);
        if (it != apps.end() && it->second.runState == TERM) {
            out.insert(name);
        }
    }
}

// ---- operations on sets -----------------------------------------------------

int AppGraph::StartApps(const std::set<std::string> &names, std::set<std::string> &result, int timeout) {
    result.clear();
    std::set<std::string> toStart;
    {
        std::lock_guard<std::mutex> lock(runStateMutex());
        for (const auto &name : names) {
            auto it = apps.find(name);
            if (it == apps.end() || !it->second.IsStartingOrRunning()) {
                toStart.insert(name);
            }
        }
    }
    if (toStart.empty()) {
        return 0;
    }
    int ret = SendStartSignal(toStart, timeout);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "SendStartSignal err, ret=%d.\n", ret);
        return ret;
    }
    CollectStartedApps(names, result);
    if (result.size() < names.size()) {
        IAM_LOG(LOG_ERR, "CheckAppStartState err, expected started appnum=%zu, actual started appnum=%zu.\n",
                names.size(), result.size());
        return -1;
    }
    return 0;
}

int AppGraph::StopApps(const std::set<std::string> &names, std::set<std::string> &result, int timeout) {
    result.clear();
    std::set<std::string> toStop = names;
    for (const auto &name : toStop) {
        UnregisterSensorNode(name);
    }
    {
        std::lock_guard<std::mutex> lock(runStateMutex());
        for (const auto &name : toStop) {
            auto it = apps.find(name);
            if (it != apps.end() && !it->second.IsStartingOrRunning()) {
                it->second.runState = TERM;
            }
        }
    }
    int ret = SendStopSignal(toStop, timeout);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "SendStopSignal err, ret=%d, appStopResult.size=%zu.\n", ret, result.size());
        return ret;
    }
    CollectStoppedApps(toStop, result);
    if (result.size() < toStop.size()) {
        IAM_LOG(LOG_ERR, "CheckPMStopAppResult err, expected stopped appnum=%zu, actual stopped appnum=%zu.\n",
                toStop.size(), result.size());
        return -1;
    }
    return 0;
}

int AppGraph::RestartApp(const std::set<std::string> &names, std::set<std::string> &result, int timeout) {
    int ret = StopApps(names, result, timeout);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "RestartApp: StopApps stage fail ret=%d, want to stop %zu app, finally stop %zu app.\n", ret,
                names.size(), result.size());
        return -1;
    }
    ret = StartApps(names, result, timeout);
    if (ret != 0) {
        IAM_LOG(LOG_ERR,
                "RestartApp: StartApps stage fail ret=%d, want to start %zu app, finally start %zu app.\n", ret,
                names.size(), result.size());
        return -1;
    }
    return 0;
}

int AppGraph::StartAllApps(std::set<std::string> &started) {
    std::set<std::string> priority;
    std::set<std::string> others;
    {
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
    ret = CheckIfAppAllStart();
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "CheckIfAppAllStart fail.\n");
        return ret;
    }
    IAM_LOG(LOG_DEBUG, "Start %zu App success.\n", CountAutoBootApps());
    return 0;
}

int AppGraph::CheckPriorityStartupResult(const std::set<std::string> &priority, std::set<std::string> &started) {
    if (priority.empty()) {
        return 0;
    }
    // The process manager starts the priority group by itself; warden only waits.
    int ret = WaitResponse(priority, RUNNING, -1);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Wait start priority app response failed!");
        return ret;
    }
    started.clear();
    CollectStartedApps(priority, started);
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
        bool good = app.IsOnUntilSucceed() ? app.IsUntilSucceedFinished() : app.runState == RUNNING;
        if (!good) {
            IAM_LOG(LOG_ERR, "Resmgr %s start failed, state=%s.", entry.first.c_str(), AppRunStateName(app.runState));
            return -1;
        }
    }
    return 0;
}

// ---- a resource manager started, and its ready message ------------------------

void AppGraph::OnResMgrStarted(const IAMAppInfo &info, std::string &context, SourceProcess source) {
    uint32_t nodeType = 0;
    uint32_t configuredGid = 0;
    {
        std::lock_guard<std::mutex> lock(runStateMutex());
        auto it = apps.find(info.name);
        if (it == apps.end()) {
            return;  // the table never shrinks; only a direct call can get here
        }
        it->second.runState = WAIT_RUNNING_SIGNAL;
        nodeType = it->second.node_type;
        configuredGid = it->second.gid;
    }
    IAM_LOG(LOG_DEBUG, "%s start app %s success, now wait signal.\n", kProcMgrName, info.name.c_str());
    context = PermissionManager::GetInstance()->GetProcContext(info, UNDEFINED_CONTEXT, source);
    (void)CreateVfsChannel(info, source, context, UNDEFINED_CONTEXT);
    RegisterSensorNode(info.name, nodeType);
    int ret = RegisterCheckHeartBeat(info.name.c_str(), Length(info.name), info.gid, ReportHeartBeatEvent);
    if (ret != 0) {
        IAM_LOG(LOG_WARNING, "Warden register check %s heartbeat, ret=%d.", info.name.c_str(), ret);
    }
    // The channel's group is the configured one: only that group may declare
    // the resource manager ready.
    OpenBaseServiceChannel(info.name, info.pid, configuredGid);
}

void AppGraph::OpenBaseServiceChannel(const std::string &name, uint32_t pid, uint32_t gid) {
    (void)pid;
    int ret = CreateBaseServiceChannel(name, gid, CallBackForResourceMgr);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "app %s CreateBaseServiceChannel fail ret=%d.\n", name.c_str(), ret);
    }
}

void CallBackForResourceMgr(const std::string &name) {
    if (name.empty()) {
        IAM_LOG(LOG_ERR, "CallBackForResourceMgr input targetProcName=NULL.\n");
        return;
    }
    IAM_LOG(LOG_DEBUG, "Get app %s's ready msg.\n", name.c_str());
    AppGraph *graph = appGraphInstance.load();
    if (graph == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(runStateMutex());
    auto it = graph->apps.find(name);
    if (it == graph->apps.end()) {
        IAM_LOG(LOG_INFO, "Get a nonexistant ResMgr name %s.\n", name.c_str());
        return;
    }
    AppRunningInfo &app = it->second;
    if (app.runState == RUNNING) {
        return;
    }
    if (app.runState == WAIT_RUNNING_SIGNAL) {
        app.runState = RUNNING;
        IAM_LOG(LOG_INFO, "ServiceHandler set msg app %s RUNNING.\n", name.c_str());
    } else {
        IAM_LOG(LOG_ERR, "In CallBackForResourceMgr, app %s state=%s.\n", name.c_str(), AppRunStateName(app.runState));
        app.runState = FAIL;
    }
    runStateCond().notify_all();
}

// ---- state reports ----------------------------------------------------------

void AppGraph::ProcChangeCallBack(const std::vector<IAMAppInfo> &list, SourceProcess source) {
    for (const auto &info : list) {
        int ret = CheckInputName(info.name.c_str(), info.name.size(), kAppNameLimit);
        if (ret != 0) {
            IAM_LOG(LOG_WARNING, "Get an invalid appName %s, ret=%d.\n", info.name.c_str(), ret);
            continue;
        }
        if (info.name == kEmName) {
            IAM_LOG(LOG_INFO, "Get %s from %s, state=%s.\n", kEmName, kProcMgrName, AppProcStateName(info.state));
            HandleEmStateInfo(info, source);
        } else if (HasApp(info.name)) {
            IAM_LOG(LOG_INFO, "Get a resmgr name=%s from %s, state=%s.\n", info.name.c_str(), kProcMgrName,
                    AppProcStateName(info.state));
            HandleResMgrStateInfo(info, source);
        } else {
            IAM_LOG(LOG_INFO, "Get an app name=%s from %s/%s, state=%s.\n", info.name.c_str(), kEmName, kProcMgrName,
                    AppProcStateName(info.state));
            HandleProcStateInfo(info, source, UNDEFINED_CONTEXT);
        }
    }
}

void AppGraph::RemoteProcChangeCallBack(const std::vector<IAMSyncProcInfo> &procs) const {
    for (const auto &proc : procs) {
        // The peer speaks for its own domain's processes only.
        if (!PeerMayReportProc(proc.name, proc.pid)) {
            continue;
        }
        IAMAppInfo info{proc.name, proc.pid, proc.gid, proc.state, NORMAL_REASON};
        HandleProcStateInfo(info, REMOTE_WARDEN, proc.info);
    }
}

void AppGraph::HandleEmStateInfo(const IAMAppInfo &info, SourceProcess source) {
    IAM_LOG(LOG_NOTICE, "Warden receive execution-manager info=%s, pid=%u, gid=%u, state=%s, reason=%s.\n",
            info.name.c_str(), info.pid, info.gid, AppProcStateName(info.state), AppExitReasonName(info.reason));
    PMHandler &link = PMHandler::GetInstance();
    switch (info.state) {
        case RUNNING_NORMAL_START:
        case RUNNING_NORMAL_RESTART:
            // A second open of a live pipe would be refused or leak its descriptor.
            if (link.EmFd() < 0) {
                link.OpenPipe(kEmName, info.gid);
            }
            (void)CreateVfsChannel(info, source, UNCONFINED_CONTEXT, UNDEFINED_CONTEXT);
            break;
        case TERMINATED_NORMAL_EXIT:
        case TERMINATED_ABNORMAL_EXIT:
            link.DisconnectEM();
            CleanAppResource(info.name, info.pid);
            link.OpenPipe(kEmName, info.gid);
            break;
        default:
            IAM_LOG(LOG_INFO, "Get no treatment state=%s.\n", AppProcStateName(info.state));
            break;
    }
}

void AppGraph::HandleResMgrStateInfo(const IAMAppInfo &info, SourceProcess source) {
    IAM_LOG(LOG_NOTICE, "Warden receive process info=%s, pid=%u, gid=%u, state=%s, reason=%s.\n", info.name.c_str(),
            info.pid, info.gid, AppProcStateName(info.state), AppExitReasonName(info.reason));
    std::string context = UNCONFINED_CONTEXT;
    switch (info.state) {
        case RUNNING_NORMAL_START:
            OnResMgrStarted(info, context, source);
            break;
        case RUNNING_NORMAL_RESTART:
            IAM_LOG(LOG_DEBUG, "%s restart app %s success, now wait signal.\n", kProcMgrName, info.name.c_str());
            break;
        case RUNNING_ABNORMAL_TERM_TIMEOUT:
            IAM_LOG(LOG_ERR, "%s term app %s fail, signal=RUNNING_ABNORMAL_TERM_TIMEOUT.\n", kProcMgrName,
                    info.name.c_str());
            break;
        case TERMINATED_NORMAL_EXIT:
            OnResMgrTerminated(info);
            break;
        case TERMINATED_ABNORMAL_EXIT:
            OnResMgrAbnormalExit(info);
            break;
        default:
            IAM_LOG(LOG_INFO, "app %s restart state %u.\n", info.name.c_str(), info.state);
            break;
    }
    ReportLocalProcChange(info, context);
}

void AppGraph::HandleProcStateInfo(const IAMAppInfo &info, SourceProcess source,
                                   const std::string &contextHint) const {
    IAM_LOG(LOG_NOTICE, "Warden receive process info=%s, pid=%u, gid=%u, state=%s, reason=%s.\n", info.name.c_str(),
            info.pid, info.gid, AppProcStateName(info.state), AppExitReasonName(info.reason));
    std::string context = UNDEFINED_CONTEXT;
    switch (info.state) {
        case RUNNING_NORMAL_RESTART:
            (void)UnregisterResourceStatus(info.name);
            CleanAppOnRestart(info.name);
            [[fallthrough]];
        case RUNNING_NORMAL_START:
            context = PermissionManager::GetInstance()->GetProcContext(info, contextHint, source);
            (void)CreateVfsChannel(info, source, context, contextHint);
            break;
        case TERMINATED_NORMAL_EXIT:
        case TERMINATED_ABNORMAL_EXIT:
            (void)UnregisterResourceStatus(info.name);
            CleanAppResource(info.name, info.pid);
            break;
        default:
            IAM_LOG(LOG_INFO, "Get no treatment state=%s.\n", AppProcStateName(info.state));
            break;
    }
    // What came from the peer is never sent back to it.
    if (source != REMOTE_WARDEN) {
        ReportLocalProcChange(info, context);
    }
}

void AppGraph::OnResMgrTerminated(const IAMAppInfo &info) {
    {
        std::lock_guard<std::mutex> lock(runStateMutex());
        auto it = apps.find(info.name);
        if (it != apps.end()) {
            it->second.runState = TERM;
        }
    }
    IAM_LOG(LOG_DEBUG, "%s term app %s success, and needn't wait app signal.\n", kProcMgrName, info.name.c_str());
    int ret = UnregisterCheckHeartBeat(info.name.c_str(), Length(info.name));
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Warden unregister check %s heart beat failed, ret=%d.", info.name.c_str(), ret);
    }
    ret = hooks_.unregisterResourceStatus ? hooks_.unregisterResourceStatus(info.name, true) : 0;
    if (ret < 0) {
        IAM_LOG(LOG_ERR, "App %s unregiste res status change failed, ret=%d.", info.name.c_str(), ret);  // sic
    }
    CleanResMgrResource(info.name, info.pid);
    std::lock_guard<std::mutex> lock(runStateMutex());
    runStateCond().notify_all();
}

void AppGraph::OnResMgrAbnormalExit(const IAMAppInfo &info) {
    int ret = ReportHeartBeatLost(info.name.c_str(), Length(info.name));
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Warden report %s heartbeat lost failed, ret=%d.", info.name.c_str(), ret);
    }
    ret = UnregisterCheckHeartBeat(info.name.c_str(), Length(info.name));
    if (ret != 0) {
        IAM_LOG(LOG_WARNING, "Warden unregister check %s heart beat failed, ret=%d.", info.name.c_str(), ret);
    }
    {
        std::lock_guard<std::mutex> lock(runStateMutex());
        auto it = apps.find(info.name);
        if (it != apps.end()) {
            it->second.exitReason = static_cast<AppExitReason>(info.reason);
        }
    }
    (void)UnregisterResourceStatus(info.name);
    RestartResMgr(info, info.pid);
}

void AppGraph::RestartResMgr(const IAMAppInfo &info, uint32_t pid) {
    CleanResMgrResource(info.name, pid);
    bool restart = false;
    {
        std::lock_guard<std::mutex> lock(runStateMutex());
        auto it = apps.find(info.name);
        if (it == apps.end()) {
            return;
        }
        AppRunningInfo &app = it->second;
        if (app.stopRequested) {
            // An exit after a stop was asked for is the stop itself.
            app.runState = TERM;
            (void)app.NeedRestart();  // logs that a stopped application is not restarted
        } else {
            restart = app.NeedRestart();
            if (!restart) {
                app.runState = FAIL;
            }
        }
        if (!restart) {
            runStateCond().notify_all();
        }
    }
    if (restart) {
        int ret = SendStartRequest({info.name});
        if (ret != 0) {
            IAM_LOG(LOG_ERR, "Send start %s request to PM failed, ret=%d.\n", info.name.c_str(), ret);
        }
    }
}

int AppGraph::UnregisterResourceStatus(const std::string &name) const {
    int ret = hooks_.unregisterResourceStatus ? hooks_.unregisterResourceStatus(name, true) : 0;
    if (ret < 0) {
        IAM_LOG(LOG_ERR, "App %s unregister res status change failed, ret=%d.", name.c_str(), ret);
    }
    return ret;
}

void AppGraph::ReportLocalProcChange(const IAMAppInfo &info, const std::string &context) const {
    if (hooks_.reportLocalProcChange) {
        hooks_.reportLocalProcChange(info, context);
    }
}

// ---- clean-up ---------------------------------------------------------------

void AppGraph::CleanAppShmFiles(const std::string &name) {
    int ret = RemoveEntriesContaining(WardenFsPath(kIamShmDir), "_" + name + "_", nullptr,
                                      [](const std::string &file, int unlinkRet, int err) {
                                          IAM_LOG(LOG_ERR, "System shm: delete %s, ret=%d, errno=%d.\n", file.c_str(),
                                                  unlinkRet, err);
                                      });
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Iam shm-file path doesn't exist.\n");
    }
}

void AppGraph::CleanAppOnRestart(const std::string &name) {
    CleanAppShmFiles(name);
    int ret = CloseVfsChannelOnRestart(name);
    if (ret != 0) {
        IAM_LOG(LOG_INFO, "remove App/ResMgr's vfs pipe ret=%d, maybe reconnect will be.\n", ret);
    }
}

void AppGraph::CleanAppResource(const std::string &name, uint32_t pid) {
    CleanAppShmFiles(name);
    int ret = RemoveVfsChannel(name, pid);
    if (ret != 0) {
        IAM_LOG(LOG_INFO, "remove App/ResMgr's vfs pipe ret=%d, maybe reconnect will be.\n", ret);
    }
}

void AppGraph::CleanResMgrResource(const std::string &name, uint32_t pid) {
    CleanAppResource(name, pid);
    int ret = RemoveBaseServiceChannel(name);
    if (ret != 0) {
        IAM_LOG(LOG_INFO, "remove ResMgr's base service pipe ret=%d, maybe reconnect will be.\n", ret);
    }
}

}  // namespace VuIam
