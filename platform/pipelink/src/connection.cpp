#include "connection.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "endpoint.h"

namespace pipelink {
namespace {

// A client that connects but never says hello is dropped after this long.
constexpr int kHelloWaitMs = 5000;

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

Connection::Connection(int sock, Endpoint *owner) : sock_(sock), owner_(owner) {}

Connection::~Connection() {
    if (reader_.joinable()) {
        reader_.detach();  // only when the reader itself drops the last reference
    }
    close(sock_);
}

void Connection::StartReader(bool serverSide) {
    auto self = shared_from_this();
    reader_ = std::thread([self, serverSide] { self->ReaderLoop(serverSide); });
}

void Connection::Stop() {
    shutdown(sock_, SHUT_RDWR);
    if (reader_.joinable()) {
        reader_.join();
    }
}

bool Connection::Dead() {
    std::lock_guard<std::mutex> lock(mu_);
    return dead_;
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
    int rc = timeoutMs < 0 ? Send(Kind::kCall, callId, data, size)
                           : SendBy(deadline, Kind::kCall, callId, data, size);
    std::unique_lock<std::mutex> lock(mu_);
    if (rc == 0) {
        if (timeoutMs < 0) {
            call.cv.wait(lock, [&call] { return call.done; });
        } else {
            call.cv.wait_until(lock, deadline, [&call] { return call.done; });
        }
    }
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

void Connection::DeliverReply(uint32_t id, const uint8_t *payload, uint32_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) {
        return;  // nobody waits any more: a late or unasked reply
    }
    PendingCall *call = it->second;
    pending_.erase(it);
    if (size > 0) {
        call->data = static_cast<uint8_t *>(malloc(size));
        if (call->data == nullptr) {
            call->rc = -ENOMEM;
        } else {
            memcpy(call->data, payload, size);
            call->size = size;
        }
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
    if (admitted != 0) {
        SendTurn turn(this, nullptr);
        SendPacket(sock_, Kind::kRefuse, static_cast<uint32_t>(-admitted), nullptr, 0);
        return false;
    }
    // Listed before the welcome goes out, and under the send lock so that no
    // packet of ours can precede the welcome on the wire.
    SendTurn turn(this, nullptr);
    owner_->OnEstablished(shared_from_this());
    // A failed welcome needs no handling here: the read loop then meets the
    // end of the connection and reports it gone.
    SendPacket(sock_, Kind::kWelcome, 0, nullptr, 0);
    return true;
}

void Connection::ReaderLoop(bool serverSide) {
    pthread_setname_np(pthread_self(), "pipelink-read");
    std::vector<uint8_t> buf(kHeaderSize + EZCOM_MAX_PAYLOAD);
    bool established = !serverSide || ServerHandshake(buf.data(), buf.size());
    while (established) {
        Header h;
        long n = RecvPacket(sock_, buf.data(), buf.size(), &h);
        if (n == -EBADMSG) {
            continue;  // a malformed packet is skipped, the connection stays
        }
        if (n <= 0) {
            break;
        }
        const uint8_t *payload = buf.data() + kHeaderSize;
        switch (static_cast<Kind>(h.kind)) {
            case Kind::kReply:
                DeliverReply(h.id, payload, h.size);
                break;
            case Kind::kSend:
            case Kind::kCall:
                owner_->OnRequest(shared_from_this(), static_cast<Kind>(h.kind), h.id, payload, h.size);
                break;
            default:
                break;  // handshake kinds or unknown: ignored
        }
    }
    MarkDead();
    owner_->OnGone(shared_from_this(), established);
}

}  // namespace pipelink
