#include "endpoint.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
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

// The endpoint whose callback this thread is running, if any.
thread_local const Endpoint *invokingEndpoint = nullptr;

// Calls whose reply is still owed; the oldest are forgotten beyond this, so a
// peer that never hears back cannot grow the table without bound.
constexpr size_t kMaxOpenCalls = 4096;

// Bytes of requests that may wait for the callback, each counted with its
// bookkeeping. Readers stop reading their sockets while the queue is full,
// so a peer that sends faster than the callback handles meets the kernel's
// push-back instead of growing memory. Callers waiting for a reply still
// read past requests to reach it, and each reader may add the one request
// it holds, so the queue may pass this by that much.
constexpr size_t kMaxQueuedBytes = 1 << 20;
constexpr size_t kQueuedEntryCost = 64;

constexpr uint64_t kKickKey = 0;  // epoll key of the dispatch thread's eventfd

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
    if (kickFd_ >= 0) {
        close(kickFd_);
    }
    if (standbyFd_ >= 0) {
        close(standbyFd_);
    }
    if (listening_.sock >= 0) {
        close(listening_.sock);
    }
}

void Endpoint::StartDispatcher() {
    if (!callback_) {
        return;
    }
    standbyFd_ = epoll_create1(EPOLL_CLOEXEC);
    kickFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = kKickKey;
    if (standbyFd_ < 0 || kickFd_ < 0 || epoll_ctl(standbyFd_, EPOLL_CTL_ADD, kickFd_, &ev) != 0) {
        throw std::system_error(errno, std::generic_category(), "dispatch poller");
    }
    // The thread keeps the endpoint alive: a callback may close its own
    // endpoint, and the thread then still returns through this object.
    auto self = shared_from_this();
    dispatcher_ = std::thread([self] { self->DispatchLoop(); });
}

void Endpoint::StartServer(const std::string &path, const ListeningSocket &listening,
                           const AdmissionRule &rule) {
    // The threads are assigned under mu_, which Close takes before it looks
    // at them: a callback that closes the endpoint at once, before this
    // returns, still finds them to join or detach.
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) {
        // Closed before it started (its descriptor was already listed).
        RemoveSocketFile(path, listening);
        close(listening.sock);
        throw std::system_error(ECANCELED, std::generic_category(), "closed before start");
    }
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
        std::lock_guard<std::mutex> lock(mu_);  // as in StartServer
        if (closing_) {
            throw std::system_error(ECANCELED, std::generic_category(), "closed before start");
        }
        conns_.push_back(conn);
        live_.push_back(conn);
        StartDispatcher();
    }
    AddStandby(*conn);
    // A Close meanwhile has stopped conn, which then starts no reader.
    conn->StartReader(false, shared_from_this());
}

bool Endpoint::WaitForPeer(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return peerCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return !live_.empty() || closing_;
    }) && !live_.empty();
}

