// The application table's reaction to state reports (from the process and
// execution managers and from the peer), to the ready message of a resource
// manager, and the clean-up after a process.
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "app_graph_shared.h"
#include "nodestructor/no_destructor.h"
#include "pulsecheck.h"
#include "warden/access/permission_manager.h"
#include "warden/base/dir_clean.h"
#include "warden/base/fs_root.h"
#include "warden/base/iam_check.h"
#include "warden/base/iam_log.h"
#include "warden/base/test_seam.h"
#include "warden/channels/BaseServiceComm.h"
#include "warden/channels/VfsComm.h"
#include "warden/core/AppGraph.h"
#include "warden/core/AppGraphTestHooks.h"
#include "warden/core/PMHandler.h"
#include "warden/core/ReportHeartBeatEventDC.h"
#include "warden/core/name_order.h"

namespace VuIam {
namespace {

// The length limit handed to CheckInputName for each reported name.
constexpr unsigned long kAppNameLimit = 100;

using NamePidHook = std::function<void(const std::string &, uint32_t)>;

// The seams of AppGraphTestHooks.h that name an application and a pid.
struct NamePidSeams {
    // Run when a ready message arrives, before the table's lock is taken.
    TestSeam<NamePidHook> ready;
    // Run before a report enters its application's order, so a test can hold one report back while
    // another goes ahead.
    TestSeam<NamePidHook> beforeUnit;
    // Run once a report has been judged and the lock released, but before its steps are carried
    // out.
    TestSeam<NamePidHook> decided;
    // Run between finding that an ending process is the last of its name and removing what belongs
    // to the name.
    TestSeam<NamePidHook> lastOfName;
};

// Never destroyed, since reports and ready messages may still reach the seams on other threads
// during exit.
NamePidSeams &Seams() {
    static NoDestructor<NamePidSeams> seams;
    return *seams;
}

// warden's own channel endpoint and heartbeat go by this name; no pipe
// speaks for warden's process.
const char *const kOwnName = "warden";

}  // namespace

void SetReadyHookForTest(std::function<void(const std::string &name, uint32_t pid)> hook) {
    Seams().ready.Set(std::move(hook));
}

void SetReportHooksForTest(ReportHooks hooks) {
    Seams().beforeUnit.Set(std::move(hooks.beforeUnit));
    Seams().decided.Set(std::move(hooks.decided));
}

namespace appgraph {

void RunReportBeforeUnitHook(const std::string &name, uint32_t pid) {
    RunTestSeam(Seams().beforeUnit, name, pid);
}

// The seams are private to this source, so AppGraph::TakeReport, which lives in another one,
// reaches them through this function.
void RunReportTakenHook(const std::string &name, uint32_t pid) {
    RunTestSeam(Seams().decided, name, pid);
}

}  // namespace appgraph

using appgraph::kEmName;
using appgraph::Length;
using appgraph::kProcMgrName;
using appgraph::runStateCond;
using appgraph::runStateMutex;

// ---- a resource manager started, and its ready message ------------------------

bool AppGraph::OnResMgrStarted(const IAMAppInfo &info, std::string &context, SourceProcess source) {
    // The caller comes here for the two start states alone, so whatever is not a normal start is a
    // restart.
    const AppEvent event = info.state == RUNNING_NORMAL_START ? AppEvent::STARTED : AppEvent::RESTARTED;
    TakenReport taken = TakeReport(info, event, source);
    if (!LogStartReport(info, source, taken)) {
        return false;
    }
    // Zero means that no earlier process has to be closed. The replaced one is ended before the
    // new one is opened: the heartbeat check, the status registrations and the base service
    // channel go by name, so ending it later would take away those of the new process.
    if (taken.step.closeChannelsOf != 0) {
        EndProcessSteps(info.name, taken.step.closeChannelsOf, ProcessEnd::REPLACED);
    }
    IAM_LOG(LOG_DEBUG, "%s %s app %s success, now wait signal.\n", kProcMgrName,
            event == AppEvent::STARTED ? "start" : "restart", info.name.c_str());
    // Without this step context keeps the value the caller gave it, and that value goes to the
    // peer.
    if (taken.step.openChannels) {
        OpenResMgrProcess(info, source, taken.nodeType, taken.gid, context);
    }
    // Comes last, after the process has its channels: the application was asked to stop before
    // this process was reported, so the request is repeated for it.
    if (taken.step.termAgain) {
        AskToEndAgain(info);
    }
    return true;
}

void AppGraph::AskToEndAgain(const IAMAppInfo &info) {
    IAM_LOG(LOG_NOTICE, "App %s's pid=%u came after its term request, ask to end it again.\n", info.name.c_str(),
            info.pid);
    std::vector<StartAppInfo> list;
    if (FillInfoToSend({info.name}, list) == 0) {
        (void)SendTermList(list);
    }
}

// Tells whether the report is to be carried out. NONE and REPLACE go on; a repeated, ended or
// refused report is logged and gives false, so OnResMgrStarted opens nothing and the peer hears
// nothing.
bool AppGraph::LogStartReport(const IAMAppInfo &info, SourceProcess source, const TakenReport &taken) {
    if (!taken.known) {
        return false;  // the table never shrinks; only a direct call can get here
    }
    const char *state = AppProcStateName(info.state);
    const char *from = appgraph::ReporterName(source);
    switch (taken.step.action) {
        case AppAction::NONE:
            return true;
        case AppAction::REPLACE:
            IAM_LOG(LOG_NOTICE, "%s's state=%s report of pid=%u from %s replaces its live pid %u, which ends.\n",
                    info.name.c_str(), state, info.pid, from, taken.before.pid);
            return true;
        case AppAction::DUPLICATE:
            IAM_LOG(LOG_DEBUG, "Ignore %s's repeated state=%s report of its live pid=%u from %s.\n",
                    info.name.c_str(), state, info.pid, from);
            return false;
        case AppAction::ENDED_ALREADY:
            (void)LogIgnoredReport(info, taken);
            return false;
        default:
            // What is left is a start that conflicts with a live process from another report. It
            // goes to the security log with both pids and both reporters, so that the conflict can
            // be traced.
            IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_WARNING,
                          "Refuse %s's state=%s report of pid=%u from %s, its live pid %u was reported by %s.\n",
                          info.name.c_str(), state, info.pid, from, taken.before.pid,
                          appgraph::ReporterName(taken.before.liveSource));
            return false;
    }
}

