// One connected pipe socket. Its socket is read by one thread at a time:
// either the connection's reader thread or a caller waiting for its own
// reply, which then reads without a hand-off to it. Replies go to the call
// waiting for them (matched by id); requests go to the owning endpoint,
// which may run the callback on the reading thread itself.
#ifndef PIPELINK_CONNECTION_H
#define PIPELINK_CONNECTION_H

#include <sys/epoll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "pipelink.h"
#include "wire.h"

namespace pipelink {

class Endpoint;

// Poller events of a connection's socket, for its reader thread and for the
// dispatch thread's standby: armed, they wake on every new packet and on
// hang-up; disarmed, on hang-up only, once.
constexpr uint32_t kArmedEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;
constexpr uint32_t kDisarmedEvents = EPOLLET;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(int sock, Endpoint *owner);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Starts the reader thread, which keeps owner alive while it runs; a
    // server side first waits for the client's hello and admits the
    // connection. Throws std::system_error.
    void StartReader(bool serverSide, std::shared_ptr<Endpoint> owner);
    // Shuts the socket: the peer sees the connection close, readers end.
    void Shutdown();
    // Ends the reader (the peer sees the connection close) and joins it,
    // unless called on the reader thread itself (from a callback).
    void Stop();
    // The peer is gone or the connection was stopped.
    bool Dead();
    int sock() const { return sock_; }
    // Unique in the process, never 0.
    uint64_t serial() const { return serial_; }
    // From the dispatch thread while this connection is lent: reads what
    // came while the reader thread runs callbacks, unless someone else reads.
    void ReadAsStandby();
    // The reader thread has returned: Stop no longer waits for anything.
    bool Finished();

    int Send(Kind kind, uint32_t id, const void *data, uint32_t size);
    // Sends a call and waits for its reply; timeoutMs < 0 waits without limit.
    int Call(const void *data, uint32_t size, int timeoutMs, EzcomResponse *response, uint32_t *id);

  private:
    struct PendingCall {
        std::condition_variable cv;
        bool done = false;
        bool promoted = false;  // handed the socket by the previous reading caller
        int rc = 0;
        uint8_t *data = nullptr;
        uint32_t size = 0;
    };
    // Who reads the socket now. While a caller reads, the reader thread's
    // poller is disarmed so the reply wakes the caller alone.
    enum class Reading { kNobody, kReaderThread, kCaller, kStandby };
    enum class ReadOutcome { kDrained, kRanCallback, kQueueFull, kEnd };

    void ReaderLoop(bool serverSide);
    void ReadUntilEnd(uint8_t *buf, size_t bufSize);
    ReadOutcome ReadAsReaderThread(uint8_t *buf, size_t bufSize);
    // Reads and queues what is there while the callback's turn is taken;
    // true when the socket was found empty.
    bool ReadAhead(uint8_t *buf, size_t bufSize);
    bool ServerHandshake(uint8_t *buf, size_t bufSize);
    int CreatePoller();
    // Send that gives up with -ETIMEDOUT at deadline, also while another
    // sender holds the socket.
    int SendBy(std::chrono::steady_clock::time_point deadline, Kind kind, uint32_t id, const void *data,
               uint32_t size);
    // Takes the socket for the calling thread when nobody reads it.
    bool TakeReading();
    // Waits for call's reply, reading the socket itself when nobody else does.
    void AwaitReply(PendingCall *call, const std::chrono::steady_clock::time_point *deadline);
    // Reads as the calling thread until call is answered, the connection
    // ends or deadline passes.
    void ReadForCall(PendingCall *call, const std::chrono::steady_clock::time_point *deadline);
    // Takes in a packet read by a thread that runs no callback: a reply goes
    // to its call, a request to the endpoint's queue; other kinds are ignored.
    void PassOnWithoutRunning(const Header &h, const uint8_t *payload);
    void DeliverReply(uint32_t id, const uint8_t *payload, uint32_t size);
    void MarkDead();
    // Passes the socket to a waiting caller, else back to the reader thread; mu_ held.
    void ReleaseReading();
    // Arms or disarms the reader thread's poller, re-arming anyway on
    // recheck so that unread packets signal again; mu_ held.
    void SetArmed(bool armed, bool recheck);

    const int sock_;
    const uint64_t serial_;
    Endpoint *const owner_;  // kept alive by the reader thread
    int pollFd_ = -1;        // the reader thread's epoll set, edge-triggered on sock_
    // The turn to write on the socket: one packet at a time, and the welcome
    // before any other. Kept as a flag under sendMu_ so that a timed call can
    // stop waiting for its turn at its deadline.
    class SendTurn;
    std::mutex sendMu_;
    std::condition_variable sendCv_;
    bool sending_ = false;
    std::mutex mu_;  // guards everything below
    // Assigned and taken under mu_: a reader that stops its own connection at
    // once still finds itself here, whichever thread gets the lock first.
    std::thread reader_;
    bool stopped_ = false;  // Stop has run: no reader starts any more
    bool dead_ = false;
    bool finished_ = false;
    Reading reading_ = Reading::kNobody;
    bool armed_ = true;
    std::unordered_map<uint32_t, PendingCall *> pending_;
    std::deque<PendingCall *> followers_;  // calls waiting for the socket, oldest first
};

// Ids of outgoing requests, unique in this process; never 0.
uint32_t NextWireId();

}  // namespace pipelink

#endif
