// Packet format on a pipe socket: one message per SOCK_SEQPACKET packet, a
// 16-byte little-endian header followed by the payload.
#ifndef PIPELINK_WIRE_H
#define PIPELINK_WIRE_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pipelink {

enum class Kind : uint32_t {
    kHello = 1,    // client -> server, first packet of a connection
    kWelcome = 2,  // server -> client, the connection is admitted
    kRefuse = 3,   // server -> client, id carries the positive errno; then closed
    kSend = 4,     // one-way request
    kCall = 5,     // request that waits for a kReply with the same id
    kReply = 6,    // answer to a kCall
};

struct Header {
    uint32_t kind;
    uint32_t id;
    uint32_t size;      // payload bytes after the header
    uint32_t reserved;  // written 0, ignored
};

constexpr size_t kHeaderSize = 16;

// Sends one packet; 0 or a negative errno. Never raises SIGPIPE. With
// waitMs >= 0 it gives up with -ETIMEDOUT when the peer's queue stays full
// that long; with waitMs < 0 it waits as long as it takes.
int SendPacket(int sock, Kind kind, uint32_t id, const void *data, uint32_t size, int waitMs = -1);

// Receives one packet into buf (header included). Returns the packet length
// (> 0), 0 at end of stream, or a negative errno; -EBADMSG when the packet is
// malformed (empty, short, truncated or its size field disagrees), which
// callers skip; -EAGAIN when wait is false and no packet is there.
long RecvPacket(int sock, uint8_t *buf, size_t bufSize, Header *header, bool wait = true);

// Whole milliseconds (rounded up) left until deadline; 0 once it has passed.
int MsUntil(std::chrono::steady_clock::time_point deadline);

// Waits until sock is readable or timeoutMs passes; 1, 0 on time-out, -errno.
int WaitReadable(int sock, int timeoutMs);

}  // namespace pipelink

#endif