void AppGraph::OpenResMgrProcess(const IAMAppInfo &info, SourceProcess source, uint32_t nodeType, uint32_t gid,
                                 std::string &context) {
    // Written through the caller's reference, because HandleResMgrStateInfo passes the same
    // context on to the peer after the steps.
    context = PermissionManager::GetInstance()->GetProcContext(info, UNDEFINED_CONTEXT, source);
    (void)CreateVfsChannel(info, source, context, UNDEFINED_CONTEXT);
    RegisterSensorNode(info.name, nodeType);
    // A failed registration is logged and the opening goes on, so the process still gets its base
    // service channel and can report ready.
    int ret = RegisterCheckHeartBeat(info.name.c_str(), Length(info.name), info.gid, ReportHeartBeatEvent);
    if (ret != 0) {
        IAM_LOG(LOG_WARNING, "Warden register check %s heartbeat, ret=%d.", info.name.c_str(), ret);
    }
    // The channel's group is the configured one: only that group may declare
    // the resource manager ready.
    OpenBaseServiceChannel(info.name, info.pid, gid);
}

// Undoes by name what OpenResMgrProcess set up, then closes the channels of pid. It must run
// inside the application's order, or a start in between would lose its new registrations. Each
// step is tried even when an earlier one failed.
void AppGraph::EndProcessSteps(const std::string &name, uint32_t pid, ProcessEnd how) {
    int ret = UnregisterCheckHeartBeat(name.c_str(), Length(name));
    if (ret != 0) {
        IAM_LOG(how == ProcessEnd::CRASHED ? LOG_WARNING : LOG_ERR,
                "Warden unregister check %s heart beat failed, ret=%d.", name.c_str(), ret);
    }
    (void)UnregisterResourceStatus(name, how == ProcessEnd::EXITED ? "unregiste" : "unregister");
    // A replaced process leaves the shared-memory files alone: they are found by name, and the
    // process that replaces it already runs under that name. An exit or a crash has no such
    // successor yet, so CleanResMgrResource removes them too.
    if (how == ProcessEnd::REPLACED) {
        RemoveProcChannel(name, pid);
        RemoveResMgrBaseChannel(name);
    } else {
        CleanResMgrResource(name, pid);
    }
}

