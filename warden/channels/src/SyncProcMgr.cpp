/*
 * Keeps two wardens, one per domain, informed of each other's processes and resource states over
 * one pipe. A worker thread opens the pipe, shakes hands and then drains tables_ into messages,
 * sleeping on syncSem_ when nothing is pending. Received messages are answered and applied to
 * tables_ by the pipe's callback. The worker alone reopens a lost pipe: the callback only raises
 * linkLosses_ and wakes it, and the worker compares that count with lossesHandled_. Hooks should
 * be set before Start, and Stop ends the worker before it closes the pipe.
 */
#include "warden/channels/SyncProcMgr.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "env_manager.h"
#include "iam_comm_service.h"
#include "nodestructor/no_destructor.h"
#include "pipeopen/pipe_open.h"
#include "sync_log.h"
#include "warden/access/pid_context.h"
#include "warden/base/fs_root.h"
#include "warden/channels/xpc_access.h"

namespace VuIam {
namespace {

constexpr int kPeerTimeoutMs = 2000;
constexpr int kRetryPauseMs = 100;
// Counts the repeats after the first attempt, so a record is sent up to four times.
constexpr int kXpcRetries = 3;
constexpr unsigned kPipeOpenFailCode = 0xF16A01;
constexpr const char *kOwnContext = "unconfined_u:object_r:unconfined_t:s0";

}  // namespace

// A counting semaphore: a Post with nobody waiting is kept and lets a later Wait pass at once.
// That is why work reported while the worker is busy sending is not missed.
int SyncProcMgr::WakeSem::Post() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++count_;
    }
    cv_.notify_one();
    return 0;
}

void SyncProcMgr::WakeSem::Wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    cv_.wait(guard, [this] { return count_ > 0; });
    --count_;
}

SyncProcMgr &SyncProcMgr::GetInstance() {
    static NoDestructor<SyncProcMgr> instance(
        Settings{EnvManager::HostName(), EnvManager::IsSeaDomain(), WardenFsPath(kProcCmdlinePath)},
        Hooks{nullptr, nullptr, GetXpcEnhance});
    static std::once_flag stopAtExit;
    std::call_once(stopAtExit, [] {
        std::atexit([] {
            SYNC_LOG(LOG_INFO, "SyncProcMgr::~SyncProcMgr() destructor function called.\n");
            GetInstance().Stop();
        });
    });
    return *instance;
}

// The callbacks look up hooks_ when they run, not now, so hooks given later through SetHooks take
// effect. They hold this, so the object must stay where it was built.
SyncProcMgr::SyncProcMgr(Settings settings, Hooks hooks)
    : settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      tables_(SyncStateTables::Calls{
          [this](const std::string &res) {
              if (hooks_.resourceReady) hooks_.resourceReady(res);
          },
          [this](const std::string &res) {
              if (hooks_.resourceFail) hooks_.resourceFail(res);
          },
          [this] { WakeUpSyncThread(); }}) {}

SyncProcMgr::~SyncProcMgr() {
    Stop();
}

// Takes no lock, so it belongs before Start, while no worker or callback reads hooks_.
void SyncProcMgr::SetHooks(Hooks hooks) {
    hooks_ = std::move(hooks);
}

// Never returns null: without a hook, or when the hook gives null, a NullXpcEnhance stands in, so
// callers can use the result directly.
std::shared_ptr<BaseXpcEnhance> SyncProcMgr::Xpc() {
    std::shared_ptr<BaseXpcEnhance> xpc = hooks_.xpc ? hooks_.xpc() : nullptr;
    return xpc != nullptr ? xpc : std::make_shared<NullXpcEnhance>();
}

int SyncProcMgr::Start() {
    // The exchange lets one caller create the thread; later calls return 0. If the thread cannot
    // be created the flag is reset, so Start can be tried again.
    if (started_.exchange(true)) {
        return 0;
    }
    try {
        worker_ = std::thread([this] { SyncWorker(); });
    } catch (const std::system_error &e) {
        SYNC_LOG(LOG_ERR, "SyncProcMgr: caught exception=%s.\n", e.what());
        started_.store(false);
        return -1;
    }
    Xpc()->RegisterChangeCallback([this] { WakeUpSyncThread(); });
    return 0;
}

