#include "connection.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "endpoint.h"

namespace pipelink {
namespace {

// A client that connects but never says hello is dropped after this long.
constexpr int kHelloWaitMs = 5000;

// How often, and with what pause, an admitted connection tries again for
// its poller when descriptors run out.
constexpr int kPollerRetries = 20;
constexpr int kPollerRetryPauseMs = 50;

// Room for the largest packet, header included.
constexpr size_t kPacketBufferSize = kHeaderSize + EZCOM_MAX_PAYLOAD;

// A caller's receive buffer, kept per thread: a caller reads one packet at
// a time and never runs a callback, so it is never in use twice.
uint8_t *CallerBuffer() {
    thread_local std::vector<uint8_t> buf(kPacketBufferSize);
    return buf.data();
}

}  // namespace

uint32_t NextWireId() {
    static std::atomic<uint32_t> next{1};
    uint32_t id;
    do {
        id = next.fetch_add(1, std::memory_order_relaxed);
    } while (id == 0);
    return id;
}

class Connection::SendTurn {
  public:
    // Waits for the turn, until *deadline when one is given.
    SendTurn(Connection *conn, const std::chrono::steady_clock::time_point *deadline) : conn_(conn) {
        std::unique_lock<std::mutex> lock(conn_->sendMu_);
        auto free = [this] { return !conn_->sending_; };
        if (deadline == nullptr) {
            conn_->sendCv_.wait(lock, free);
        } else if (!conn_->sendCv_.wait_until(lock, *deadline, free)) {
            return;
        }
        conn_->sending_ = true;
        taken_ = true;
    }
    ~SendTurn() {
        if (!taken_) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(conn_->sendMu_);
            conn_->sending_ = false;
        }
        conn_->sendCv_.notify_one();
    }
    SendTurn(const SendTurn &) = delete;
    SendTurn &operator=(const SendTurn &) = delete;
    bool taken() const { return taken_; }

  private:
    Connection *const conn_;
    bool taken_ = false;
};

namespace {

uint64_t NextSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Connection::Connection(int sock, Endpoint *owner) : sock_(sock), serial_(NextSerial()), owner_(owner) {}

Connection::~Connection() {
    if (reader_.joinable()) {
        reader_.detach();  // only when the reader itself drops the last reference
    }
    if (pollFd_ >= 0) {
        close(pollFd_);
    }
    close(sock_);
}

int Connection::CreatePoller() {
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    epoll_event ev = {};
    ev.events = kArmedEvents;
    if (epoll_ctl(fd, EPOLL_CTL_ADD, sock_, &ev) != 0) {
        int rc = -errno;
        close(fd);
        return rc;
    }
    pollFd_ = fd;
    return 0;
}

void Connection::StartReader(bool serverSide, std::shared_ptr<Endpoint> owner) {
    // A client's connection is usable as soon as it is listed, so its poller
    // exists before; a server's is made once the client is admitted.
    if (!serverSide) {
        int rc = CreatePoller();
        if (rc != 0) {
            throw std::system_error(-rc, std::generic_category(), "epoll");
        }
    }
    auto self = shared_from_this();
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) {
        return;  // stopped before it started: the endpoint is closing
    }
    reader_ = std::thread([self, owner, serverSide] { self->ReaderLoop(serverSide); });
}

void Connection::Shutdown() { shutdown(sock_, SHUT_RDWR); }

void Connection::Stop() {
    Shutdown();
    std::thread reader;
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopped_ = true;
        reader = std::move(reader_);
    }
    if (!reader.joinable()) {
        return;
    }
    if (reader.get_id() == std::this_thread::get_id()) {
        reader.detach();  // a callback on this reader closed its endpoint: it ends after that returns
    } else {
        reader.join();
    }
}

bool Connection::Dead() {
    std::lock_guard<std::mutex> lock(mu_);
    return dead_;
}

bool Connection::Finished() {
    std::lock_guard<std::mutex> lock(mu_);
    return finished_;
}

int Connection::Send(Kind kind, uint32_t id, const void *data, uint32_t size) {
    SendTurn turn(this, nullptr);
    return SendPacket(sock_, kind, id, data, size);
}