// Makes CallBackForResourceMgr the receiver of the ready message on this channel. A failure is
// logged here and not passed on.
void AppGraph::OpenBaseServiceChannel(const std::string &name, uint32_t pid, uint32_t gid) {
    int ret = CreateBaseServiceChannel(name, pid, gid, CallBackForResourceMgr);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "app %s CreateBaseServiceChannel fail ret=%d.\n", name.c_str(), ret);
    }
}

// Runs on the channel's callback and its result is the answer to the ready message: 0 when taken,
// -EINVAL for an empty name, -EAGAIN before the table exists, -ENOENT for an unknown name, -ESTALE
// for a process that is not the awaited one and -EPERM for a state in which ready is not expected.
int CallBackForResourceMgr(const std::string &name, uint32_t pid) {
    if (name.empty()) {
        IAM_LOG(LOG_ERR, "CallBackForResourceMgr input targetProcName=NULL.\n");
        return -EINVAL;
    }
    IAM_LOG(LOG_DEBUG, "Get app %s's ready msg.\n", name.c_str());
    RunTestSeam(Seams().ready, name, pid);
    // Judged under the table's lock alone, never in the application's order:
    // the unit that closes this channel waits for this callback.
    AppGraph *graph = appgraph::appGraphInstance().load();
    if (graph == nullptr) {
        return -EAGAIN;
    }
    std::lock_guard<std::mutex> lock(runStateMutex());
    auto it = graph->apps.find(name);
    if (it == graph->apps.end()) {
        IAM_LOG(LOG_INFO, "Get a nonexistant ResMgr name %s.\n", name.c_str());
        return -ENOENT;
    }
    AppRunningInfo &app = it->second;
    // Both values are for the log lines below and must be read before the transition is stored. A
    // live pid of 0 there means that no process is running.
    const AppRunState before = app.runState;
    const uint32_t livePid = app.processAlive ? app.pid : 0;
    AppTransition step = NextAppState(app, AppEvent::READY, pid);
    static_cast<AppState &>(app) = step.next;
    switch (step.action) {
        case AppAction::NONE:
            return 0;
        case AppAction::WAKE:
            IAM_LOG(LOG_INFO, "ServiceHandler set msg app %s RUNNING.\n", name.c_str());
            // Notified directly because the mutex is held here; WakeWaiters would lock it a second
            // time and block for ever.
            runStateCond().notify_all();
            return 0;
        case AppAction::LATE_READY:
            // Nothing waits for it: a stop waits for the end.
            IAM_LOG(LOG_INFO, "App %s is ready while it is being stopped.\n", name.c_str());
            return 0;
        case AppAction::READY_IGNORED:
            // Not the live process's, or the restarted one is due: nobody's
            // failure, and the resource manager asks again.
            IAM_LOG(LOG_INFO, "Ignore %s's ready of pid=%u, state=%s, live pid=%u.\n", name.c_str(), pid,
                    AppRunStateName(before), livePid);
            return -ESTALE;
        // Waiters are woken here as well, so that they look at the entry's new state instead of
        // sleeping until their timeout.
        default:
            IAM_LOG(LOG_ERR, "In CallBackForResourceMgr, app %s state=%s.\n", name.c_str(), AppRunStateName(before));
            runStateCond().notify_all();
            return -EPERM;
    }
}

// ---- state reports ----------------------------------------------------------

