// Two calls at the same moment: each on a thread of its own, both released
// together once both threads run, so that neither has a head start.
#ifndef TESTSUPPORT_TOGETHER_H
#define TESTSUPPORT_TOGETHER_H

#include <atomic>
#include <functional>
#include <thread>

namespace testsupport {

// Returns once both calls returned.
inline void RunTogether(const std::function<void()> &first, const std::function<void()> &second) {
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    auto run = [&](const std::function<void()> &call) {
        waiting++;
        while (!go) {
        }
        call();
    };
    std::thread one(run, std::cref(first));
    std::thread two(run, std::cref(second));
    while (waiting < 2) {
    }
    go = true;
    one.join();
    two.join();
}

}  // namespace testsupport

#endif
