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
// permission manager, the hooks below).
#ifndef WARDEN_CORE_APP_GRAPH_H
#define WARDEN_CORE_APP_GRAPH_H

#include <cstddef>
#include <cstdint>
#include <functional>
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

    // Steps of the set operations.
    int FillInfoToSend(const std::set<std::string> &names, std::vector<StartAppInfo> &out);
    int SendStartRequest(const std::set<std::string> &names);
    int SendTermRequest(const std::set<std::string> &names);
    int SendStartSignal(const std::set<std::string> &names, int timeout);
    int SendStopSignal(const std::set<std::string> &names, int timeout);
    // 0 once the wait is over for every name (WaitResultOf: the expected
    // state, FAIL, an end while RUNNING is expected and no restart's mark
    // is on, or an on-until-succeed application that ran); -ETIMEDOUT after
    // timeout ms of the steady clock.
    int WaitResponse(const std::set<std::string> &pending, AppRunState expected, int timeout);
    void CollectStartedApps(const std::set<std::string> &names, std::set<std::string> &out);
    void CollectStoppedApps(const std::set<std::string> &names, std::set<std::string> &out);
    int CheckPriorityStartupResult(const std::set<std::string> &priority, std::set<std::string> &started);
    int CheckIfAppAllStart();

    // A managed resource manager was reported started; false when the report
    // changed nothing (refused from EM, or the live process's own again).
    bool OnResMgrStarted(const IAMAppInfo &info, std::string &context, SourceProcess source);
    void OpenBaseServiceChannel(const std::string &name, uint32_t pid, uint32_t gid);
    // The same for a restart report: its pid taken, and a process that
    // replaced the live one opened as one that started.
    bool OnResMgrRestarted(const IAMAppInfo &info, std::string &context, SourceProcess source);

    // State reports: from the process or execution manager, and from the peer.
    void ProcChangeCallBack(const std::vector<IAMAppInfo> &apps, SourceProcess source);
    void RemoteProcChangeCallBack(const std::vector<IAMSyncProcInfo> &procs) const;
    void HandleEmStateInfo(const IAMAppInfo &info, SourceProcess source);
    void HandleResMgrStateInfo(const IAMAppInfo &info, SourceProcess source);
    void HandleProcStateInfo(const IAMAppInfo &info, SourceProcess source, const std::string &contextHint) const;
    void OnResMgrTerminated(const IAMAppInfo &info);
    void OnResMgrAbnormalExit(const IAMAppInfo &info);
    void RestartResMgr(const IAMAppInfo &info, uint32_t pid);

    // Clean-up after a process.
    static void CleanAppShmFiles(const std::string &name);
    static void CleanAppOnRestart(const std::string &name);
    static void CleanAppResource(const std::string &name, uint32_t pid);
    static void CleanResMgrResource(const std::string &name, uint32_t pid);
    static void RemoveProcChannel(const std::string &name, uint32_t pid);
    static void RemoveResMgrBaseChannel(const std::string &name);

  private:
    friend class ::NoDestructor<AppGraph>;
    friend void CallBackForResourceMgr(const std::string &name);
    AppGraph() = default;

    // query on name's entry under the lock; false (logged) for an unknown name.
    bool QueryApp(const std::string &name, const std::function<bool(const AppRunningInfo &)> &query);
    // RestartApp's two stages.
    int StopThenStart(const std::set<std::string> &names, std::set<std::string> &result, int timeout);
    // Builds the entries and publishes them under the lock.
    void FillTable(const std::vector<ParaStruct> &configs);
    // The caller holds runStateMutex.
    bool CheckAppsStateLocked(const std::set<std::string> &pending, std::set<std::string> &done,
                              AppRunState expected);
    // Moves name's entry by event under the lock and returns what to do;
    // NONE for an unknown name.
    AppAction ApplyEvent(const std::string &name, AppEvent event, uint32_t pid = 0);
    // The same for every name of names, under one lock; true when any of
    // them asks to wake the waiters (the caller does).
    bool ApplyEventToEach(const std::set<std::string> &names, AppEvent event);
    // Whether the end report is about a process that is not the
    // application's live one; such a report is logged here and must be ignored.
    bool IgnoreReport(const IAMAppInfo &info, AppEvent event);
    // Applies a start or restart report (event) under the lock, then runs
    // taken on the entry there. True when the report was taken; replaced is
    // then the pid of the live process it replaced, which the caller ends, or
    // 0. False when the name is unknown, the report is the live process's
    // own start again, or it came from EM and would replace the live
    // process: those are logged here and change nothing.
    bool TakeStartReport(const IAMAppInfo &info, AppEvent event, SourceProcess source, uint32_t &replaced,
                         const std::function<void(const AppRunningInfo &)> &taken = nullptr);
    // OnResMgrStarted and OnResMgrRestarted: the report (event) applied, a
    // replaced process ended, a started one opened.
    bool TakeResMgrStart(const IAMAppInfo &info, AppEvent event, SourceProcess source, std::string &context);
    // The process manager's report put a new process in place of pid: that
    // one's channels, heartbeat check and status registrations go as after
    // its end (its shared-memory files stay: the new process may use them).
    void EndReplacedProcess(const std::string &name, uint32_t pid);
    // The steps after a resource manager's start was taken: its channels,
    // sensor node and heartbeat check; context is what it got.
    void OpenResMgrProcess(const IAMAppInfo &info, SourceProcess source, uint32_t nodeType, uint32_t gid,
                           std::string &context);
    // After a stop: the applications whose process lived on get their sensor
    // node back, so a heartbeat loss still reaches fault management.
    void RestoreSensorNodesOfLiveApps(const std::set<std::string> &names);
    static void WakeWaiters();
    int UnregisterResourceStatus(const std::string &name) const;
    void ReportLocalProcChange(const IAMAppInfo &info, const std::string &context) const;

    std::unordered_map<std::string, AppRunningInfo> apps;
    AppGraphHooks hooks_;
};

// Ready callback of the base-service channels: the resource manager name
// declared itself ready.
void CallBackForResourceMgr(const std::string &name);

}  // namespace VuIam

#endif
