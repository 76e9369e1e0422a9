// The application table: its entries and lock, the queries, the state
// machine applied to entries, the start and term requests and the waits
// for run states. The boot, the stops and the state reports are in the
// other AppGraph.*.cpp files (see app_graph_shared.h).
#include "warden/core/AppGraph.h"

#include <cerrno>
#include <chrono>

#include "app_graph_shared.h"
#include "nodestructor/no_destructor.h"
#include "warden/base/iam_log.h"
#include "warden/core/PMHandler.h"

namespace VuIam {
namespace appgraph {
namespace {

// Never destroyed, like the table.
struct RunStateSync {
    // Guards the application table. Every read or change of an entry in the table's own methods is
    // made under it, and it is not recursive, so a method that locks it must not be called with it
    // held.
    std::mutex mutex;
    // Waited on with the mutex above by WaitResponse; the predicate is looked at again after each
    // wake.
    std::condition_variable cond;
};

// Built on first use, so it is ready whichever static initialiser or thread asks first.
RunStateSync &Sync() {
    static NoDestructor<RunStateSync> sync;
    return *sync;
}

}  // namespace

std::mutex &runStateMutex() {
    return Sync().mutex;
}

std::condition_variable &runStateCond() {
    return Sync().cond;
}

// Null until a table is stored in it. CallBackForResourceMgr loads it on a channel's callback and
// answers -EAGAIN while it is still null.
std::atomic<AppGraph *> &appGraphInstance() {
    static std::atomic<AppGraph *> instance{nullptr};
    return instance;
}

}  // namespace appgraph

using appgraph::runStateCond;
using appgraph::runStateMutex;

// Built on the first call and never destroyed, so threads still running at process exit can go on
// using the table.
AppGraph &AppGraph::GetInstance() {
    static NoDestructor<AppGraph> instance;
    return *instance;
}

// Takes no lock, and the report handlers read hooks_ without one, so the hooks must be set before
// the first report can arrive.
void AppGraph::SetHooks(AppGraphHooks hooks) {
    hooks_ = std::move(hooks);
}

// ---- the table --------------------------------------------------------------

int AppGraph::LoadResMgrConfig(const std::vector<ParaStruct> &configs) {
    // An empty list is refused before anything is touched, so the table of an earlier load stays
    // in place.
    if (configs.empty()) {
        IAM_LOG(LOG_ERR, "App Info From Config is empty.\n");
        return -1;
    }
    FillTable(configs);
    return 0;
}

// Builds the new table aside and swaps it in at the end, so a reader sees either the whole old
// table or the whole new one, never a part.
void AppGraph::FillTable(const std::vector<ParaStruct> &configs) {
    std::unordered_map<std::string, AppRunningInfo> table;
    for (const auto &config : configs) {
        AppRunningInfo entry(config);
        std::string restart = config.restart;
        entry.SetRestartPolicy(restart);
        entry.SetStartArgs(config.arguments);
        entry.SetPriority(config.startup_priority);
        entry.runState = INIT;
        if (entry.is_auto_boot && entry.isPriority) {
            // The process manager starts it from the loaded configuration,
            // without a request: its start is on its way from the outset.
            static_cast<AppState &>(entry) = NextAppState(entry, AppEvent::BOOT_START_AWAITED).next;
        }
        // The name is the key: when two configurations share a name, the later one in the list
        // replaces the earlier.
        table[config.name] = std::move(entry);
        order_.Add(config.name);
    }
    // Declared after table, so it is released first: the old entries, now in table, are freed
    // without the lock held.
    std::lock_guard<std::mutex> lock(runStateMutex());
    apps.swap(table);
}

// Applies one event to every named entry in a single lock hold; unknown names are skipped. It
// notifies nobody: true means that at least one step asked for a wake, which is left to the
// caller.
bool AppGraph::ApplyEventToEach(const std::set<std::string> &names, AppEvent event) {
    bool wake = false;
    std::lock_guard<std::mutex> lock(runStateMutex());
    for (const auto &name : names) {
        auto it = apps.find(name);
        if (it == apps.end()) {
            continue;
        }
        AppTransition step = NextAppState(it->second, event);
        // Assigns the AppState part alone, so the configuration fields of the entry keep their
        // values.
        static_cast<AppState &>(it->second) = step.next;
        wake = wake || step.action == AppAction::WAKE;
    }
    return wake;
}

// Judges the report first and runs the test hook afterwards, when TakeReportLocked has let go of
// the mutex; a hook may therefore query the table without a deadlock.
AppGraph::TakenReport AppGraph::TakeReport(const IAMAppInfo &info, AppEvent event, SourceProcess source) {
    TakenReport taken = TakeReportLocked(info, event, source);
    appgraph::RunReportTakenHook(info.name, info.pid);
    return taken;
}

// Takes the mutex itself, so it must be called without it. The transition and, for a crash, the
// restart verdict are made in one lock hold, and the caller carries out the steps afterwards from
// the returned copy.
AppGraph::TakenReport AppGraph::TakeReportLocked(const IAMAppInfo &info, AppEvent event, SourceProcess source) {
    TakenReport taken;
    std::lock_guard<std::mutex> lock(runStateMutex());
    auto it = apps.find(info.name);
    if (it == apps.end()) {
        // Here known is still unset, which is how LogStartReport recognises a name that is not in
        // the table.
        return taken;
    }
    AppRunningInfo &app = it->second;
    taken.known = true;
    // Copied before the transition overwrites it: the log lines need the pid and the reporter that
    // were live when the report came.
    taken.before = app;
    taken.nodeType = app.node_type;
    taken.gid = app.gid;
    taken.step = NextAppState(app, event, info.pid, source);
    // A report that changes nothing else may still remember an ended pid.
    static_cast<AppState &>(app) = taken.step.next;
    const AppAction action = taken.step.action;
    // Beyond this point there is just a crash that either ends a requested stop or calls for a
    // restart decision; other reports are complete after one transition.
    if (event != AppEvent::CRASHED || (action != AppAction::STOP_ENDED && action != AppAction::DECIDE_RESTART)) {
        return taken;
    }
    // Kept in the entry for later queries such as IsAppExitByEio.
    app.exitReason = static_cast<AppExitReason>(info.reason);
    if (action == AppAction::STOP_ENDED) {
        (void)app.NeedRestart();  // counted, and logged as a stopped application that is not restarted
    } else {
        // A second transition under the same lock, so no other report can see the entry between
        // the crash and the verdict. Its action replaces DECIDE_RESTART in the result, so
        // OnResMgrAbnormalExit hands the final decision to RestartResMgr.
        AppTransition verdict =
            NextAppState(app, app.NeedRestart() ? AppEvent::RESTART_GRANTED : AppEvent::RESTART_REFUSED);
        static_cast<AppState &>(app) = verdict.next;
        taken.step.action = verdict.action;
        if (verdict.action == AppAction::SEND_START) {
            // The start it grants is on its way from this very step.
            static_cast<AppState &>(app) = NextAppState(app, AppEvent::START_REQUEST).next;
        }
    }
    return taken;
}

// Separate from the state change so that a caller can finish its clean-up before waiters go on. It
// locks the mutex, so code already holding it must notify the condition directly.
void AppGraph::WakeWaiters() {
    std::lock_guard<std::mutex> lock(runStateMutex());
    runStateCond().notify_all();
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

// On an empty table out is left as it was; otherwise its old content is replaced. The names come
// in the hash map's order, which must not be relied on.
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

// Runs query under the table's lock, so query must be short and must not call back into a locking
// method. False means either an unknown name or a query that said no.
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

// Logs nothing on a miss, unlike QueryApp: ProcChangeCallBack uses it to sort reports, where a
// name outside the table is normal.
bool AppGraph::HasApp(const std::string &name) {
    std::lock_guard<std::mutex> lock(runStateMutex());
    return apps.count(name) != 0;
}

bool AppGraph::IsAppOnUntilSucceed(const std::string &name) {
    return QueryApp(name, [](const AppRunningInfo &app) { return app.IsOnUntilSucceed(); });
}

// Hands out a copy, so the caller can read it without the lock, but the entry may have moved on by
// then.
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
            // An is_so entry is sent with an empty name, so its start arguments alone identify it.
            out.push_back(StartAppInfo{it->second.is_so ? std::string() : name, it->second.startArgs});
        }
    }
    // Finds names that were skipped above: of three names with one unknown, out holds two, and 2 <
    // 3 gives -EINVAL. Callers then send nothing rather than a partial list.
    if (out.size() < names.size()) {
        IAM_LOG(LOG_ERR, "Set StartAppInfo error, startAppList.size=%lu bytes, appName.size=%lu bytes.\n",
                static_cast<unsigned long>(out.size()), static_cast<unsigned long>(names.size()));
        return -EINVAL;
    }
    return 0;
}

