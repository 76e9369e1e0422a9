// The application table: one entry per configured resource manager. It has
// the process manager start and stop sets of applications and waits until
// they reach the expected run state, boots the auto-boot applications (the
// priority group first), and follows the process-state reports and ready
// messages that move the entries forward, restarting by policy.
//
// Every move of an entry's state goes through its state machine
// (NextAppState, warden/base/app_state.h). One mutex guards the map and every
// run-time field of its entries; it is never held across a call out of the
// table (process-manager link, channels, heartbeat and sensor calls, the
// permission manager, the hooks below). Each application's reports and
// requests are decided and carried out one unit at a time (AppOrder); the
// ready messages are judged under the mutex alone.
#ifndef WARDEN_CORE_APP_GRAPH_H
#define WARDEN_CORE_APP_GRAPH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "warden/base/AppRunningInfo.h"
#include "warden/base/ParaStruct.h"
#include "warden/base/Serialization.h"
#include "warden/base/app_info.h"
#include "warden/base/app_state.h"
#include "warden/base/sync_proc_info.h"
#include "warden/core/app_order.h"

template <typename T>
class NoDestructor;

namespace VuIam {

// What the table calls of modules that sit beside it: the resource center
// and the peer synchroniser. The composition root fills them; an empty
// member does nothing (the switch reads as off, a result as 0).
struct AppGraphHooks {
    // Drops the application's resource-status registrations (all: the
    // logout resource too); 0 or a negative value.
    std::function<int(const std::string &name, bool all)> unregisterResourceStatus;
    // Tells the peer instance about a local process change.
    std::function<void(const IAMAppInfo &app, const std::string &context)> reportLocalProcChange;
    // Whether the kernel command line switches peer synchronisation on.
    std::function<bool()> readCmdlineSyncSwitch;
    // Starts the peer synchroniser; result ignored.
    std::function<int()> startSync;
    // Gives the synchroniser the callback for the peer's process reports.
    std::function<void(RemoteProcChangeCallback callback)> regRemoteProcChangeCallBack;
};

class AppGraph {
  public:
    // The process-wide table; never destroyed, because the IPC library's
    // threads may still report to it while the process exits.
    static AppGraph &GetInstance();

    // Set once by the composition root, before Init.
    void SetHooks(AppGraphHooks hooks);

    // Start-up: the table, then the process-manager link, then the optional
    // peer synchroniser. -1 when the link is not ready or configs is empty.
    int Init(const std::vector<ParaStruct> &configs);
    // Replaces the table with configs; -1 (table unchanged) when empty.
    int LoadResMgrConfig(const std::vector<ParaStruct> &configs);

    // Queries.
    size_t CountAutoBootApps();
    bool GetAllAppNames(std::vector<std::string> &out);
    bool IsAppExitByEio(const std::string &name);
    bool IsAppRunning(const std::string &name);
    bool HasApp(const std::string &name);
    bool IsAppOnUntilSucceed(const std::string &name);
    // A copy of an entry, for inspection; false when the name is unknown.
    bool GetAppInfo(const std::string &name, AppRunningInfo &out);

    // Set operations; timeout in ms, negative waits without limit.
    int StartApps(const std::set<std::string> &names, std::set<std::string> &result, int timeout);
    int StopApps(const std::set<std::string> &names, std::set<std::string> &result, int timeout);
    int RestartApp(const std::set<std::string> &names, std::set<std::string> &result, int timeout);
    // Boot: waits for the priority group, then starts the others.
    int StartAllApps(std::set<std::string> &started);

    // The number of each application's start request (see AppState::startRequest).
    using StartRequests = std::map<std::string, uint32_t>;