bool Endpoint::Close() {
    std::thread acceptor;
    std::thread dispatcher;
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (closing_) {
            // Closed by another thread meanwhile: return once its socket file
            // is gone, so the name can be opened again at once. A callback of
            // this endpoint does not wait: the first Close may be joining its thread.
            if (invokingEndpoint != this) {
                closedCv_.wait(lock, [this] { return closed_; });
            }
            return false;
        }
        closing_ = true;
        acceptor = std::move(acceptor_);
        dispatcher = std::move(dispatcher_);
    }
    peerCv_.notify_all();
    roomCv_.notify_all();
    if (acceptor.joinable()) {
        uint64_t one = 1;
        if (write(wakeFd_, &one, sizeof(one)) < 0) {
            shutdown(listening_.sock, SHUT_RDWR);  // also ends a blocked poll
        }
        acceptor.join();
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
    // Every socket is shut first: a callback still running on one reader
    // may wait for an answer on another connection, which then fails.
    for (auto &conn : conns) {
        conn->Shutdown();
    }
    for (auto &conn : conns) {
        conn->Stop();
    }
    Kick();
    roomCv_.notify_all();
    if (dispatcher.joinable()) {
        if (dispatcher.get_id() == std::this_thread::get_id()) {
            dispatcher.detach();  // closed from the callback: it ends when that returns
        } else {
            dispatcher.join();
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    closedCv_.notify_all();
    return true;
}

std::shared_ptr<Connection> Endpoint::PickConnection() {
    std::lock_guard<std::mutex> lock(mu_);
    return live_.empty() ? nullptr : live_.back();
}

int Endpoint::Reply(uint32_t localId, const void *data, uint32_t size) {
    Route route;
    {
        std::lock_guard<std::mutex> lock(routeMu_);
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

int Endpoint::OnEstablished(const std::shared_ptr<Connection> &conn) {
    AddStandby(*conn);  // disarmed; a refused connection leaves it with its socket
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Requests go to the newest client: a second one would take them over.
        if (rule_.singleClient && !live_.empty()) {
            return -EBUSY;
        }
        live_.push_back(conn);
    }
    peerCv_.notify_all();
    return 0;
}

Intake Endpoint::OnRequest(const std::shared_ptr<Connection> &conn, Kind kind, uint32_t wireId,
                           const uint8_t *data, uint32_t size, bool mayRunHere, uint32_t *localId) {
    if (!callback_) {
        return Intake::kDropped;  // nobody listens: the request is dropped
    }
    Delivery d;
    d.size = size;
    d.localId = NewLocalId(conn, kind, wireId);
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (closing_) {
            return Intake::kDropped;
        }
        if (mayRunHere && !running_ && queuedBytes_ == 0) {
            running_ = true;
            *localId = d.localId;
            return Intake::kRunNow;
        }
    }
    // Copied outside the lock; requests of one connection still keep their
    // order, as its socket has one reader at a time.
    if (size > 0) {
        d.data = static_cast<uint8_t *>(malloc(size));
        if (d.data == nullptr) {
            return Intake::kDropped;
        }
        memcpy(d.data, data, size);
    }
    bool wakeDispatcher = false;
    Intake intake;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (closing_) {
            free(d.data);
            return Intake::kDropped;
        }
        bool runHere = Enqueue(d, mayRunHere);
        wakeDispatcher = !running_;
        intake = runHere                            ? Intake::kRunQueue
                 : queuedBytes_ >= kMaxQueuedBytes ? Intake::kQueueFull
                                                   : Intake::kQueued;
        if (runHere) {
            running_ = true;
            wakeDispatcher = false;
        }
    }
    if (wakeDispatcher) {
        Kick();
    }
    return intake;
}

uint32_t Endpoint::NewLocalId(const std::shared_ptr<Connection> &conn, Kind kind, uint32_t wireId) {
    std::lock_guard<std::mutex> lock(routeMu_);
    // Local ids keep two clients' colliding request ids apart.
    uint32_t id = nextLocalId_++;
    if (nextLocalId_ == 0) {
        nextLocalId_ = 1;
    }
    if (kind == Kind::kCall) {
        routes_[id] = Route{conn, wireId};
        routeOrder_.push_back(id);
        ForgetBeyondLimit();
    }
    return id;
}

bool Endpoint::Enqueue(const Delivery &d, bool mayRunHere) {
    queue_.push_back(d);
    queuedBytes_ += d.size + kQueuedEntryCost;
    return mayRunHere && !running_;
}

void Endpoint::Invoke(EzcomRequest *request) {
    const Endpoint *outer = invokingEndpoint;
    invokingEndpoint = this;
    try {
        callback_(fd_, request);
    } catch (...) {
        // A throwing callback must not end the thread that ran it.
    }
    invokingEndpoint = outer;
}

void Endpoint::RunNow(uint32_t localId, const uint8_t *data, uint32_t size) {
    EzcomRequest request = {localId, size > 0 ? const_cast<uint8_t *>(data) : nullptr, size};
    Invoke(&request);
    RunQueue();
}

void Endpoint::RunQueue() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!closing_ && !queue_.empty()) {
        Delivery d = queue_.front();
        queue_.pop_front();
        queuedBytes_ -= d.size + kQueuedEntryCost;
        if (roomWaiters_ > 0) {
            roomCv_.notify_all();
        }
        lock.unlock();
        EzcomRequest request = {d.localId, d.data, d.size};
        Invoke(d.peerGone ? nullptr : &request);
        free(d.data);
        lock.lock();
    }
    running_ = false;  // once closing, the destructor frees what is still queued
}

bool Endpoint::HasRoom() const { return queuedBytes_.load(std::memory_order_relaxed) < kMaxQueuedBytes; }

