#ifndef TESTSUPPORT_LINE_READER_H
#define TESTSUPPORT_LINE_READER_H

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace testsupport {

// The next '\n'-ended line a child writes to fd, without its '\n'; bytes read
// past it stay in pending for the next call. "" when timeoutMs passes, the
// descriptor is closed (< 0) or the child's end is reached.
inline std::string ReadLineFrom(int fd, std::string &pending, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || fd < 0) {
            return "";
        }
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) {
            return "";
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace testsupport

#endif
