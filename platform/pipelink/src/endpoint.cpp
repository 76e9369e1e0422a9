#include "endpoint.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace pipelink {
namespace {

// Calls whose reply is still owed; the oldest are forgotten beyond this, so a
// peer that never hears back cannot grow the table without bound.
constexpr size_t kMaxOpenCalls = 4096;

// How long the acceptor waits before trying again when accepting fails and
// no ended connection can give its descriptor back.
constexpr int kAcceptRetryPauseMs = 50;

}  // namespace

Endpoint::Endpoint(int fd, EzcomCallback callback) : fd_(fd), callback_(std::move(callback)) {}

Endpoint::~Endpoint() {
    for (auto &d : queue_) {
        free(d.data);
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
    if (listening_.sock >= 0) {
        close(listening_.sock);
    }
}

void Endpoint::StartDispatcher() {
    if (!callback_) {
        return;
    }
    // The thread keeps the endpoint alive: a callback may close its own
    // endpoint, and the thread then still returns through this object.
    auto self = shared_from_this();
    dispatcher_ = std::thread([self] { self->DispatchLoop(); });
    std::lock_guard<std::mutex> lock(mu_);
    dispatcherId_ = dispatcher_.get_id();
}

void Endpoint::StartServer(const std::string &path, const ListeningSocket &listening,
                           const AdmissionRule &rule) {
    path_ = path;
    listening_ = listening;
    rule_ = rule;
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    StartDispatcher();
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

void Endpoint::StartClient(int sock) {
    auto conn = std::make_shared<Connection>(sock, this);
    {
        std::lock_guard<std::mutex> lock(mu_);
        conns_.push_back(conn);
        live_.push_back(conn);
    }
    StartDispatcher();
    conn->StartReader(false);
}

bool Endpoint::WaitForPeer(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return peerCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return !live_.empty() || closing_;
    }) && !live_.empty();
}

void Endpoint::Close() {
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (closing_) {
            // Closed by another thread meanwhile: return once its socket file
            // is gone, so the name can be opened again at once. The
            // dispatcher does not wait: the first Close may be joining it.
            if (std::this_thread::get_id() != dispatcherId_) {
                closedCv_.wait(lock, [this] { return closed_; });
            }
            return;
        }
        closing_ = true;
    }
    peerCv_.notify_all();
    if (acceptor_.joinable()) {
        uint64_t one = 1;
        if (write(wakeFd_, &one, sizeof(one)) < 0) {
            shutdown(listening_.sock, SHUT_RDWR);  // also ends a blocked poll
        }
        acceptor_.join();
    }
    if (listening_.sock >= 0) {
        // Removed before the socket closes, so no new client queues up unseen.
        RemoveSocketFile(path_, listening_);
        close(listening_.sock);
        listening_.sock = -1;
    }
    std::vector<std::shared_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> lock(mu_);
        conns.swap(conns_);
    }
    for (auto &conn : conns) {
        conn->Stop();
    }
    queueCv_.notify_all();
    if (dispatcher_.joinable()) {
        if (dispatcher_.get_id() == std::this_thread::get_id()) {
            dispatcher_.detach();  // closed from the callback: it ends when that returns
        } else {
            dispatcher_.join();
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    closedCv_.notify_all();
}

std::shared_ptr<Connection> Endpoint::PickConnection() {
    std::lock_guard<std::mutex> lock(mu_);
    return live_.empty() ? nullptr : live_.back();
}

int Endpoint::Reply(uint32_t localId, const void *data, uint32_t size) {
    Route route;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = routes_.find(localId);
        if (it == routes_.end()) {
            return -ENOENT;  // not a call, already answered, or forgotten
        }
        route = it->second;
        routes_.erase(it);
    }
    auto conn = route.conn.lock();
    if (conn == nullptr || conn->Dead()) {
        return -EPIPE;
    }
    return conn->Send(Kind::kReply, route.wireId, data, size);
}

void Endpoint::OnEstablished(const std::shared_ptr<Connection> &conn) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        live_.push_back(conn);
    }
    peerCv_.notify_all();
}

