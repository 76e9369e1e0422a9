// The peer synchroniser: when the card runs a second OS domain, the two
// warden instances tell each other about every process that starts, restarts
// or ends and every resource that becomes ready or fails. This class owns the
// one pipe between them ("sea_warden"; host number 2 serves it, the other
// connects), the handshake on it, the worker thread that sends the queued
// changes, the receive callback for the peer's messages, and the recovery
// when the link breaks. What is known and queued lives in SyncStateTables.
//
// Only the worker opens, closes and re-establishes the link, so two
// reconnects never run at once; a receive callback that learns the peer is
// gone reports the peer's processes and resources lost at once, in order
// with the peer's messages, and leaves the link to the worker.
#ifndef WARDEN_CHANNELS_SYNC_PROC_MGR_H
#define WARDEN_CHANNELS_SYNC_PROC_MGR_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipelink.h"
#include "warden/base/Serialization.h"
#include "warden/base/app_info.h"
#include "warden/base/sync_proc_info.h"
#include "warden/channels/sync_messages.h"
#include "warden/channels/sync_state_tables.h"
#include "xpc_enhance.h"

namespace VuIam {

inline constexpr const char *kSyncPipeName = "sea_warden";

// The values of key in a kernel command line: the text after the whole
// token "key=" up to the next blank, cut at every sep; empty when absent.
std::set<std::string> ParseCmdlineKey(const std::string &line, const std::string &key, const std::string &sep);

class SyncProcMgr {
  public:
    // What the synchroniser asks of its surroundings.
    struct Settings {
        int hostName = 1;           // 2: this instance serves the pipe
        bool seaDomain = false;     // this instance runs in the second domain
        std::string cmdlinePath;    // the kernel command line
    };
    struct Hooks {
        std::function<void(const std::string &res)> resourceReady;
        std::function<void(const std::string &res)> resourceFail;
        std::function<std::shared_ptr<BaseXpcEnhance>()> xpc;
    };

    // The process's synchroniser (environment from the client library); never
    // destroyed, because IPC and extension threads may still call it at exit,
    // where it is stopped instead.
    static SyncProcMgr &GetInstance();

    SyncProcMgr(Settings settings, Hooks hooks);
    ~SyncProcMgr();
    SyncProcMgr(const SyncProcMgr &) = delete;
    SyncProcMgr &operator=(const SyncProcMgr &) = delete;

    // Set before Start.
    void SetHooks(Hooks hooks);

    // Reads the command line's "qelmode" switch (on: "kernel_utils" listed).
    bool ReadCmdlineSyncSwitch();
    bool QelcoreEnabled() const { return tables_.Enabled(); }
    // The worker starts at once; then the extension may wake it.
    int Start();
    // Ends the worker (and a handshake it waits in), then closes the pipe.
    void Stop();
    void RegRemoteProcChangeCallBack(RemoteProcChangeCallback callback);
    int WakeUpSyncThread();

    void ReportLocalProcChange(const IAMAppInfo &app, const std::string &context);
    void ReportLocalResStatus(const SyncResStatus &res);
    bool IsRemoteResource(const std::string &name);

    // The link; public for the receive callback and tests.
    bool SendRequestMsg(int fd, const std::vector<PieceMsg> &pieces);
    void ReceiveSyncMsg(int fd, EzcomRequest *request);
    int SyncFd() const { return syncFd_.load(); }
    bool HandshakeDone() const { return handshakeDone_.load(); }

  private:
    // Counting semaphore that is never torn down while a thread may post it.
    class WakeSem {
      public:
        int Post();
        void Wait();

      private:
        std::mutex mutex_;
        std::condition_variable cv_;
        unsigned count_ = 0;
    };
    // How a push ended.
    enum class SendResult { kSent, kNothing, kFailed };

    void SyncWorker();
    bool CreateSyncPipe();
    bool OpenSyncPipeAsServer();
    bool OpenSyncPipeAsClient();
    int RegisterSyncPeer(const char *name, int fd);
    bool HandshakeWithPeer();
    SendResult SendPackedItems(std::vector<PackedItem> items, uint32_t type);
    SendResult SendSyncProcInfo(const std::vector<IAMSyncProcInfo> &procs, uint32_t type);
    SendResult SendSyncResStatus(const std::vector<SyncResStatus> &res);
    void SendSyncResponse(int fd, uint32_t requestId, int value);
    bool PushProcInfo();
    bool PushResStatus();
    void Reconnect(bool peerGone);
    void SyncXpcInfoToRemote(const std::shared_ptr<BaseXpcEnhance> &xpc);
    bool ApplyXpcInfo(const XpcInfo &info);
    std::shared_ptr<BaseXpcEnhance> Xpc();
    // Sleeps ms unless Stop comes first; false when stopped.
    bool PauseUnlessStopped(int ms);
    bool IsServer() const { return settings_.hostName == 2; }
    EzcomOpenAttr PipeAttributes();

    Settings settings_;
    Hooks hooks_;
    SyncStateTables tables_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::atomic<int> syncFd_{-1};
    std::atomic<bool> handshakeDone_{false};
    std::atomic<bool> lastSendOk_{false};
    // Peers that went away from the registered pipe, counted by the
    // receive callback; the worker has recovered from lossesHandled_ of them.
    std::atomic<uint64_t> linkLosses_{0};
    uint64_t lossesHandled_ = 0;  // worker only
    WakeSem syncSem_;
    std::mutex stopMutex_;  // guards nothing but the pause's wait
    std::condition_variable stopCv_;
    std::thread worker_;
};

// Entry points the application table is given.
bool ReadCmdlineSyncSwitch();

}  // namespace VuIam

#endif
