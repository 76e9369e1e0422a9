#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "iam_freq_limit.h"

using namespace VuIam;

namespace {

// Checks on many threads against limits being changed: no open beyond the
// limit is let through, whatever the interleaving.
TEST(FreqLimitConcurrency, ChecksAndUpdatesInParallel) {
    ASSERT_EQ(IamUpdateFreqLimit("/res/busy", 10), 0);
    std::atomic<int> allowed{0};
    std::atomic<bool> stop{false};
    std::thread updater([&] {
        for (int i = 0; !stop.load(); i++) {
            IamUpdateFreqLimit("/res/churn" + std::to_string(i % 8), i % 3);
        }
    });
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> checkers;
    for (int t = 0; t < 4; t++) {
        checkers.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                if (IamCheckFrequency("shared", "/res/busy")) allowed++;
                IamCheckFrequency("p" + std::to_string(t), "/res/churn" + std::to_string(i % 8));
            }
        });
    }
    for (auto &thread : checkers) thread.join();
    auto elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    updater.join();
    // Within one window no more than the limit passes.
    if (elapsed < std::chrono::milliseconds(900)) {
        EXPECT_LE(allowed.load(), 10);
    }
    EXPECT_GE(allowed.load(), 1);
    for (int i = 0; i < 8; i++) IamUpdateFreqLimit("/res/churn" + std::to_string(i), 0);
    IamUpdateFreqLimit("/res/busy", 0);
}

}  // namespace
