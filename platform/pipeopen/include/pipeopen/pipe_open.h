// Opening a pipelink endpoint as warden and its client library do: one
// attribute record with the fields every caller fills alike, and one more
// attempt when the first open reports -EAGAIN (the other end was busy
// setting up its own side).
#ifndef PIPEOPEN_PIPE_OPEN_H
#define PIPEOPEN_PIPE_OPEN_H

#include <cerrno>
#include <cstdint>
#include <utility>

#include "pipelink.h"

// A server endpoint named name: any pid, socket group kept, no wait for the
// other end, pair-local, any context. Callers change what differs.
inline EzcomOpenAttr PipeOpenAttr(const char *name, EzcomCallback callback = nullptr) {
    EzcomOpenAttr attr{};
    attr.name = name;
    attr.callback = std::move(callback);
    attr.optionA = -1;
    attr.optionB = 1;
    attr.gid = -1;
    attr.linkFlags = 1;
    attr.reserved = 0;
    attr.pid = -1;
    attr.isServer = true;
    attr.domain = 0;
    attr.context = nullptr;
    return attr;
}

// EzcomOpen's result, after a second attempt when the first one gave -EAGAIN;
// beforeRetry(firstResult) runs just before that second attempt (to log it).
template <typename BeforeRetry>
int OpenPipeRetryOnce(const EzcomOpenAttr &attr, BeforeRetry &&beforeRetry) {
    int fd = EzcomOpen(&attr);
    if (fd == -EAGAIN) {
        beforeRetry(fd);
        fd = EzcomOpen(&attr);
    }
    return fd;
}

inline int OpenPipeRetryOnce(const EzcomOpenAttr &attr) {
    return OpenPipeRetryOnce(attr, [](int) {});
}

#endif
