// An open pipe: a server (listening socket, acceptor thread, any number of
// connections) or a client (one connection), plus the dispatch thread that
// runs the receive callback for one request at a time.
#ifndef PIPELINK_ENDPOINT_H
#define PIPELINK_ENDPOINT_H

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
    void Close();

    // The newest live connection, which requests on this descriptor use.
    std::shared_ptr<Connection> PickConnection();
    // Sends the reply to the request the callback saw with localId.
    int Reply(uint32_t localId, const void *data, uint32_t size);

    // From the connections' reader threads.
    int Admit(int sock) const { return AdmitPeer(sock, rule_); }
    void OnEstablished(const std::shared_ptr<Connection> &conn);
    void OnRequest(const std::shared_ptr<Connection> &conn, Kind kind, uint32_t wireId, const uint8_t *data,
                   uint32_t size);
    void OnGone(const std::shared_ptr<Connection> &conn, bool wasEstablished);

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
    // Keeps at most kMaxOpenCalls unanswered calls, forgetting the oldest; mu_ held.
    void ForgetBeyondLimit();
    void RemoveRoutesOf(const Connection *conn);
    std::vector<std::shared_ptr<Connection>> TakeDeadConnections();
    // Stops and drops the connections whose reader has ended; their count.
    size_t ReapDeadConnections();

    const int fd_;
    const EzcomCallback callback_;
    std::string path_;
    ListeningSocket listening_;
    AdmissionRule rule_;
    int wakeFd_ = -1;  // eventfd that ends the acceptor's poll
    std::thread acceptor_;
    std::thread dispatcher_;

    std::mutex mu_;  // guards everything below
    bool closing_ = false;
    bool closed_ = false;  // the first Close has finished
    std::condition_variable closedCv_;
    std::thread::id dispatcherId_;
    std::vector<std::shared_ptr<Connection>> conns_;  // every started one, until reaped
    std::vector<std::shared_ptr<Connection>> live_;   // established and not gone, oldest first
    std::condition_variable peerCv_;
    std::deque<Delivery> queue_;
    std::condition_variable queueCv_;
    uint32_t nextLocalId_ = 1;
    std::unordered_map<uint32_t, Route> routes_;  // calls awaiting their reply
    std::deque<uint32_t> routeOrder_;
};

}  // namespace pipelink

#endif