bool Endpoint::WaitForRoom() {
    if (!callback_ || HasRoom()) {
        return true;  // no callback: requests are dropped, nothing queues
    }
    std::unique_lock<std::mutex> lock(mu_);
    roomWaiters_++;
    roomCv_.wait(lock, [this] { return closing_ || queuedBytes_ < kMaxQueuedBytes; });
    roomWaiters_--;
    return !closing_;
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
    {
        std::lock_guard<std::mutex> lock(routeMu_);
        RemoveRoutesOf(conn.get());
    }
    Intake intake = Intake::kDropped;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = live_.begin(); it != live_.end(); ++it) {
            if (*it == conn) {
                live_.erase(it);
                break;
            }
        }
        if (wasEstablished && live_.empty() && !closing_ && callback_) {
            // After every request read before it, on this thread when no
            // callback runs.
            if (!running_ && queuedBytes_ == 0) {
                running_ = true;
                intake = Intake::kRunNow;
            } else {
                Delivery gone;
                gone.peerGone = true;
                intake = Enqueue(gone, true) ? Intake::kRunQueue : Intake::kQueued;
                if (intake == Intake::kRunQueue) {
                    running_ = true;
                }
            }
        }
    }
    if (intake == Intake::kRunNow) {
        Invoke(nullptr);
        RunQueue();
    } else if (intake == Intake::kRunQueue) {
        RunQueue();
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

void Endpoint::Forget(const Connection &conn) {
    std::shared_ptr<Connection> dropped;  // released after the lock
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end(); ++it) {
        if (it->get() == &conn) {
            dropped = std::move(*it);
            conns_.erase(it);
            break;
        }
    }
}

std::vector<std::shared_ptr<Connection>> Endpoint::TakeDeadConnections() {
    std::vector<std::shared_ptr<Connection>> dead;
    for (auto it = conns_.begin(); it != conns_.end();) {
        if ((*it)->Finished()) {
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
            conn->StartReader(true, shared_from_this());
        } catch (const std::system_error &) {
            std::lock_guard<std::mutex> lock(mu_);
            conns_.pop_back();
        }
    }
}

void Endpoint::Kick() {
    uint64_t one = 1;
    if (kickFd_ >= 0 && write(kickFd_, &one, sizeof(one)) < 0) {
        // Already signalled (the counter is full): the thread wakes anyway.
    }
}

void Endpoint::AddStandby(const Connection &conn) { WatchStandby(EPOLL_CTL_ADD, conn, kDisarmedEvents); }

// Armed while its reader thread runs callbacks, so that what arrives
// meanwhile is still read and queued.
void Endpoint::Lend(const Connection &conn, bool lent) {
    WatchStandby(EPOLL_CTL_MOD, conn, lent ? kArmedEvents : kDisarmedEvents);
}

void Endpoint::WatchStandby(int op, const Connection &conn, uint32_t events) {
    if (standbyFd_ < 0) {
        return;
    }
    epoll_event ev = {};
    ev.events = events;
    ev.data.u64 = conn.serial();
    epoll_ctl(standbyFd_, op, conn.sock(), &ev);
}

std::shared_ptr<Connection> Endpoint::FindConnection(uint64_t serial) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto &conn : conns_) {
        if (conn->serial() == serial) {
            return conn;
        }
    }
    return nullptr;
}

void Endpoint::DispatchLoop() {
    pthread_setname_np(pthread_self(), "pipelink-disp");
    for (;;) {
        epoll_event events[8];
        int n = epoll_wait(standbyFd_, events, 8, -1);
        if (n < 0 && errno != EINTR) {
            return;
        }
        for (int i = 0; i < n; i++) {
            if (events[i].data.u64 == kKickKey) {
                uint64_t count;
                if (read(kickFd_, &count, sizeof(count)) < 0) {
                    // Nothing to take: another wake-up already did.
                }
            } else if (auto conn = FindConnection(events[i].data.u64)) {
                conn->ReadAsStandby();
            }
        }
        bool run = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (closing_) {
                return;  // the destructor frees what is still queued
            }
            // Requests that a waiting caller read, or that arrived while the
            // running thread was about to finish.
            run = !running_ && !queue_.empty();
            running_ = running_ || run;
        }
        if (run) {
            RunQueue();
        }
    }
}

}  // namespace pipelink