void Endpoint::OnRequest(const std::shared_ptr<Connection> &conn, Kind kind, uint32_t wireId,
                         const uint8_t *data, uint32_t size) {
    if (!callback_) {
        return;  // nobody listens: the request is dropped
    }
    Delivery d;
    d.size = size;
    if (size > 0) {
        d.data = static_cast<uint8_t *>(malloc(size));
        if (d.data == nullptr) {
            return;
        }
        memcpy(d.data, data, size);
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (closing_) {
            free(d.data);
            return;
        }
        // Local ids keep two clients' colliding request ids apart.
        d.localId = nextLocalId_++;
        if (nextLocalId_ == 0) {
            nextLocalId_ = 1;
        }
        if (kind == Kind::kCall) {
            routes_[d.localId] = Route{conn, wireId};
            routeOrder_.push_back(d.localId);
            ForgetBeyondLimit();
        }
        queue_.push_back(d);
    }
    queueCv_.notify_one();
}

void Endpoint::ForgetBeyondLimit() {
    // Answered calls leave their id behind in routeOrder_: only calls still
    // open count towards the limit, and the stale ids are swept out.
    while (!routeOrder_.empty() &&
           (routes_.count(routeOrder_.front()) == 0 || routes_.size() > kMaxOpenCalls)) {
        routes_.erase(routeOrder_.front());
        routeOrder_.pop_front();
    }
    if (routeOrder_.size() > 2 * kMaxOpenCalls) {
        std::deque<uint32_t> open;
        for (uint32_t id : routeOrder_) {
            if (routes_.count(id) != 0) {
                open.push_back(id);
            }
        }
        routeOrder_.swap(open);
    }
}

void Endpoint::RemoveRoutesOf(const Connection *conn) {
    for (auto it = routes_.begin(); it != routes_.end();) {
        auto target = it->second.conn.lock();
        if (target == nullptr || target.get() == conn) {
            it = routes_.erase(it);
        } else {
            ++it;
        }
    }
}

void Endpoint::OnGone(const std::shared_ptr<Connection> &conn, bool wasEstablished) {
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = live_.begin(); it != live_.end(); ++it) {
            if (*it == conn) {
                live_.erase(it);
                break;
            }
        }
        RemoveRoutesOf(conn.get());
        if (wasEstablished && live_.empty() && !closing_ && callback_) {
            Delivery gone;
            gone.peerGone = true;
            queue_.push_back(gone);
            notify = true;
        }
    }
    if (notify) {
        queueCv_.notify_one();
    }
}

size_t Endpoint::ReapDeadConnections() {
    std::vector<std::shared_ptr<Connection>> dead;
    {
        std::lock_guard<std::mutex> lock(mu_);
        dead = TakeDeadConnections();
    }
    for (auto &d : dead) {
        d->Stop();  // their readers have ended or are ending: reap them
    }
    return dead.size();
}

std::vector<std::shared_ptr<Connection>> Endpoint::TakeDeadConnections() {
    std::vector<std::shared_ptr<Connection>> dead;
    for (auto it = conns_.begin(); it != conns_.end();) {
        if ((*it)->Dead()) {
            dead.push_back(*it);
            it = conns_.erase(it);
        } else {
            ++it;
        }
    }
    return dead;
}

void Endpoint::AcceptLoop() {
    pthread_setname_np(pthread_self(), "pipelink-accept");
    for (;;) {
        pollfd fds[2] = {{listening_.sock, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return;
        }
        int sock = accept4(listening_.sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) {
            // Out of descriptors (e.g. peers that connect and hang up in a
            // burst): ended connections still hold theirs, so free them; when
            // none has ended yet, pause instead of spinning on the queue.
            if (ReapDeadConnections() == 0 && WaitReadable(wakeFd_, kAcceptRetryPauseMs) != 0) {
                return;
            }
            continue;
        }
        auto conn = std::make_shared<Connection>(sock, this);
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (closing_) {
                return;  // conn closes its socket when dropped
            }
            conns_.push_back(conn);
        }
        ReapDeadConnections();
        try {
            conn->StartReader(true);
        } catch (const std::system_error &) {
            std::lock_guard<std::mutex> lock(mu_);
            conns_.pop_back();
        }
    }
}

void Endpoint::DispatchLoop() {
    pthread_setname_np(pthread_self(), "pipelink-disp");
    for (;;) {
        Delivery d;
        {
            std::unique_lock<std::mutex> lock(mu_);
            queueCv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (closing_) {
                return;  // the destructor frees what is still queued
            }
            d = queue_.front();
            queue_.pop_front();
        }
        EzcomRequest request = {d.localId, d.data, d.size};
        try {
            callback_(fd_, d.peerGone ? nullptr : &request);
        } catch (...) {
            // A throwing callback must not end the endpoint's only dispatch thread.
        }
        free(d.data);
    }
}

}  // namespace pipelink
