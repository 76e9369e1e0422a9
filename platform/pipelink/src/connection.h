// One connected pipe socket with its reader thread. Responses go straight
// to the RPC waiting for them (matched by id); requests go to the owning
// endpoint's dispatch queue.
#ifndef PIPELINK_CONNECTION_H
#define PIPELINK_CONNECTION_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "pipelink.h"
#include "wire.h"

namespace pipelink {

class Endpoint;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(int sock, Endpoint *owner);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Starts the reader thread; a server side first waits for the client's
    // hello and admits the connection. Throws std::system_error.
    void StartReader(bool serverSide);
    // Ends the reader (the peer sees the connection close) and joins it.
    void Stop();
    bool Dead();

    int Send(Kind kind, uint32_t id, const void *data, uint32_t size);
    // Sends a call and waits for its reply; timeoutMs < 0 waits without limit.
    int Call(const void *data, uint32_t size, int timeoutMs, EzcomResponse *response, uint32_t *id);

  private:
    void ReaderLoop(bool serverSide);
    bool ServerHandshake(uint8_t *buf, size_t bufSize);
    // Send that gives up with -ETIMEDOUT at deadline, also while another
    // sender holds the socket.
    int SendBy(std::chrono::steady_clock::time_point deadline, Kind kind, uint32_t id, const void *data,
               uint32_t size);
    void DeliverReply(uint32_t id, const uint8_t *payload, uint32_t size);
    void MarkDead();

    struct PendingCall {
        std::condition_variable cv;
        bool done = false;
        int rc = 0;
        uint8_t *data = nullptr;
        uint32_t size = 0;
    };

    const int sock_;
    Endpoint *const owner_;  // outlives the reader: Endpoint::Close joins it
    std::thread reader_;
    // The turn to write on the socket: one packet at a time, and the welcome
    // before any other. Kept as a flag under sendMu_ so that a timed call can
    // stop waiting for its turn at its deadline.
    class SendTurn;
    std::mutex sendMu_;
    std::condition_variable sendCv_;
    bool sending_ = false;
    std::mutex mu_;  // guards dead_ and pending_
    bool dead_ = false;
    std::unordered_map<uint32_t, PendingCall *> pending_;
};

// Ids of outgoing requests, unique in this process; never 0.
uint32_t NextWireId();

}  // namespace pipelink

#endif