    // Steps of the set operations.
    int FillInfoToSend(const std::set<std::string> &names, std::vector<StartAppInfo> &out);
    // The caller is in a unit of names (below); sent: the requests' numbers.
    int SendStartRequest(const std::set<std::string> &names, StartRequests &sent);
    int SendTermRequest(const std::set<std::string> &names);
    // Each sends its request in a unit of its own and waits outside it.
    int SendStartSignal(const std::set<std::string> &names, int timeout);
    int SendStopSignal(const std::set<std::string> &names, int timeout);
    // 0 once the wait is over for every name (WaitResultOf: the expected
    // state, FAIL, an end while RUNNING is expected and no restart's mark
    // is on, or an on-until-succeed application that ran); -ETIMEDOUT after
    // timeout ms of the steady clock.
    int WaitResponse(const std::set<std::string> &pending, AppRunState expected, int timeout);
    void CollectStartedApps(const std::set<std::string> &names, std::set<std::string> &out);
    void CollectStoppedApps(const std::set<std::string> &names, std::set<std::string> &out);
    bool AllStopped(const std::set<std::string> &names);
    int CheckPriorityStartupResult(const std::set<std::string> &priority, std::set<std::string> &started);
    int CheckIfAppAllStart();

    // A managed resource manager was reported started or restarted (state 0
    // or 1): the report applied, a replaced process ended and the process
    // opened as its state machine says. False when the report changed nothing
    // (refused from EM, or the live process's own start again).
    bool OnResMgrStarted(const IAMAppInfo &info, std::string &context, SourceProcess source);
    void OpenBaseServiceChannel(const std::string &name, uint32_t pid, uint32_t gid);

    // State reports: from the process or execution manager, and from the peer.
    void ProcChangeCallBack(const std::vector<IAMAppInfo> &apps, SourceProcess source);
    void RemoteProcChangeCallBack(const std::vector<IAMSyncProcInfo> &procs) const;
    void HandleEmStateInfo(const IAMAppInfo &info, SourceProcess source);
    void HandleResMgrStateInfo(const IAMAppInfo &info, SourceProcess source);
    void HandleProcStateInfo(const IAMAppInfo &info, SourceProcess source, const std::string &contextHint) const;
    // End reports (state 3, 4); false when the report is about another
    // process than the live one, which is logged and changes nothing.
    bool OnResMgrTerminated(const IAMAppInfo &info);
    bool OnResMgrAbnormalExit(const IAMAppInfo &info);
    // After a crash, the policy's verdict carried out: the start request it
    // granted (already marked on the entry), or the waiters woken.
    void RestartResMgr(const IAMAppInfo &info, AppAction verdict);

    // Clean-up after a process.
    static void CleanAppShmFiles(const std::string &name);
    static void CleanAppOnRestart(const std::string &name);
    static void CleanAppResource(const std::string &name, uint32_t pid);
    static void CleanResMgrResource(const std::string &name, uint32_t pid);
    static void RemoveProcChannel(const std::string &name, uint32_t pid);
    static void RemoveResMgrBaseChannel(const std::string &name);

  private:
    // ---- the units of the order ----------------------------------------
    // Each call below is one unit of the order of its applications: it
    // decides and carries the decision out (the process manager's request
    // included) before another report or request of them is judged. With a
    // report of a managed application (HandleResMgrStateInfo) they are the
    // only units; the waits run outside them.
    //
    // Of names, those whose process the process manager has not started
    // (all of them unless onlyWhenNeeded) get a start request; sent: their
    // numbers (empty when none was needed).
    int StartUnit(const std::set<std::string> &names, bool onlyWhenNeeded, StartRequests &sent);
    // The waits of the requests sent ran out: each of them is no longer on
    // its way (a newer one stays).
    void StartWaitOverUnit(const StartRequests &sent);
    // Sensor nodes off, then the term request.
    int TermUnit(const std::set<std::string> &names);
    // The stop's wait is over: what lives on outlived it, and gets its sensor node back.
    void StopOverUnit(const std::set<std::string> &names);
    // A restart begins, or its own wait is over.
    void RestartBeginUnit(const std::set<std::string> &names);
    void RestartOverUnit(const std::set<std::string> &names);

    // Waits (outside any unit) until the applications of sent run.
    int AwaitStart(const StartRequests &sent, int timeout);
    // Asks the process manager to end name again: its process came while a
    // stop awaited it, or after a stop. In the report's unit.
    void AskToEndAgain(const IAMAppInfo &info);

