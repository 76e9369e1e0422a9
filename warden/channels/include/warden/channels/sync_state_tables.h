// What the peer synchroniser knows: the local processes and resources with
// the changes not yet sent to the peer instance, and the peer's processes and
// resources. No I/O here; the link (SyncProcMgr) drains the queues and feeds
// in what the peer says.
//
// Queued changes are coalesced without losing one: only a start the peer
// never saw is cancelled by the same process's end; a name carries at most
// one record per message (a newer pid waits for the next push); a resource
// that becomes ready while its failure is being sent is queued again.
//
// Locks: procMutex guards the process tables, resMutex the resource sets;
// they are never held together, and nothing outside is called under either:
// the remote-process callback and the resource center hear of changes through
// an outbox (outbox.h) recorded under the table lock and delivered after it
// is released; the resource center only queues the statuses then.
#ifndef WARDEN_CHANNELS_SYNC_STATE_TABLES_H
#define WARDEN_CHANNELS_SYNC_STATE_TABLES_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "warden/base/app_info.h"
#include "warden/base/sync_proc_info.h"
#include "warden/channels/outbox.h"
#include "warden/channels/sync_messages.h"

namespace VuIam {

class SyncStateTables {
  public:
    struct Calls {
        std::function<void(const std::string &res)> resourceReady;
        std::function<void(const std::string &res)> resourceFail;
        std::function<void()> wake;  // a change is queued for the peer
    };

    explicit SyncStateTables(Calls calls);
    SyncStateTables(const SyncStateTables &) = delete;
    SyncStateTables &operator=(const SyncStateTables &) = delete;

    // Local changes are recorded only once synchronisation is switched on.
    void Enable() { enabled_.store(true); }
    bool Enabled() const { return enabled_.load(); }

    // Reports of the application table and the router table.
    void ReportLocalProcChange(const IAMAppInfo &app, const std::string &context);
    void ReportLocalResStatus(const SyncResStatus &res);
    bool IsRemoteResource(const std::string &name);

    // Push side. Drain takes at most one record per name; false when nothing
    // is queued.
    bool DrainPendingProcs(std::vector<IAMSyncProcInfo> &out);
    bool HasPendingProcs();
    void ClearTerminatedProcs();
    // Ready names, then failures; the failures stay queued (in flight) until
    // FinishResPush. False when nothing is queued.
    bool CollectPendingResStatus(std::vector<SyncResStatus> &out);
    void FinishResPush(bool sent);
    // After a reconnect: the whole local state again (ends too when the last
    // send failed).
    void RequeueLocalProcInfo(bool lastSendOk);
    void RequeueLocalResStatus();

    // Peer side. The remote-process callback hears what the table took: the
    // end of the held process (nothing for the end of another pid of its
    // name), the end of a held process before a start under another pid,
    // nothing for a restart of a process not held.
    void ApplyRemoteProcInfo(const std::vector<IAMSyncProcInfo> &procs);
    void ApplyRemoteResStatus(const std::vector<SyncResStatus> &res);
    // The link is gone: every peer process is reported with state 4, every
    // peer resource as failed.
    void ReportRemoteProcsLost();
    // The pid the peer announced as its "warden"; 0 while none is known.
    uint32_t RemoteWardenPid();

    // Reports that arrive before a callback is set are kept and replayed to it.
    void SetRemoteProcCallback(RemoteProcChangeCallback callback);

  private:
    void QueueProc(const IAMSyncProcInfo &record);
    // Recorded under a table lock (keeps the order of the changes).
    void PostRemoteProcs(std::vector<IAMSyncProcInfo> procs);
    void PostResource(const std::string &name, bool ready);
    void HearRemoteProcs(const std::vector<IAMSyncProcInfo> *procs);
    void Deliver();
    void Wake();

    Calls calls_;
    std::atomic<bool> enabled_{false};

    std::mutex procMutex;
    std::unordered_map<std::string, IAMSyncProcInfo> localProcs;
    // Per name, the records still to send, oldest first.
    std::unordered_map<std::string, std::deque<IAMSyncProcInfo>> pendingProcs;
    std::unordered_map<std::string, IAMSyncProcInfo> terminatedProcs;
    std::unordered_map<std::string, IAMSyncProcInfo> remoteProcs;

    std::mutex resMutex;
    std::set<std::string> localReadyRes;
    std::set<std::string> pendingReadyRes;
    std::set<std::string> pendingFailRes;
    std::set<std::string> inFlightFailRes;
    std::set<std::string> remoteRes;

    Outbox outbox_{"SyncProcMgr"};
    std::mutex callbackMutex_;  // leaf: guards the two below
    std::deque<std::vector<IAMSyncProcInfo>> unheardProcs_;  // before a callback is set
    RemoteProcChangeCallback remoteProcCallback_;
};

}  // namespace VuIam

#endif
