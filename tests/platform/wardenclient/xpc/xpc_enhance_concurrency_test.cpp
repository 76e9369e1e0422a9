// The security extension's change event: the registered callback runs when
// the event fires, and unregistering waits for a call that is running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "xpc_enhance.h"

using namespace VuIam;

TEST(XpcEnhanceConcurrency, ChangeEventCallsTheRegisteredCallbackOnly) {
    XpcEnhance xpc;
    int calls = 0;
    XpcEnhanceFireChange();  // nothing registered
    xpc.RegisterChangeCallback([&calls] { ++calls; });
    XpcEnhanceFireChange();
    XpcEnhanceFireChange();
    EXPECT_EQ(calls, 2);
    xpc.UnregisterChangeCallback();
    XpcEnhanceFireChange();
    EXPECT_EQ(calls, 2);
}

TEST(XpcEnhanceConcurrency, UnregisterWaitsForARunningCall) {
    XpcEnhance xpc;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    xpc.RegisterChangeCallback([&] {
        entered.set_value();
        released.wait();
        finished.store(true);
    });
    std::thread firing([] { XpcEnhanceFireChange(); });
    entered.get_future().wait();
    auto unregistered = std::async(std::launch::async, [&] {
        xpc.UnregisterChangeCallback();
        return finished.load();
    });
    EXPECT_EQ(unregistered.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(unregistered.get());  // returned only after the call ended
    firing.join();
}