    friend class ::NoDestructor<AppGraph>;
    friend int CallBackForResourceMgr(const std::string &name, uint32_t pid);
    AppGraph() = default;

    // A report applied to an entry in one step under the lock.
    struct TakenReport {
        bool known = false;  // the name is in the table
        AppState before;
        AppTransition step;  // for a crash, with the policy's verdict
        uint32_t nodeType = 0;
        uint32_t gid = 0;  // the configured group
    };
    // How a process's channels go.
    enum class ProcessEnd { EXITED, CRASHED, REPLACED };

    // query on name's entry under the lock; false (logged) for an unknown name.
    bool QueryApp(const std::string &name, const std::function<bool(const AppRunningInfo &)> &query);
    // RestartApp's two stages.
    int StopThenStart(const std::set<std::string> &names, std::set<std::string> &result, int timeout);
    // Builds the entries and publishes them under the lock.
    void FillTable(const std::vector<ParaStruct> &configs);
    // Sends the start request of list (built by FillInfoToSend).
    static int SendStartList(const std::vector<StartAppInfo> &list);
    // Sends the term request of list.
    static int SendTermList(const std::vector<StartAppInfo> &list);
    // The caller holds runStateMutex.
    bool CheckAppsStateLocked(const std::set<std::string> &pending, std::set<std::string> &done,
                              AppRunState expected);
    // Moves the entry of every name of names by event, under one lock; true
    // when any of them asks to wake the waiters (the caller does).
    bool ApplyEventToEach(const std::set<std::string> &names, AppEvent event);
    // The number of each entry's last start request.
    StartRequests StartRequestsOf(const std::set<std::string> &names);
    // Each request of sent is no longer on its way (in a unit of its names).
    void EndStartWaits(const StartRequests &sent);
    // Applies a report (event) to its entry under the lock; a crash's exit
    // reason, the policy's verdict and the start request it grants are taken
    // in the same step. A report
    // that changes nothing (IGNORE, REFUSE, DUPLICATE) leaves the entry.
    TakenReport TakeReport(const IAMAppInfo &info, AppEvent event, SourceProcess source);
    TakenReport TakeReportLocked(const IAMAppInfo &info, AppEvent event, SourceProcess source);
    // Logs what a start or restart report did; false when it changed nothing.
    bool LogStartReport(const IAMAppInfo &info, SourceProcess source, const TakenReport &taken);
    // Logs a report that changes nothing: an end report about another
    // process than the live one, or any report of a process whose end was
    // already taken. False for such a report; true for any other.
    static bool LogIgnoredReport(const IAMAppInfo &info, const TakenReport &taken);
    // The process pid ended or was replaced: its heartbeat check, status
    // registrations and channels go (a replaced process's shared-memory
    // files stay: the new process may use them).
    void EndProcessSteps(const std::string &name, uint32_t pid, ProcessEnd how);
    // The steps after a resource manager's start was taken: its channels,
    // sensor node and heartbeat check; context is what it got.
    void OpenResMgrProcess(const IAMAppInfo &info, SourceProcess source, uint32_t nodeType, uint32_t gid,
                           std::string &context);
    // After a stop: the applications whose process lived on get their sensor
    // node back, so a heartbeat loss still reaches fault management.
    void RestoreSensorNodesOfLiveApps(const std::set<std::string> &names);
    static void WakeWaiters();
    // Drops all of name's status registrations; a failure is logged as "App
    // NAME <verb> res status change failed" (a normal end's line has always
    // read "unregiste").
    int UnregisterResourceStatus(const std::string &name, const char *verb = "unregister") const;
    void ReportLocalProcChange(const IAMAppInfo &info, const std::string &context) const;

    std::unordered_map<std::string, AppRunningInfo> apps;
    AppOrder order_;
    AppGraphHooks hooks_;
};

// Ready callback of the base-service channels: the resource manager name
// declared itself ready on the channel of its process pid. 0 when taken;
// a negative error (answered as a failure) when it is refused or is no
// ready of the live process.
int CallBackForResourceMgr(const std::string &name, uint32_t pid);

}  // namespace VuIam

#endif