// Sets the flags, wakes the worker from both places where it may sleep, joins it and closes the
// pipe last. A repeated call finds no joinable thread and a descriptor of -1, so it neither joins
// nor closes again.
void SyncProcMgr::Stop() {
    handshakeDone_.store(true);
    {
        // The flag is set under stopMutex_ because PauseUnlessStopped tests it under that lock.
        // Without it the notification could fall between the test and the sleep, and the pause
        // would run its full time.
        std::lock_guard<std::mutex> guard(stopMutex_);
        stop_.store(true);
    }
    stopCv_.notify_all();
    Xpc()->UnregisterChangeCallback();
    if (worker_.joinable()) {
        // Frees a worker that sleeps in syncSem_.Wait, which stopCv_ does not reach. The worker
        // then finds stop_ set at the top of its loop.
        syncSem_.Post();
        try {
            worker_.join();
            SYNC_LOG(LOG_INFO, "SyncProcMgr: thread is join.\n");
        } catch (const std::exception &e) {
            SYNC_LOG(LOG_INFO, "SyncProcMgr: caught exception=%s.\n", e.what());
        } catch (...) {
            SYNC_LOG(LOG_INFO, "SyncProcMgr: thread is error.\n");
        }
    }
    // The peer learns at once that this side is gone, and no receive
    // callback reaches a stopped synchroniser.
    int fd = syncFd_.exchange(-1);
    if (fd >= 0) {
        (void)IamCommClosePipe(fd, "Stop sync with remote warden");
    }
}

void SyncProcMgr::RegRemoteProcChangeCallBack(RemoteProcChangeCallback callback) {
    tables_.SetRemoteProcCallback(std::move(callback));
}

int SyncProcMgr::WakeUpSyncThread() {
    return syncSem_.Post();
}

void SyncProcMgr::ReportLocalProcChange(const IAMAppInfo &app, const std::string &context) {
    tables_.ReportLocalProcChange(app, context);
}

void SyncProcMgr::ReportLocalResStatus(const SyncResStatus &res) {
    tables_.ReportLocalResStatus(res);
}

bool SyncProcMgr::IsRemoteResource(const std::string &name) {
    return tables_.IsRemoteResource(name);
}

