// An open pipe: a server (listening socket, acceptor thread, any number of
// connections) or a client (one connection). The receive callback runs for
// one request at a time: on the thread that read the request when no other
// callback runs, else from a bounded queue that the running thread empties
// next. A dispatch thread runs what a waiting caller read and queued, and
// stands in as the reader of a connection whose reader runs callbacks.
#ifndef PIPELINK_ENDPOINT_H
#define PIPELINK_ENDPOINT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "connection.h"
#include "peer_admission.h"
#include "pipelink.h"
#include "socket_file.h"

namespace pipelink {

// What became of a received request.
enum class Intake {
    kDropped,    // no callback, or the endpoint is closing
    kQueued,     // another thread runs it
    kQueueFull,  // queued, and the queue is full: stop reading until WaitForRoom
    kRunNow,     // the reading thread runs it (RunNow) straight from its buffer
    kRunQueue,   // queued behind others, and the reading thread runs them all (RunQueue)
};

class Endpoint : public std::enable_shared_from_this<Endpoint> {
  public:
    Endpoint(int fd, EzcomCallback callback);
    ~Endpoint();
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    int fd() const { return fd_; }

    // Takes over a listening socket and starts the acceptor. Throws std::system_error.
    void StartServer(const std::string &path, const ListeningSocket &listening, const AdmissionRule &rule);
    // Takes over a connected, welcomed socket. Throws std::system_error.
    void StartClient(int sock);
    // Waits until a peer is connected; false after timeoutMs.
    bool WaitForPeer(int timeoutMs);
    // Stops every thread (unless called from the callback, whose thread then
    // ends after it), closes the connections and removes a server's file.
    // False when another call had begun closing it: this one then returns once
    // that has finished, unless it runs in a callback of this endpoint.
    bool Close();

    // The newest live connection, which requests on this descriptor use.
    std::shared_ptr<Connection> PickConnection();
    // Sends the reply to the request the callback saw with localId.
    int Reply(uint32_t localId, const void *data, uint32_t size);

    // From the connections' reader threads.
    int Admit(int sock) const { return AdmitPeer(sock, rule_); }
    // Lists an admitted connection; -EBUSY (not listed) when the endpoint
    // takes one client only and already has it.
    int OnEstablished(const std::shared_ptr<Connection> &conn);
    // A request read by a connection's reader thread (mayRunHere) or by a
    // caller waiting for its reply, which never runs callbacks. *localId
    // names it for RunNow.
    Intake OnRequest(const std::shared_ptr<Connection> &conn, Kind kind, uint32_t wireId, const uint8_t *data,
                     uint32_t size, bool mayRunHere, uint32_t *localId);
    // After kRunNow: runs the callback on data, then everything queued meanwhile.
    void RunNow(uint32_t localId, const uint8_t *data, uint32_t size);
    // After kRunQueue: runs everything queued.
    void RunQueue();
    // Waits until the delivery queue has room; false once the endpoint closes.
    bool WaitForRoom();
    bool HasRoom() const;
    // While lent, what arrives on conn wakes the dispatch thread to read it.
    void Lend(const Connection &conn, bool lent);
    void OnGone(const std::shared_ptr<Connection> &conn, bool wasEstablished);
    // Stops and drops the connections whose reader has ended; their count.
    size_t ReapDeadConnections();
    // From a connection's reader thread as it ends: drops the endpoint's
    // reference to it (unless Close took it first and joins the thread).
    void Forget(const Connection &conn);

  private:
    struct Delivery {
        bool peerGone = false;
        uint32_t localId = 0;
        uint8_t *data = nullptr;
        uint32_t size = 0;
    };
    struct Route {
        std::weak_ptr<Connection> conn;
        uint32_t wireId = 0;
    };

    void StartDispatcher();
    void AcceptLoop();
    void DispatchLoop();
    void Invoke(EzcomRequest *request);
    void Kick();  // wakes the dispatch thread
    void AddStandby(const Connection &conn);
    // Adds conn to the dispatch thread's epoll set, or changes its events (op).
    void WatchStandby(int op, const Connection &conn, uint32_t events);
    std::shared_ptr<Connection> FindConnection(uint64_t serial);
    // Adds d to the queue; true when the calling thread is to run the queue; mu_ held.
    bool Enqueue(const Delivery &d, bool mayRunHere);
    // A new local id for a request; a call's route to its connection is kept.
    uint32_t NewLocalId(const std::shared_ptr<Connection> &conn, Kind kind, uint32_t wireId);
    // Keeps at most kMaxOpenCalls unanswered calls, forgetting the oldest; routeMu_ held.
    void ForgetBeyondLimit();
    void RemoveRoutesOf(const Connection *conn);  // routeMu_ held
    std::vector<std::shared_ptr<Connection>> TakeDeadConnections();

    const int fd_;
    const EzcomCallback callback_;
    std::string path_;
    ListeningSocket listening_;
    AdmissionRule rule_;
    int wakeFd_ = -1;     // eventfd that ends the acceptor's poll
    int kickFd_ = -1;     // eventfd that wakes the dispatch thread
    int standbyFd_ = -1;  // the dispatch thread's epoll set: kickFd_ and every connection

    std::mutex mu_;  // guards the threads, the connections and the delivery queue below
    // Assigned by the Start calls and taken by Close, each under mu_.
    std::thread acceptor_;
    std::thread dispatcher_;
    bool closing_ = false;
    bool closed_ = false;  // the first Close has finished
    std::condition_variable closedCv_;
    std::vector<std::shared_ptr<Connection>> conns_;  // every started one, until reaped
    std::vector<std::shared_ptr<Connection>> live_;   // established and not gone, oldest first
    std::condition_variable peerCv_;
    std::deque<Delivery> queue_;
    bool running_ = false;  // a thread runs the callback or empties the queue
    std::atomic<size_t> queuedBytes_{0};  // written under mu_; HasRoom reads it without the lock
    std::condition_variable roomCv_;
    int roomWaiters_ = 0;

    std::mutex routeMu_;  // guards the ids and routes below
    uint32_t nextLocalId_ = 1;
    std::unordered_map<uint32_t, Route> routes_;  // calls awaiting their reply
    std::deque<uint32_t> routeOrder_;
};

}  // namespace pipelink

#endif