void AppGraph::ProcChangeCallBack(const std::vector<IAMAppInfo> &list, SourceProcess source) {
    // Entries are handled one after the other in the order of the list, and a refused entry does
    // not stop those after it.
    for (const auto &info : list) {
        // Checked before anything else, as the name later selects the channels and shared-memory
        // files to be removed.
        int ret = CheckInputName(info.name.c_str(), info.name.size(), kAppNameLimit);
        if (ret != 0) {
            IAM_LOG(LOG_WARNING, "Get an invalid appName %s, ret=%d.\n", info.name.c_str(), ret);
            continue;
        }
        // Refused before the sorting below, so no report can open or close channels under warden's
        // own name.
        if (info.name == kOwnName) {
            IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_WARNING,
                          "Refuse %s's state=%s report of pid=%u from %s, the name is warden's own.\n",
                          info.name.c_str(), AppProcStateName(info.state), info.pid, appgraph::ReporterName(source));
            continue;
        }
        // Tested ahead of the table, so the execution manager takes its own path even if an
        // application is configured under that name. Table names come next, and whatever remains
        // is handled as an outside process.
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
            // A local report carries no security context, so the hint is the undefined one; a
            // peer's record brings its own.
            HandleProcStateInfo(info, source, UNDEFINED_CONTEXT);
        }
    }
}

void AppGraph::RemoteProcChangeCallBack(const std::vector<IAMSyncProcInfo> &procs) const {
    for (const auto &proc : procs) {
        // The peer speaks for its own domain's processes only. An application
        // of this table is this domain's even while it is not running: a peer
        // record under its name would otherwise take the name before it starts.
        bool configuredHere = false;
        {
            // Held for the lookup alone. HandleProcStateInfo below enters a name's order, which
            // may wait for another unit, and that must not happen with the table locked.
            std::lock_guard<std::mutex> lock(runStateMutex());
            configuredHere = apps.count(proc.name) != 0;
        }
        if (!PeerMayReportProc(proc.name, proc.pid, configuredHere)) {
            // A channel the peer got under the name before the local process
            // came goes now: the synchroniser's word on it would be refused too.
            (void)ClosePeerVfsChannels(proc.name);
            continue;
        }
        // A peer record has no exit reason, so the normal one is filled in.
        IAMAppInfo info{proc.name, proc.pid, proc.gid, proc.state, NORMAL_REASON};
        // The source REMOTE_WARDEN keeps the report from being echoed to the peer, and proc.info
        // serves as the context hint.
        HandleProcStateInfo(info, REMOTE_WARDEN, proc.info);
    }
}

// Keeps the pipe and the channel of the execution manager in step with its process. It uses
// neither the table nor an application's order, and nothing about it is passed on to the peer
// here.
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
            // The old pipe is dropped before a new one is opened, since OpenPipe must not meet a
            // live one. The pipe is reopened at once, without waiting for the next start report;
            // that report then finds EmFd set and opens no second one.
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
    // The context told to the peer for reports that open no channel, such as an exit;
    // OpenResMgrProcess overwrites it.
    std::string context = UNCONFINED_CONTEXT;
    // Stays true for the states that cannot be rejected below, so those are always passed on to
    // the peer.
    bool taken = true;
    // Run outside the unit, so a hook that blocks here does not hold up other reports of the
    // application.
    appgraph::RunReportBeforeUnitHook(info.name, info.pid);
    // Unit: the report, its steps and its word to the peer. The next report
    // of the application, from either pipe, waits for them.
    AppOrder::Unit unit = order_.Enter({info.name});
    switch (info.state) {
        case RUNNING_NORMAL_START:
        case RUNNING_NORMAL_RESTART:
            taken = OnResMgrStarted(info, context, source);
            break;
        // The process is still there, so nothing is closed; the event just records in the entry
        // that the stop ran out of time.
        case RUNNING_ABNORMAL_TERM_TIMEOUT:
            (void)TakeReport(info, AppEvent::TERM_TIMED_OUT, source);
            IAM_LOG(LOG_ERR, "%s term app %s fail, signal=RUNNING_ABNORMAL_TERM_TIMEOUT.\n", kProcMgrName,
                    info.name.c_str());
            break;
        case TERMINATED_NORMAL_EXIT:
            taken = OnResMgrTerminated(info);
            break;
        case TERMINATED_ABNORMAL_EXIT:
            taken = OnResMgrAbnormalExit(info);
            break;
        default:
            IAM_LOG(LOG_INFO, "app %s restart state %u.\n", info.name.c_str(), info.state);
            break;
    }
    // A report that changed nothing is not the peer's business either.
    if (taken) {
        // Called while the unit is still held, so the peer hears of an application's changes in
        // the order in which they were decided.
        ReportLocalProcChange(info, context);
    }
}