bool SyncProcMgr::PauseUnlessStopped(int ms) {
    std::unique_lock<std::mutex> guard(stopMutex_);
    // wait_for returns the value of the predicate, so the result is true when the full time has
    // passed and false as soon as stop_ is set.
    return !stopCv_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

// ---- the pipe ------------------------------------------------------------

EzcomOpenAttr SyncProcMgr::PipeAttributes() {
    EzcomOpenAttr attr =
        PipeOpenAttr(kSyncPipeName, [this](int fd, EzcomRequest *request) { ReceiveSyncMsg(fd, request); });
    if (IsServer()) {
        attr.gid = static_cast<int32_t>(getgid());
        attr.domain = 1;
    } else {
        attr.optionA = 1000;
        attr.optionB = 0;
        attr.isServer = false;
        attr.domain = 2;
    }
    return attr;
}

bool SyncProcMgr::CreateSyncPipe() {
    if (IsServer()) {
        OpenSyncPipeAsServer();
        SYNC_LOG(LOG_INFO, "SyncProcMgr: sea warden as service is ok.\n");
        return true;
    }
    if (!OpenSyncPipeAsClient()) {
        return false;
    }
    SYNC_LOG(LOG_INFO, "SyncProcMgr: warden as client is ok.\n");
    return true;
}

bool SyncProcMgr::OpenSyncPipeAsServer() {
    EzcomOpenAttr attr = PipeAttributes();
    int fd = OpenPipeRetryOnce(attr, [](int first) {
        SYNC_LOG(LOG_INFO, "Warden register open pipe to %s again: fd=%d.\n", kSyncPipeName, first);
    });
    if (fd < 0) {
        SYNC_LOG(LOG_ERR, "Warden register failed: open pipe to %s, fd=%d, err code=%x.\n", kSyncPipeName, fd,
                 kPipeOpenFailCode);
        return false;
    }
    if (RegisterSyncPeer(kSyncPipeName, fd) != 0) {
        return false;
    }
    SYNC_LOG(LOG_INFO, "SyncProcMgr: creat ezcom pipe as server success gid=%d.\n", attr.gid);
    return true;
}

// Tries until the server's pipe opens, and gives up only when stopped or when the peer cannot be
// registered. Blocks the worker thread for as long as the server is absent.
bool SyncProcMgr::OpenSyncPipeAsClient() {
    EzcomOpenAttr attr = PipeAttributes();
    int fd = -1;
    uint64_t losses = 0;
    for (;;) {
        if (stop_.load()) {
            return false;
        }
        // Read before the open: a loss of the new pipe counts only once its
        // descriptor is registered, so none can slip in between.
        losses = linkLosses_.load();
        fd = OpenPipeRetryOnce(attr, [](int first) { SYNC_LOG(LOG_INFO, "EzcomOpen again: fd=%d.\n", first); });
        if (fd >= 0) {
            break;
        }
        if (fd == -ETIMEDOUT) {
            continue;  // the open itself waited
        }
        SYNC_LOG_SECURITY(LOG_ERR, "Create channel with sea warden %s for base service fail fd=%d, err code=%x.\n",
                          kSyncPipeName, fd, kPipeOpenFailCode);
        // A refusal comes back at once: pause rather than spin.
        if (!PauseUnlessStopped(kRetryPauseMs)) {
            return false;
        }
    }
    SYNC_LOG(LOG_DEBUG, "%s EzcomOpen success.\n", kSyncPipeName);
    if (RegisterSyncPeer(kSyncPipeName, fd) != 0) {
        return false;
    }
    // Keeps the count read before the open, not the present one. If it was 2 and the new pipe was
    // lost right after the open, linkLosses_ is 3, the two differ and the worker reconnects.
    lossesHandled_ = losses;
    SYNC_LOG(LOG_INFO, "SyncProcMgr: creat ezcom pipe as client success.\n");
    return true;
}

// Takes charge of fd: it is stored in syncFd_ on success and closed here when the name is
// rejected, so callers must not close it after a failure.
int SyncProcMgr::RegisterSyncPeer(const char *name, int fd) {
    if (name == nullptr) {
        SYNC_LOG(LOG_ERR, "Invalid procName.\n");
        (void)IamCommClosePipe(fd, "Invalid process");
        return -EINVAL;
    }
    if (strncmp(name, kSyncPipeName, 100) != 0) {
        SYNC_LOG(LOG_ERR, "Warden register failed: invalid name=%s, fd=%d.\n", name, fd);
        (void)IamCommClosePipe(fd, "Invalid process");
        return -1;
    }
    syncFd_.store(fd);
    SYNC_LOG(LOG_INFO, "SyncProcMgr: save fd=%d.\n", fd);
    SYNC_LOG(LOG_INFO, "Warden register handler to %s, fd=%d.\n", name, fd);
    return 0;
}

// ---- sending -------------------------------------------------------------

bool SyncProcMgr::SendRequestMsg(int fd, const std::vector<PieceMsg> &pieces) {
    if (pieces.empty()) {
        SYNC_LOG(LOG_ERR, "Input requestPieceMsg empty.\n");
        return false;
    }
    SYNC_LOG(LOG_INFO, "SyncProcMgr: SendRequestMsg begin: fd=%d.\n", fd);
    // Pieces go out in order and the first failure ends the send, so the peer may have received
    // the earlier ones. A success means that every call returned a non-negative result; the
    // content of the replies is not looked at.
    for (const PieceMsg &piece : pieces) {
        // The request takes a pointer to non-const bytes, so a local copy is sent and the caller's
        // pieces stay untouched.
        PieceMsg copy = piece;
        EzcomRequest request{0, reinterpret_cast<uint8_t *>(&copy), static_cast<uint32_t>(sizeof(copy))};
        EzcomResponse response{0, nullptr, 0};
        int ret = EzcomTimedRPCSync(fd, &request, &response, kPeerTimeoutMs);
        DestroyResponse(&response);
        if (ret < 0) {
            lastSendOk_.store(false);
            SYNC_LOG_SECURITY(LOG_WARNING, "SyncProcMgr : unable to EzcomTimedRPCSync, ret=%d.\n", ret);
            return false;
        }
    }
    // Reconnect passes this result on to RequeueLocalProcInfo. handshakeDone_ is what ends the
    // loop in HandshakeWithPeer.
    lastSendOk_.store(true);
    handshakeDone_.store(true);
    SYNC_LOG(LOG_INFO, "SyncProcMgr: SendRequestMsg success.\n");
    return true;
}

// kFailed means the pipe did not carry the message, and the push methods answer it by
// reconnecting. kNothing means there was nothing that could be packed, which a new pipe would not
// cure, so it causes no reconnect.
SyncProcMgr::SendResult SyncProcMgr::SendPackedItems(std::vector<PackedItem> items, uint32_t type) {
    if (items.empty()) {
        SYNC_LOG(LOG_ERR, "SyncProcMgr: App info failed: packedFullInfoRequest failed.\n");
        return SendResult::kNothing;
    }
    std::vector<PieceMsg> pieces;
    if (!CombinePiecesMsg(type, items, pieces)) {
        return SendResult::kNothing;
    }
    if (!SendRequestMsg(syncFd_.load(), pieces)) {
        SYNC_LOG_SECURITY(LOG_WARNING, "SyncProcMgr: unable to send app Info, retry later.\n");
        return SendResult::kFailed;
    }
    SYNC_LOG(LOG_INFO, "SyncProcMgr: Send app state success.\n");
    return SendResult::kSent;
}

SyncProcMgr::SendResult SyncProcMgr::SendSyncProcInfo(const std::vector<IAMSyncProcInfo> &procs, uint32_t type) {
    return SendPackedItems(PackSyncProcInfoReport(procs), type);
}

// The prefix names this side's own domain. The receiver unpacks with the prefix of the opposite
// domain, so a "sea:" report from the sea side is read as "sea:" on the other.
SyncProcMgr::SendResult SyncProcMgr::SendSyncResStatus(const std::vector<SyncResStatus> &res) {
    return SendPackedItems(PackSyncResStatusReport(res, settings_.seaDomain ? "sea:" : "dp:"),
                           SYNC_MSG_RES_STATUS);
}

// Sends a heartbeat until one is answered, pausing between attempts, and then introduces this
// warden. Returns false when stopped or when a client's pipe has been lost, in which case the
// worker has to reconnect. A failure to send the introduction is only logged and still returns
// true.
bool SyncProcMgr::HandshakeWithPeer() {
    handshakeDone_.store(false);
    const std::vector<IAMSyncProcInfo> heartBeat{{"heartBeat", 0, 0, INVALID_INTERMEDIATE_STATE, ""}};
    for (;;) {
        // Read before the heartbeat is sent, so a loss during the attempt is not marked as
        // handled.
        uint64_t losses = linkLosses_.load();
        if (SendSyncProcInfo(heartBeat, SYNC_MSG_HANDSHAKE) != SendResult::kSent) {
            SYNC_LOG_SECURITY(LOG_WARNING, "SyncProcMgr: unabled to handshake, retry later.\n");
        }
        if (handshakeDone_.load()) {
            // Peers lost before this attempt began are answered by it; a
            // loss after that may be of the peer that just answered.
            lossesHandled_ = losses;
            break;
        }
        if (!PauseUnlessStopped(kRetryPauseMs)) {
            break;
        }
        // A client's pipe is dead once its server is gone: only a new
        // pipe can reach the next server (after the pause, so a server that
        // takes each client and drops it is not met in a tight loop).
        if (!IsServer() && linkLosses_.load() != lossesHandled_) {
            return false;
        }
    }
    // Stop also sets handshakeDone_, so leaving the loop does not prove that a peer has answered.
    if (stop_.load()) {
        return false;
    }
    // Each side names its own warden, so that the other accepts the
    // security extension's records from it and from no other process.
    IAMSyncProcInfo self{"warden", static_cast<uint32_t>(getpid()), static_cast<uint32_t>(getgid()),
                         RUNNING_NORMAL_START, kOwnContext};
    if (SendSyncProcInfo({self}, SYNC_MSG_PROC_INFO) != SendResult::kSent) {
        SYNC_LOG_SECURITY(LOG_ERR, "SyncProcMgr:send warden msg failed.\n");
    } else {
        SYNC_LOG(LOG_INFO, "SyncProcMgr: send iam msg info=%s, pid=%u, gid=%u, state=%d success.\n",
                 self.name.c_str(), self.pid, self.gid, static_cast<int>(self.state));
    }
    return true;
}

void SyncProcMgr::SendSyncResponse(int fd, uint32_t requestId, int value) {
    // The value travels as decimal text without a terminating zero: 1 becomes the single byte "1"
    // with size 1. The text is a local, so its bytes are valid only until this method returns.
    std::string text = std::to_string(value);
    EzcomResponse response{requestId, reinterpret_cast<uint8_t *>(&text[0]), static_cast<uint32_t>(text.size())};
    (void)EzcomSendResponse(fd, &response);
    SYNC_LOG(LOG_INFO, "SyncProcMgr: send ezcom response.\n");
}

// ---- the worker ----------------------------------------------------------

void SyncProcMgr::SyncWorker() {
    SYNC_LOG(LOG_INFO, "SyncProcMgr: warden create thead.\n");
    // The first connection attempt. If the handshake ends because the pipe was lost, the loss
    // count still differs from the handled one and the loop below reconnects.
    if (CreateSyncPipe()) {
        SYNC_LOG(LOG_INFO, "SyncProcMgr: warden create ezcomm pipe is ok.\n");
        if (HandshakeWithPeer()) {
            SYNC_LOG(LOG_INFO, "SyncProcMgr: preprocess success.\n");
        }
    }
    std::shared_ptr<BaseXpcEnhance> xpc = Xpc();
    const bool xpcEnabled = xpc->IsEnabled();
    for (;;) {
        if (stop_.load()) {
            return;
        }
        // Tested before any sending, so nothing is drained from the tables for a pipe already
        // known to be lost. The continue checks again, as the new link may have been lost during
        // the handshake.
        if (linkLosses_.load() != lossesHandled_) {
            Reconnect(true);
            continue;
        }
        if (xpcEnabled) {
            SyncXpcInfoToRemote(xpc);
        }
        if (stop_.load()) {
            return;
        }
        // Statuses are pushed after each batch of processes too, so a steady flow of process
        // changes cannot hold them back. The worker sleeps only after a round in which both found
        // nothing pending.
        if (PushProcInfo()) {
            PushResStatus();
            continue;
        }
        if (PushResStatus()) {
            continue;
        }
        // A change reported after the empty round above has already posted, so this returns at
        // once. Surplus posts cost no more than a round that finds nothing.
        syncSem_.Wait();
        SYNC_LOG(LOG_INFO, "End sem_wait, ret=%d.\n", 0);
    }
}

// Returns whether there was something to push, not whether it arrived. On a failed send Reconnect
// has the local processes queued again, so the drained ones need not be kept here.
bool SyncProcMgr::PushProcInfo() {
    std::vector<IAMSyncProcInfo> procs;
    if (!tables_.DrainPendingProcs(procs)) {
        return false;
    }
    SendResult sent = SendSyncProcInfo(procs, SYNC_MSG_PROC_INFO);
    if (sent == SendResult::kFailed) {
        SYNC_LOG(LOG_NOTICE, "Failed to send data synchronously.\n");
        // Comes before ClearTerminatedProcs, so the requeue inside Reconnect still sees the
        // processes that have ended.
        Reconnect(false);
    }
    tables_.ClearTerminatedProcs();
    if (sent == SendResult::kSent) {
        SYNC_LOG(LOG_INFO, "SyncProcMgr: warden send proc info success.\n");
    }
    return true;
}

bool SyncProcMgr::PushResStatus() {
    std::vector<SyncResStatus> res;
    if (!tables_.CollectPendingResStatus(res)) {
        return false;
    }
    SendResult sent = SendSyncResStatus(res);
    // The tables learn the outcome before Reconnect requeues the local statuses. A result of
    // kNothing counts as finished, since a repeat would have nothing to send either.
    tables_.FinishResPush(sent != SendResult::kFailed);
    if (sent == SendResult::kFailed) {
        SYNC_LOG(LOG_NOTICE, "Failed to send res status synchronously.\n");
        Reconnect(false);
    } else if (sent == SendResult::kSent) {
        SYNC_LOG(LOG_INFO, "SyncProcMgr: warden send res status success.\n");
    }
    return true;
}

// Runs on the worker only. A server whose client went away keeps its
// endpoint and waits there for the next client; every other case closes
// the pipe first, so the reopen never meets its own live endpoint.
void SyncProcMgr::Reconnect(bool peerGone) {
    bool keepEndpoint = peerGone && IsServer() && syncFd_.load() >= 0;
    if (!keepEndpoint) {
        int fd = syncFd_.exchange(-1);
        (void)IamCommClosePipe(fd, "Reconnect to remote warden");
        // Closed: nothing of the peer can arrive after this.
        tables_.ReportRemoteProcsLost();
    }
    // On a kept endpoint the receive callback has reported the loss, in
    // order with the messages: a next client may already have spoken.
    if (stop_.load()) {
        return;
    }
    if (keepEndpoint || CreateSyncPipe()) {
        if (HandshakeWithPeer()) {
            SYNC_LOG(LOG_INFO, peerGone
                                   ? "SyncProcMgr: re-establish link after the link is disconnected preprocess "
                                     "success.\n"
                                   : "SyncProcMgr: send message fail re-establish a link preprocess success.\n");
        }
        // Both requeues run whether or not the handshake succeeded, because the peer at the other
        // end may be a new one that knows nothing of this side. If the link was lost again, the
        // worker reconnects before it sends them.
        tables_.RequeueLocalProcInfo(lastSendOk_.load());
        tables_.RequeueLocalResStatus();
    }
}

// ---- receiving -----------------------------------------------------------

void SyncProcMgr::ReceiveSyncMsg(int fd, EzcomRequest *request) {
    SYNC_LOG(LOG_INFO, "SyncProcMgr: Revice Msg from fd=%d begin.\n", fd);
    // A null request is how the pipe reports that the peer is gone.
    if (request == nullptr) {
        int current = syncFd_.load();
        // A pipe the worker has closed already is past. One not registered
        // yet may lose its server before its open has returned: that loss
        // counts, or the client would handshake on a dead pipe for ever.
        if (current >= 0 && fd != current) {
            return;
        }
        SYNC_LOG(LOG_ERR, "From warden process failed: ezcomm request=null.\n");
        // Here, before anything a next client says on this endpoint; the
        // worker recovers the link, it alone opens and closes the pipe.
        tables_.ReportRemoteProcsLost();
        // Raised before the wake-up: the worker tests the count before it sleeps, so a post that
        // came first could be used up by a round that still sees the old number.
        linkLosses_.fetch_add(1);
        WakeUpSyncThread();
        return;
    }
    // Only a request of exactly one PieceMsg is accepted; anything else is dropped without a
    // reply, and the copy below cannot read past the data.
    if (CheckRequestMsgParaInvaild(request) || request->size != sizeof(PieceMsg)) {
        return;
    }
    PieceMsg piece;
    // Copied rather than cast, because the received bytes need not be aligned for a PieceMsg.
    memcpy(&piece, request->data, sizeof(piece));
    switch (piece.msgType) {
        case SYNC_MSG_HANDSHAKE:
            SendSyncResponse(fd, request->id, 1);
            break;
        case SYNC_MSG_PROC_INFO: {
            // The reply goes out before the piece is unpacked, so the sender's timed call does not
            // wait for the tables. It confirms receipt only: a list that turns out empty has been
            // answered with 1 all the same.
            SendSyncResponse(fd, request->id, 1);
            std::vector<IAMSyncProcInfo> procs;
            UnpackedSyncProcInfoRequest(piece, procs);
            if (procs.empty()) {
                SYNC_LOG(LOG_ERR, "SyncProcMgr: UnpackedSyncProcInfoRequest app list is null.\n");
                break;
            }
            tables_.ApplyRemoteProcInfo(procs);
            break;
        }
        case SYNC_MSG_RES_STATUS: {
            SendSyncResponse(fd, request->id, 1);
            std::vector<SyncResStatus> res;
            UnpackedSyncResStatusRequest(piece, settings_.seaDomain ? "dp:" : "sea:", res);
            if (res.empty()) {
                SYNC_LOG(LOG_ERR, "SyncProcMgr: UnpackedSyncResStatusRequest res status list is null.\n");
                break;
            }
            tables_.ApplyRemoteResStatus(res);
            break;
        }
        case SYNC_MSG_XPC_INFO: {
            SendSyncResponse(fd, request->id, 1);
            XpcInfo info;
            if (!UnpackXpcMsg(piece, info) || !ApplyXpcInfo(info)) {
                SYNC_LOG(LOG_ERR, "SyncProcMgr: remote warden send xpc info failed.");
            }
            break;
        }
        default:
            break;
    }
}

// ---- the security extension's record ---------------------------------------

void SyncProcMgr::SyncXpcInfoToRemote(const std::shared_ptr<BaseXpcEnhance> &xpc) {
    // A pid of 0 or an empty record means there is nothing to send. The worker calls this on each
    // pass of its loop, so it asks for the record anew each time.
    XpcInfo info = xpc->GetXpcInfo();
    if (info.pid == 0 || info.info.empty()) {
        return;
    }
    SYNC_LOG(LOG_INFO, "SyncProcMgr: begin sync xpc info to remote iam.\n");
    PieceMsg piece = CombineXpcMsg(info);
    // attempt runs from 0 to 3 with no pause between tries. If each of the four calls uses its
    // full 2000 ms, the worker is held for about 8 seconds. Failing all of them does not
    // reconnect.
    for (unsigned attempt = 0; attempt <= kXpcRetries; ++attempt) {
        EzcomRequest request{0, reinterpret_cast<uint8_t *>(&piece), static_cast<uint32_t>(sizeof(piece))};
        EzcomResponse response{0, nullptr, 0};
        int ret = EzcomTimedRPCSync(syncFd_.load(), &request, &response, kPeerTimeoutMs);
        DestroyResponse(&response);
        if (ret >= 0) {
            SYNC_LOG(LOG_INFO, "SyncProcMgr: sync xpc info to remote Warden success.\n");
            return;
        }
        if (attempt < kXpcRetries) {
            SYNC_LOG(LOG_INFO, "SyncProcMgr: sync xpc info to remote Warden failed try %u times again, err=%d\n",
                     attempt + 1, ret);
        }
    }
}

bool SyncProcMgr::ApplyXpcInfo(const XpcInfo &info) {
    // Only the peer's own warden may name whose context goes to the driver.
    uint32_t wardenPid = tables_.RemoteWardenPid();
    // A pid of 0 stands for a peer warden not yet known, so a record that arrives before the peer
    // has introduced itself is refused. HandshakeWithPeer sends that introduction before the
    // worker sends such a record.
    if (wardenPid == 0 || info.pid != wardenPid) {
        SYNC_LOG_SECURITY(LOG_ERR, "SyncProcMgr: xpc info of pid=%u is not from the remote warden.\n", info.pid);
        return false;
    }
    std::string context;
    int ret = 0;
    // The context is looked up here from the pid instead of being taken from the message; without
    // one nothing is passed on.
    if (!GetPidContext(static_cast<int>(info.pid), context, &ret)) {
        SYNC_LOG(LOG_ERR, "SyncProcMgr: get app's security context failed, ret=%d.\n", ret);
        return false;
    }
    return Xpc()->SetXpcContext(context, info);
}

}  // namespace VuIam
