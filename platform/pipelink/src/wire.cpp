#include "wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace pipelink {
namespace {

void PutU32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool PeerHungUp(int sock) {
    pollfd p = {sock, POLLRDHUP, 0};
    int r;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r != 0;  // a failed poll is taken as the end, too
}

}  // namespace

int MsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int SendPacket(int sock, Kind kind, uint32_t id, const void *data, uint32_t size, int waitMs) {
    uint8_t head[kHeaderSize] = {};
    PutU32(head, static_cast<uint32_t>(kind));
    PutU32(head + 4, id);
    PutU32(head + 8, size);
    iovec iov[2] = {{head, sizeof(head)}, {const_cast<void *>(data), size}};
    msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = size > 0 ? 2 : 1;
    const bool bounded = waitMs >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded ? waitMs : 0);
    for (;;) {
        // A packet is queued whole or not at all, so a bounded send can give up cleanly.
        ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0));
        if (n >= 0) {
            return n == static_cast<ssize_t>(kHeaderSize + size) ? 0 : -EIO;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!bounded || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return errno == ECONNRESET || errno == ENOTCONN ? -EPIPE : -errno;
        }
        int left = MsUntil(deadline);
        if (left <= 0) {
            return -ETIMEDOUT;
        }
        pollfd p = {sock, POLLOUT, 0};
        if (poll(&p, 1, left) < 0 && errno != EINTR) {
            return -errno;
        }
    }
}

long RecvPacket(int sock, uint8_t *buf, size_t bufSize, Header *header, bool wait) {
    iovec iov = {buf, bufSize};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    // A peer that hung up with our packets unread leaves a reset, reported
    // once and ahead of what it sent before: read on, so none of that is lost.
    bool resetSeen = false;
    for (;;) {
        n = recvmsg(sock, &msg, wait ? 0 : MSG_DONTWAIT);
        if (n >= 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != ECONNRESET) {
            return -errno;
        }
        if (resetSeen) {
            return 0;
        }
        resetSeen = true;
    }
    if (n == 0) {
        // An empty packet also reads as 0 bytes; only a peer that has hung
        // up leaves the socket in the hang-up state.
        return PeerHungUp(sock) ? 0 : -EBADMSG;
    }
    if ((msg.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(n) < kHeaderSize) {
        return -EBADMSG;
    }
    header->kind = GetU32(buf);
    header->id = GetU32(buf + 4);
    header->size = GetU32(buf + 8);
    header->reserved = GetU32(buf + 12);
    if (header->size != static_cast<size_t>(n) - kHeaderSize) {
        return -EBADMSG;
    }
    return n;
}

int WaitReadable(int sock, int timeoutMs) {
    pollfd p = {sock, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        if (r >= 0) {
            return r;
        }
        if (errno != EINTR) {
            return -errno;
        }
    }
}

}  // namespace pipelink
