// Bounded polling: tests wait for what another process or thread does, but
// never longer than a limit, so a fault shows as a failure, not a hang.
#ifndef TESTSUPPORT_WAIT_H
#define TESTSUPPORT_WAIT_H

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Checks cond every step until it holds (true) or timeout has passed (false).
inline bool WaitFor(const std::function<bool()> &cond, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                    std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace testsupport

#endif