int Connection::SendBy(std::chrono::steady_clock::time_point deadline, Kind kind, uint32_t id,
                       const void *data, uint32_t size) {
    SendTurn turn(this, &deadline);
    if (!turn.taken()) {
        return -ETIMEDOUT;
    }
    return SendPacket(sock_, kind, id, data, size, MsUntil(deadline));
}

int Connection::Call(const void *data, uint32_t size, int timeoutMs, EzcomResponse *response, uint32_t *id) {
    // A timed call ends at its time-out even when the peer reads nothing and
    // the send itself would block.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool timed = timeoutMs >= 0;
    PendingCall call;
    uint32_t callId = NextWireId();
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (dead_) {
            return -EPIPE;
        }
        pending_[callId] = &call;
    }
    *id = callId;
    // Taking the socket before the call goes out keeps a quick reply from
    // waking the reader thread. A sender blocked on a full peer must not keep
    // everyone else from reading, though: then the socket is given back and
    // the call sent the ordinary way.
    bool reading = TakeReading();
    int rc = -ETIMEDOUT;
    if (reading) {
        rc = SendBy(std::chrono::steady_clock::now(), Kind::kCall, callId, data, size);
        if (rc != 0) {
            std::lock_guard<std::mutex> lock(mu_);
            ReleaseReading();
            reading = false;
        }
    }
    if (rc == -ETIMEDOUT) {
        rc = timed ? SendBy(deadline, Kind::kCall, callId, data, size) : Send(Kind::kCall, callId, data, size);
    }
    if (rc == 0) {
        if (reading) {
            ReadForCall(&call, timed ? &deadline : nullptr);
        } else {
            AwaitReply(&call, timed ? &deadline : nullptr);
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (!call.done) {
        // Once removed here a late reply finds no waiter and is dropped.
        pending_.erase(callId);
        return rc != 0 ? rc : -ETIMEDOUT;
    }
    if (call.rc == 0) {
        response->id = callId;
        response->data = call.data;
        response->size = call.size;
    }
    return call.rc;
}

bool Connection::TakeReading() {
    std::lock_guard<std::mutex> lock(mu_);
    if (reading_ != Reading::kNobody || dead_) {
        return false;
    }
    reading_ = Reading::kCaller;
    SetArmed(false, false);
    return true;
}

void Connection::AwaitReply(PendingCall *call, const std::chrono::steady_clock::time_point *deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    if (call->done) {
        return;
    }
    if (reading_ == Reading::kNobody) {
        reading_ = Reading::kCaller;
        SetArmed(false, false);
    } else {
        // Someone reads already: it hands our reply over, or the socket
        // once it has its own.
        followers_.push_back(call);
        auto ready = [call] { return call->done || call->promoted; };
        if (deadline == nullptr) {
            call->cv.wait(lock, ready);
        } else {
            call->cv.wait_until(lock, *deadline, ready);
        }
        for (auto it = followers_.begin(); it != followers_.end(); ++it) {
            if (*it == call) {
                followers_.erase(it);
                break;
            }
        }
        if (!call->promoted) {
            return;  // answered, failed or timed out
        }
        call->promoted = false;
    }
    lock.unlock();
    ReadForCall(call, deadline);
}

void Connection::ReadForCall(PendingCall *call, const std::chrono::steady_clock::time_point *deadline) {
    uint8_t *buf = CallerBuffer();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (call->done || dead_) {
                break;
            }
        }
        if (deadline != nullptr && WaitReadable(sock_, MsUntil(*deadline)) == 0) {
            break;  // timed out
        }
        Header h;
        long n = RecvPacket(sock_, buf, kPacketBufferSize, &h, deadline == nullptr);
        if (n == -EAGAIN || n == -EBADMSG) {
            continue;  // a malformed packet is skipped, the connection stays
        }
        if (n <= 0) {
            MarkDead();
            break;
        }
        // A caller never runs a callback (it may hold the caller's own
        // locks): the endpoint queues the request.
        PassOnWithoutRunning(h, buf + kHeaderSize);
    }
    std::lock_guard<std::mutex> lock(mu_);
    ReleaseReading();
}