namespace {

// The order of the reports about processes outside the table.
NameOrder &OutsideOrder() {
    // One order for all outside names, never destroyed because units may still be held on other
    // threads at exit.
    static NoDestructor<NameOrder> order;
    return *order;
}

}  // namespace

void SetLastOfNameHookForTest(std::function<void(const std::string &name, uint32_t pid)> hook) {
    Seams().lastOfName.Set(std::move(hook));
}

// Handles a process that is not in the table, so there is no state machine and no restart: a start
// opens a channel and an end removes it. Reports from both pipes and from the peer meet here and
// are put in sequence by name.
void AppGraph::HandleProcStateInfo(const IAMAppInfo &info, SourceProcess source,
                                   const std::string &contextHint) const {
    IAM_LOG(LOG_NOTICE, "Warden receive process info=%s, pid=%u, gid=%u, state=%s, reason=%s.\n", info.name.c_str(),
            info.pid, info.gid, AppProcStateName(info.state), AppExitReasonName(info.reason));
    std::string context = UNDEFINED_CONTEXT;
    // The report, its steps and its word to the peer are one unit: a report
    // of another process of the name, from either pipe or the peer, waits.
    NameOrder::Unit unit = OutsideOrder().Enter(info.name);
    switch (info.state) {
        // A restart first clears what the earlier process left under the name, then goes on as a
        // start. The clearing has to come first, as it works by name and would otherwise remove
        // the new channel.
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
            // Status registrations and shared-memory files go by the name
            // alone, so they may be another live process's of the name: they
            // go with the last one.
            if (!OtherProcHoldsVfsChannel(info.name, info.pid)) {
                RunTestSeam(Seams().lastOfName, info.name, info.pid);
                (void)UnregisterResourceStatus(info.name);
                CleanAppShmFiles(info.name);
            }
            // Goes by name and pid, so it is done for each ending process, last of its name or
            // not.
            RemoveProcChannel(info.name, info.pid);
            break;
        default:
            IAM_LOG(LOG_INFO, "Get no treatment state=%s.\n", AppProcStateName(info.state));
            break;
    }
    // What came from the peer is never sent back to it.
    if (source != REMOTE_WARDEN) {
        // For an end the context is still the undefined one set at the top; for a start it is the
        // one the channel was created with.
        ReportLocalProcChange(info, context);
    }
}

// False means that the report was not about the live process, so nothing was cleaned and the peer
// is not told.
bool AppGraph::OnResMgrTerminated(const IAMAppInfo &info) {
    TakenReport taken = TakeReport(info, AppEvent::EXITED, PROCESS_MANAGER);
    if (!LogIgnoredReport(info, taken)) {
        return false;
    }
    IAM_LOG(LOG_DEBUG, "%s term app %s success, and needn't wait app signal.\n", kProcMgrName, info.name.c_str());
    EndProcessSteps(info.name, info.pid, ProcessEnd::EXITED);
    // Comes after the clean-up, so a waiter woken here goes on when the old channels are already
    // closed and may start the application again.
    WakeWaiters();
    return true;
}

// The restart decision has already been made and stored by TakeReport; what follows just carries
// it out, in an order that clears the old process away before a new one is asked for.
bool AppGraph::OnResMgrAbnormalExit(const IAMAppInfo &info) {
    TakenReport taken = TakeReport(info, AppEvent::CRASHED, PROCESS_MANAGER);
    if (!LogIgnoredReport(info, taken)) {
        return false;
    }
    // Sent before EndProcessSteps takes the name off the heartbeat check. A failure is logged and
    // does not stop the clean-up.
    int ret = ReportHeartBeatLost(info.name.c_str(), Length(info.name));
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Warden report %s heartbeat lost failed, ret=%d.", info.name.c_str(), ret);
    }
    EndProcessSteps(info.name, info.pid, ProcessEnd::CRASHED);
    // Runs last, so that a restarted process does not meet the channels and files of the crashed
    // one. Still inside the unit, so its start report waits until this is done.
    RestartResMgr(info, taken.step.action);
    return true;
}