int AppGraph::SendStartRequest(const std::set<std::string> &names, StartRequests &sent) {
    std::vector<StartAppInfo> list;
    int ret = FillInfoToSend(names, list);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "FillInfoToSend fail, ret=%d.\n", ret);
        return ret;
    }
    (void)ApplyEventToEach(names, AppEvent::START_REQUEST);
    // The event is applied and the request numbers are read before the list goes out, so a start
    // report that arrives at once already meets an entry that expects it.
    sent = StartRequestsOf(names);
    return SendStartList(list);
}

AppGraph::StartRequests AppGraph::StartRequestsOf(const std::set<std::string> &names) {
    StartRequests numbers;
    std::lock_guard<std::mutex> lock(runStateMutex());
    for (const auto &name : names) {
        auto it = apps.find(name);
        if (it != apps.end()) {
            numbers[name] = it->second.startRequest;
        }
    }
    return numbers;
}

int AppGraph::SendStartList(const std::vector<StartAppInfo> &list) {
    if (!PMHandler::GetInstance().StartApp(list)) {
        IAM_LOG(LOG_ERR, "PmHandler.StartApp fail: err=%d.\n", 0);
        return -1;
    }
    return 0;
}

// The caller must hold the mutex. Names are added to done and never taken out, so an application
// that once reached the expected state stays counted over later wakes, and its result is logged
// once.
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
        switch (WaitResultOf(app, app.IsUntilSucceedFinished(), expected)) {
            // A failure also settles the name, so one failed application does not hold up the wait
            // for the others.
            case AppWaitResult::FAILED:
                IAM_LOG(LOG_ERR, "APP %s start/restart/term fail.\n", name.c_str());
                done.insert(name);
                break;
            case AppWaitResult::DONE:
                done.insert(name);
                IAM_LOG(LOG_INFO, "App %s start/restart/term success.\n", name.c_str());
                break;
            case AppWaitResult::PENDING:
                break;
        }
    }
    for (const auto &name : pending) {
        if (done.count(name) == 0) {
            return false;
        }
    }
    return true;
}

// The timeout is in milliseconds; a negative one waits without limit and zero amounts to a check.
// A result of 0 means that every name is settled, not that each succeeded; CollectStartedApps and
// CollectStoppedApps read the actual states.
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
    // When the deadline passes the predicate is evaluated once more, so a state that changed just
    // in time still counts as a response.
    if (runStateCond().wait_until(lock, deadline, allDone)) {
        IAM_LOG(LOG_INFO, "Wait Response end.\n");
        return 0;
    }
    IAM_LOG(LOG_WARNING, "Wait Response timeout.\n");
    return -ETIMEDOUT;
}

// Adds to out without clearing it, so results of several calls can be gathered. An until-succeed
// application that has finished counts as started although it no longer runs.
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
        if (it != apps.end() && IsStopped(it->second)) {
            out.insert(name);
        }
    }
}

}  // namespace VuIam