void Connection::PassOnWithoutRunning(const Header &h, const uint8_t *payload) {
    Kind kind = static_cast<Kind>(h.kind);
    if (kind == Kind::kReply) {
        DeliverReply(h.id, payload, h.size);
    } else if (kind == Kind::kSend || kind == Kind::kCall) {
        uint32_t localId = 0;
        owner_->OnRequest(shared_from_this(), kind, h.id, payload, h.size, false, &localId);
    }
}

void Connection::ReleaseReading() {
    while (!followers_.empty()) {
        PendingCall *next = followers_.front();
        followers_.pop_front();
        if (!next->done) {
            reading_ = Reading::kCaller;
            SetArmed(false, false);
            next->promoted = true;
            next->cv.notify_one();
            return;
        }
    }
    bool byReaderThread = reading_ == Reading::kReaderThread;
    reading_ = Reading::kNobody;
    // The reader thread may have seen a packet's edge while another thread
    // read, and gone back to sleep: re-arming checks the socket at once, so
    // a packet left unread wakes it. Its own packets' edges are still due.
    SetArmed(true, !byReaderThread);
}

void Connection::SetArmed(bool armed, bool recheck) {
    if ((armed_ == armed && !recheck) || pollFd_ < 0) {
        return;
    }
    epoll_event ev = {};
    ev.events = armed ? kArmedEvents : kDisarmedEvents;
    if (epoll_ctl(pollFd_, EPOLL_CTL_MOD, sock_, &ev) == 0) {
        armed_ = armed;
    }
}

void Connection::DeliverReply(uint32_t id, const uint8_t *payload, uint32_t size) {
    uint8_t *copy = nullptr;
    if (size > 0) {
        copy = static_cast<uint8_t *>(malloc(size));
        if (copy != nullptr) {
            memcpy(copy, payload, size);
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) {
        free(copy);
        return;  // nobody waits any more: a late or unasked reply
    }
    PendingCall *call = it->second;
    pending_.erase(it);
    if (size > 0 && copy == nullptr) {
        call->rc = -ENOMEM;
    } else {
        call->data = copy;
        call->size = size;
    }
    call->done = true;
    call->cv.notify_one();
}

void Connection::MarkDead() {
    std::lock_guard<std::mutex> lock(mu_);
    dead_ = true;
    for (auto &entry : pending_) {
        entry.second->rc = -EPIPE;
        entry.second->done = true;
        entry.second->cv.notify_one();
    }
    pending_.clear();
}

bool Connection::ServerHandshake(uint8_t *buf, size_t bufSize) {
    if (WaitReadable(sock_, kHelloWaitMs) <= 0) {
        return false;
    }
    Header h;
    if (RecvPacket(sock_, buf, bufSize, &h) <= 0 || h.kind != static_cast<uint32_t>(Kind::kHello)) {
        return false;  // e.g. a liveness probe that closed without a word
    }
    // Checked after the hello is read, so that closing leaves nothing unread
    // and the client gets the refusal rather than a reset.
    int admitted = owner_->Admit(sock_);
    if (admitted == 0) {
        admitted = CreatePoller();
        // Out of descriptors: ended connections may still hold theirs.
        for (int tries = 0; (admitted == -EMFILE || admitted == -ENFILE) && tries < kPollerRetries; tries++) {
            if (owner_->ReapDeadConnections() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollerRetryPauseMs));
            }
            admitted = CreatePoller();
        }
    }
    if (admitted != 0) {
        SendTurn turn(this, nullptr);
        SendPacket(sock_, Kind::kRefuse, static_cast<uint32_t>(-admitted), nullptr, 0);
        return false;
    }
    // Listed before the welcome goes out, and under the send lock so that no
    // packet of ours can precede the welcome on the wire.
    SendTurn turn(this, nullptr);
    int listed = owner_->OnEstablished(shared_from_this());
    if (listed != 0) {
        SendPacket(sock_, Kind::kRefuse, static_cast<uint32_t>(-listed), nullptr, 0);
        return false;
    }
    // A failed welcome needs no handling here: the read loop then meets the
    // end of the connection and reports it gone.
    SendPacket(sock_, Kind::kWelcome, 0, nullptr, 0);
    return true;
}

