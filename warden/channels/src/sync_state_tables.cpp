#include "warden/channels/sync_state_tables.h"

#include <utility>

#include "sync_log.h"
#include "warden/channels/fan_out.h"
#include "warden/base/Serialization.h"

namespace VuIam {
namespace {

bool IsEnd(uint32_t state) {
    return state == TERMINATED_NORMAL_EXIT || state == TERMINATED_ABNORMAL_EXIT;
}

// The end of a held peer process, under the pid its channel was opened for.
IAMSyncProcInfo EndOf(const IAMSyncProcInfo &held, uint32_t state) {
    IAMSyncProcInfo end = held;
    end.state = state;
    end.info.clear();
    return end;
}

}  // namespace

SyncStateTables::SyncStateTables(Calls calls) : calls_(std::move(calls)) {}

void SyncStateTables::Wake() {
    if (calls_.wake) {
        calls_.wake();
    }
}

void SyncStateTables::ReportLocalProcChange(const IAMAppInfo &app, const std::string &context) {
    if (!Enabled()) {
        return;
    }
    IAMSyncProcInfo record{app.name, app.pid, app.gid, app.state, context};
    {
        std::lock_guard<std::mutex> guard(procMutex);
        if (app.state == RUNNING_NORMAL_START) {
            localProcs[app.name] = record;
            QueueProc(record);
        } else if (app.state == RUNNING_NORMAL_RESTART) {
            auto it = localProcs.find(app.name);
            if (it != localProcs.end()) {
                it->second = record;
            }
            QueueProc(record);
        } else if (IsEnd(app.state)) {
            // Another process of the name may have started since: only the
            // end of the one recorded takes the record.
            auto recorded = localProcs.find(app.name);
            if (recorded != localProcs.end() && recorded->second.pid == app.pid) {
                localProcs.erase(recorded);
            }
            QueueProc(record);
            terminatedProcs.emplace(app.name, record);
        } else {
            SYNC_LOG(LOG_INFO, "SyncProcMgr: receive msg type is no treatment from LocalWarden.\n");
        }
    }
    Wake();
}

// Appends record to its name's queue, merged with the newest queued record
// of the same process where the peer loses nothing by it.
void SyncStateTables::QueueProc(const IAMSyncProcInfo &record) {
    std::deque<IAMSyncProcInfo> &queue = pendingProcs[record.name];
    if (!queue.empty() && queue.back().pid == record.pid) {
        IAMSyncProcInfo &last = queue.back();
        if (IsEnd(record.state)) {
            if (last.state == RUNNING_NORMAL_START) {
                // A start the peer never saw, and its end: neither is sent.
                queue.pop_back();
            } else {
                last = record;
            }
        } else if (record.state == RUNNING_NORMAL_START) {
            if (IsEnd(last.state)) {
                queue.push_back(record);
            }
            // else: the queued record already announces this process
        } else if (last.state == RUNNING_NORMAL_START) {
            // A restart of a start not yet sent: the peer must still hear a
            // start, or it ignores the process.
            last.gid = record.gid;
            last.info = record.info;
        } else if (IsEnd(last.state)) {
            queue.push_back(record);
        } else {
            last = record;
        }
    } else {
        queue.push_back(record);
    }
    if (queue.empty()) {
        pendingProcs.erase(record.name);
    }
}

void SyncStateTables::ReportLocalResStatus(const SyncResStatus &res) {
    if (!Enabled()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(resMutex);
        if (res.status == SYNC_RES_READY) {
            localReadyRes.insert(res.name);
            bool failQueued = pendingFailRes.count(res.name) != 0;
            if (failQueued && inFlightFailRes.count(res.name) == 0) {
                pendingFailRes.erase(res.name);  // the peer never heard the failure
            } else {
                pendingReadyRes.insert(res.name);
            }
        } else if (res.status == SYNC_RES_FAIL) {
            localReadyRes.erase(res.name);
            if (pendingReadyRes.erase(res.name) == 0) {
                pendingFailRes.insert(res.name);
            }
        } else {
            SYNC_LOG(LOG_INFO, "SyncProcMgr: receive msg type is no treatment from LocalWarden.\n");
        }
    }
    Wake();
}

bool SyncStateTables::IsRemoteResource(const std::string &name) {
    if (!Enabled()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(resMutex);
    return remoteRes.count(name) != 0;
}

bool SyncStateTables::DrainPendingProcs(std::vector<IAMSyncProcInfo> &out) {
    std::lock_guard<std::mutex> guard(procMutex);
    if (pendingProcs.empty()) {
        return false;
    }
    for (auto it = pendingProcs.begin(); it != pendingProcs.end();) {
        out.push_back(std::move(it->second.front()));
        it->second.pop_front();
        it = it->second.empty() ? pendingProcs.erase(it) : std::next(it);
    }
    return true;
}

bool SyncStateTables::HasPendingProcs() {
    std::lock_guard<std::mutex> guard(procMutex);
    return !pendingProcs.empty();
}

void SyncStateTables::ClearTerminatedProcs() {
    std::lock_guard<std::mutex> guard(procMutex);
    terminatedProcs.clear();
}

bool SyncStateTables::CollectPendingResStatus(std::vector<SyncResStatus> &out) {
    std::lock_guard<std::mutex> guard(resMutex);
    if (pendingReadyRes.empty() && pendingFailRes.empty()) {
        return false;
    }
    for (const auto &name : pendingReadyRes) {
        out.push_back(SyncResStatus{name, SYNC_RES_READY});
        // A ready queued after a failure is the newer word: one per message.
        pendingFailRes.erase(name);
    }
    pendingReadyRes.clear();
    for (const auto &name : pendingFailRes) {
        out.push_back(SyncResStatus{name, SYNC_RES_FAIL});
    }
    inFlightFailRes = pendingFailRes;
    return true;
}

void SyncStateTables::FinishResPush(bool sent) {
    std::lock_guard<std::mutex> guard(resMutex);
    if (sent) {
        for (const auto &name : inFlightFailRes) {
            pendingFailRes.erase(name);
        }
    }
    inFlightFailRes.clear();
}

void SyncStateTables::RequeueLocalProcInfo(bool lastSendOk) {
    {
        std::lock_guard<std::mutex> guard(procMutex);
        pendingProcs.clear();
        for (const auto &entry : localProcs) {
            pendingProcs[entry.first].push_back(entry.second);
        }
        if (!lastSendOk) {
            for (const auto &entry : terminatedProcs) {
                pendingProcs.emplace(entry.first, std::deque<IAMSyncProcInfo>{entry.second});
            }
        }
    }
    Wake();
}

void SyncStateTables::RequeueLocalResStatus() {
    {
        std::lock_guard<std::mutex> guard(resMutex);
        pendingReadyRes = localReadyRes;
    }
    Wake();
}

// The application table opens and closes the peer's channels by what it
// hears here, so it hears what this table did: then every channel it opened
// is of a held process, and the held ones all end when the link goes.
void SyncStateTables::ApplyRemoteProcInfo(const std::vector<IAMSyncProcInfo> &procs) {
    {
        std::lock_guard<std::mutex> guard(procMutex);
        std::vector<IAMSyncProcInfo> heard;
        for (const auto &p : procs) {
            SYNC_LOG(LOG_INFO, "SyncProcMgr receive process info=%s, pid=%u, gid=%u, state=%d.\n", p.name.c_str(),
                     p.pid, p.gid, static_cast<int>(p.state));
            if (p.state != RUNNING_NORMAL_START && p.state != RUNNING_NORMAL_RESTART && !IsEnd(p.state)) {
                SYNC_LOG(LOG_INFO, "SyncProcMgr: revice msg type is no treatment from RemoteWarden.\n");
                heard.push_back(p);
                continue;
            }
            auto held = remoteProcs.find(p.name);
            if (p.state == RUNNING_NORMAL_START) {
                if (held != remoteProcs.end() && held->second.pid != p.pid) {
                    heard.push_back(EndOf(held->second, TERMINATED_ABNORMAL_EXIT));
                }
                remoteProcs[p.name] = p;
                heard.push_back(p);
            } else if (held == remoteProcs.end()) {
                // No channel of the peer's to close: an end passes as it came
                // (the application table refuses, and logs, a local name); a
                // restart must not open a channel for a process not held.
                if (IsEnd(p.state)) {
                    heard.push_back(p);
                }
                continue;
            } else if (p.state == RUNNING_NORMAL_RESTART) {
                held->second = p;
                heard.push_back(p);
            } else if (held->second.pid == p.pid) {
                heard.push_back(EndOf(held->second, p.state));
                remoteProcs.erase(held);
            }
            // else: the end of another process of the name, which holds no
            // channel here (only the held one does); the held one lives on.
        }
        if (!heard.empty()) {
            PostRemoteProcs(std::move(heard));
        }
    }
    Deliver();
}

void SyncStateTables::ApplyRemoteResStatus(const std::vector<SyncResStatus> &res) {
    {
        std::lock_guard<std::mutex> guard(resMutex);
        for (const auto &r : res) {
            SYNC_LOG(LOG_INFO, "SyncProcMgr receive res=%s, status=%u.\n", r.name.c_str(), r.status);
            if (r.status == SYNC_RES_READY) {
                if (remoteRes.insert(r.name).second) {
                    PostResource(r.name, true);
                }
            } else if (r.status == SYNC_RES_FAIL) {
                if (remoteRes.erase(r.name) != 0) {
                    PostResource(r.name, false);
                }
            } else {
                SYNC_LOG(LOG_INFO, "SyncProcMgr: receive msg type is no treatment from RemoteWarden.\n");
            }
        }
    }
    Deliver();
}

void SyncStateTables::ReportRemoteProcsLost() {
    {
        std::lock_guard<std::mutex> guard(procMutex);
        std::vector<IAMSyncProcInfo> lost;
        lost.reserve(remoteProcs.size());
        for (const auto &entry : remoteProcs) {
            lost.push_back(EndOf(entry.second, TERMINATED_ABNORMAL_EXIT));
        }
        remoteProcs.clear();
        PostRemoteProcs(std::move(lost));
    }
    {
        std::lock_guard<std::mutex> guard(resMutex);
        for (const auto &name : remoteRes) {
            PostResource(name, false);
        }
        remoteRes.clear();
    }
    Deliver();
}

uint32_t SyncStateTables::RemoteWardenPid() {
    std::lock_guard<std::mutex> guard(procMutex);
    auto warden = remoteProcs.find("warden");
    return warden == remoteProcs.end() ? 0 : warden->second.pid;
}

void SyncStateTables::SetRemoteProcCallback(RemoteProcChangeCallback callback) {
    {
        std::lock_guard<std::mutex> guard(callbackMutex_);
        remoteProcCallback_ = std::move(callback);
    }
    // What no callback heard yet is heard before anything recorded after it.
    outbox_.Record([this] { HearRemoteProcs(nullptr); });
    outbox_.Deliver();
}

// Runs in the outbox, so in the order of the changes: the reports kept while
// no callback was set go first.
void SyncStateTables::HearRemoteProcs(const std::vector<IAMSyncProcInfo> *procs) {
    RemoteProcChangeCallback callback;
    std::deque<std::vector<IAMSyncProcInfo>> kept;
    {
        std::lock_guard<std::mutex> guard(callbackMutex_);
        if (!remoteProcCallback_) {
            if (procs != nullptr) {
                unheardProcs_.push_back(*procs);
            }
            return;
        }
        callback = remoteProcCallback_;
        kept.swap(unheardProcs_);
    }
    for (const auto &earlier : kept) {
        callback(earlier);
    }
    if (procs != nullptr) {
        callback(*procs);
    }
}

void SyncStateTables::PostRemoteProcs(std::vector<IAMSyncProcInfo> procs) {
    outbox_.Record([this, procs = std::move(procs)] { HearRemoteProcs(&procs); });
}

// The peer link's threads never wait for the statuses a change causes.
void SyncStateTables::PostResource(const std::string &name, bool ready) {
    outbox_.Record([this, name, ready] {
        FanOutScope scope(FanOutScope::Detached());
        const auto &call = ready ? calls_.resourceReady : calls_.resourceFail;
        if (call) {
            call(name);
        }
    });
}

void SyncStateTables::Deliver() {
    outbox_.Deliver();
}

}  // namespace VuIam