// Tells whether an end report is to be carried out. Closing channels for an outdated pid would cut
// off the process that is live now: with pid 200 live, a late exit report of pid 100 has to change
// nothing. LogStartReport uses it for its log line alone.
bool AppGraph::LogIgnoredReport(const IAMAppInfo &info, const TakenReport &taken) {
    switch (taken.step.action) {
        case AppAction::IGNORE:
            // A start report with a new pid came in between.
            IAM_LOG(LOG_WARNING, "Ignore %s's state=%s report of pid=%u, its live pid is %u.\n", info.name.c_str(),
                    AppProcStateName(info.state), info.pid, taken.before.pid);
            return false;
        case AppAction::ENDED_ALREADY:
            IAM_LOG(LOG_WARNING, "Ignore %s's state=%s report of pid=%u, whose end was already taken.\n",
                    info.name.c_str(), AppProcStateName(info.state), info.pid);
            return false;
        default:
            return true;
    }
}

int AppGraph::UnregisterResourceStatus(const std::string &name, const char *verb) const {
    // The hook is optional; without one there is nothing to unregister and the result is 0. A
    // negative result is logged and returned, and verb serves the log text alone.
    int ret = hooks_.unregisterResourceStatus ? hooks_.unregisterResourceStatus(name, true) : 0;
    if (ret < 0) {
        IAM_LOG(LOG_ERR, "App %s %s res status change failed, ret=%d.", name.c_str(), verb, ret);
    }
    return ret;
}

// Does nothing when no hook is set, so the table also works without a peer.
void AppGraph::ReportLocalProcChange(const IAMAppInfo &info, const std::string &context) const {
    if (hooks_.reportLocalProcChange) {
        hooks_.reportLocalProcChange(info, context);
    }
}

// ---- clean-up ---------------------------------------------------------------

void AppGraph::CleanAppShmFiles(const std::string &name) {
    // The underscores on both sides make the name match as a whole part of the file name: for cam,
    // a file a_cam_1 is removed while a_camera_1 stays. The callback reports a file that could not
    // be deleted.
    int ret = RemoveEntriesContaining(WardenFsPath(kIamShmDir), "_" + name + "_", nullptr,
                                      [](const std::string &file, int unlinkRet, int err) {
                                          IAM_LOG(LOG_ERR, "System shm: delete %s, ret=%d, errno=%d.\n", file.c_str(),
                                                  unlinkRet, err);
                                      });
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Iam shm-file path doesn't exist.\n");
    }
}

// Takes no pid: on a restart whatever is held under the name is closed, whichever process it
// belonged to.
void AppGraph::CleanAppOnRestart(const std::string &name) {
    CleanAppShmFiles(name);
    int ret = CloseVfsChannelOnRestart(name);
    if (ret != 0) {
        IAM_LOG(LOG_INFO, "remove App/ResMgr's vfs pipe ret=%d, maybe reconnect will be.\n", ret);
    }
}

// The files are found by name and the channel by name and pid. A caller must therefore be sure
// that no other live process of the name still uses the files; HandleProcStateInfo checks this and
// calls the two steps separately.
void AppGraph::CleanAppResource(const std::string &name, uint32_t pid) {
    CleanAppShmFiles(name);
    RemoveProcChannel(name, pid);
}

// A resource manager has a base service channel in addition to what other processes have, so that
// is removed as well. Closing it waits for a running ready callback, which is why that callback
// never enters the application's order.
void AppGraph::CleanResMgrResource(const std::string &name, uint32_t pid) {
    CleanAppResource(name, pid);
    RemoveResMgrBaseChannel(name);
}

void AppGraph::RemoveProcChannel(const std::string &name, uint32_t pid) {
    // A nonzero result is logged as information and not passed on, so the clean-up steps after
    // this one still run.
    int ret = RemoveVfsChannel(name, pid);
    if (ret != 0) {
        IAM_LOG(LOG_INFO, "remove App/ResMgr's vfs pipe ret=%d, maybe reconnect will be.\n", ret);
    }
}

// Goes by name alone, so it must run before the channel of a successor is opened, as
// OnResMgrStarted does.
void AppGraph::RemoveResMgrBaseChannel(const std::string &name) {
    int ret = RemoveBaseServiceChannel(name);
    if (ret != 0) {
        IAM_LOG(LOG_INFO, "remove ResMgr's base service pipe ret=%d, maybe reconnect will be.\n", ret);
    }
}

}  // namespace VuIam