Connection::ReadOutcome Connection::ReadAsReaderThread(uint8_t *buf, size_t bufSize) {
    for (;;) {
        Header h;
        long n = RecvPacket(sock_, buf, bufSize, &h, false);
        if (n == -EBADMSG) {
            continue;  // a malformed packet is skipped, the connection stays
        }
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(mu_);
            ReleaseReading();
            return n == -EAGAIN ? ReadOutcome::kDrained : ReadOutcome::kEnd;
        }
        const uint8_t *payload = buf + kHeaderSize;
        Kind kind = static_cast<Kind>(h.kind);
        if (kind == Kind::kReply) {
            DeliverReply(h.id, payload, h.size);
            continue;
        }
        if (kind != Kind::kSend && kind != Kind::kCall) {
            continue;  // handshake kinds or unknown: ignored
        }
        uint32_t localId = 0;
        Intake intake = owner_->OnRequest(shared_from_this(), kind, h.id, payload, h.size, true, &localId);
        if (intake == Intake::kDropped || intake == Intake::kQueued) {
            continue;
        }
        if (intake == Intake::kQueueFull) {
            std::lock_guard<std::mutex> lock(mu_);
            ReleaseReading();
            return ReadOutcome::kQueueFull;
        }
        // This thread now runs callbacks and reads no more until they are
        // done: it lends the socket to the dispatch thread for what is there
        // or comes meanwhile.
        {
            // The callback may call on this very connection: its reply must
            // find the socket free to read.
            std::lock_guard<std::mutex> lock(mu_);
            ReleaseReading();
        }
        owner_->Lend(*this, true);
        if (intake == Intake::kRunNow) {
            owner_->RunNow(localId, payload, h.size);
        } else {
            owner_->RunQueue();
        }
        owner_->Lend(*this, false);
        return ReadOutcome::kRanCallback;
    }
}

bool Connection::ReadAhead(uint8_t *buf, size_t bufSize) {
    for (;;) {
        if (!owner_->HasRoom()) {
            return false;
        }
        Header h;
        long n = RecvPacket(sock_, buf, bufSize, &h, false);
        if (n == -EBADMSG) {
            continue;
        }
        if (n <= 0) {
            return n == -EAGAIN;
        }
        PassOnWithoutRunning(h, buf + kHeaderSize);
    }
}

void Connection::ReadAsStandby() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (reading_ != Reading::kNobody || dead_) {
            return;  // whoever reads takes it in
        }
        reading_ = Reading::kStandby;
    }
    ReadAhead(CallerBuffer(), kPacketBufferSize);
    std::lock_guard<std::mutex> lock(mu_);
    ReleaseReading();
}

void Connection::ReadUntilEnd(uint8_t *buf, size_t bufSize) {
    for (;;) {
        // A full delivery queue stops the reading: the kernel then pushes
        // back on the sender.
        if (!owner_->WaitForRoom()) {
            return;
        }
        bool mine = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (dead_) {
                return;
            }
            if (reading_ == Reading::kNobody) {
                reading_ = Reading::kReaderThread;
                mine = true;
            }
        }
        if (mine) {
            ReadOutcome outcome = ReadAsReaderThread(buf, bufSize);
            if (outcome == ReadOutcome::kEnd) {
                return;
            }
            if (outcome != ReadOutcome::kDrained) {
                continue;  // packets may be left: read on without waiting
            }
        }
        // Wakes for new packets; while someone else reads, only when it
        // hands the socket back with something unread.
        epoll_event ev;
        if (epoll_wait(pollFd_, &ev, 1, -1) < 0 && errno != EINTR) {
            return;
        }
    }
}

void Connection::ReaderLoop(bool serverSide) {
    pthread_setname_np(pthread_self(), "pipelink-read");
    std::vector<uint8_t> buf(kPacketBufferSize);
    bool established = !serverSide || ServerHandshake(buf.data(), buf.size());
    if (established) {
        ReadUntilEnd(buf.data(), buf.size());
    }
    MarkDead();
    owner_->OnGone(shared_from_this(), established);
    {
        std::lock_guard<std::mutex> lock(mu_);
        finished_ = true;
    }
    // The endpoint lets go of it now, so its socket and poller close with the
    // last reference (usually this thread's) instead of lingering until the
    // next connection arrives.
    owner_->Forget(*this);
}

}  // namespace pipelink
