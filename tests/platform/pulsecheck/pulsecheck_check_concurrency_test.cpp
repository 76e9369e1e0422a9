// The checking side against real datagrams: loss and recovery timing, and
// what DisableAllCheckHeartBeat promises to a caller racing a callback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pulsecheck.h"
#include "testsupport/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kLossMs = 300;

// One socket folder for the whole program: the checker binds once per process.
// Removed at exit; the library's threads, never stopped, keep only their
// descriptors, which outlive the socket files.
testsupport::TempDir &Folder() {
    static testsupport::TempDir dir;
    static const bool configured = [] {
        setenv("PULSECHECK_DIR", dir.path().c_str(), 1);
        setenv("PULSECHECK_SELF_NAME", "checker", 1);
        setenv("PULSECHECK_LOSS_MS", std::to_string(kLossMs).c_str(), 1);
        setenv("PULSECHECK_SEND_MS", "40", 1);
        return true;
    }();
    (void)configured;
    return dir;
}

struct Event {
    std::string name;
    uint32_t state;
    Clock::time_point at;
};

std::mutex eventsMutex;
std::condition_variable eventsCond;
std::vector<Event> events;

int Record(const char *name, uint64_t len, uint64_t reserved, uint32_t state) {
    EXPECT_EQ(strlen(name), len);
    EXPECT_EQ(reserved, 0u);
    std::lock_guard<std::mutex> guard(eventsMutex);
    events.push_back({name, state, Clock::now()});
    eventsCond.notify_all();
    return 1;
}

std::vector<Event> EventsOf(const std::string &name) {
    std::lock_guard<std::mutex> guard(eventsMutex);
    std::vector<Event> out;
    for (const auto &e : events) {
        if (e.name == name) out.push_back(e);
    }
    return out;
}

// Waits (bounded) until name has count events.
bool WaitEvents(const std::string &name, size_t count, int timeoutMs = 3000) {
    auto deadline = Clock::now() + milliseconds(timeoutMs);
    while (EventsOf(name).size() < count) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// The address of a socket file in the folder.
sockaddr_un FolderSocket(const std::string &file) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = Folder() / file;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    return addr;
}

// A beat as a sender on the card sends it: the bare name in one datagram,
// from a socket of the test's own.
void Beat(const std::string &name) {
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr = FolderSocket("hb.checker");
    EXPECT_EQ(sendto(s, name.data(), name.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)),
              static_cast<ssize_t>(name.size()));
    close(s);
}

// Beats every 40 ms until stopped.
class Beater {
  public:
    explicit Beater(std::string name) : name_(std::move(name)), thread_([this] {
        while (!stop_) {
            last_ = Clock::now();
            Beat(name_);
            std::this_thread::sleep_for(milliseconds(40));
        }
    }) {}
    ~Beater() { Stop(); }
    // Stops beating; the time the last beat was sent (taken just before it).
    Clock::time_point Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return last_;
    }

  private:
    std::string name_;
    std::atomic<bool> stop_{false};
    Clock::time_point last_;  // written by the thread only, read after the join
    std::thread thread_;
};

TEST(PulsecheckConcurrency, LossAfterSilenceOnceThenRecoveryAtTheNextBeat) {
    Folder();
    ASSERT_EQ(RegisterCheckHeartBeat("beating", 7, 0, Record), 0);
    auto beater = std::make_unique<Beater>("beating");
    std::this_thread::sleep_for(milliseconds(3 * kLossMs));
    EXPECT_TRUE(EventsOf("beating").empty()) << "a beating name is never lost";

    // Silent from the last beat on (a loaded machine may have delayed it).
    Clock::time_point silent = beater->Stop();
    ASSERT_TRUE(WaitEvents("beating", 1));
    auto lost = EventsOf("beating");
    EXPECT_EQ(lost[0].state, 1u);
    auto after = std::chrono::duration_cast<milliseconds>(lost[0].at - silent).count();
    EXPECT_GE(after, kLossMs);
    EXPECT_LE(after, kLossMs + 1500);
    std::this_thread::sleep_for(milliseconds(2 * kLossMs));
    EXPECT_EQ(EventsOf("beating").size(), 1u) << "a loss is reported once";

    Clock::time_point back = Clock::now();
    Beat("beating");
    ASSERT_TRUE(WaitEvents("beating", 2));
    auto recovered = EventsOf("beating")[1];
    EXPECT_EQ(recovered.state, 0u);
    EXPECT_LE(std::chrono::duration_cast<milliseconds>(recovered.at - back).count(), 1000);
    // Silent again: lost again.
    ASSERT_TRUE(WaitEvents("beating", 3));
    EXPECT_EQ(EventsOf("beating")[2].state, 1u);
    EXPECT_EQ(UnregisterCheckHeartBeat("beating", 7), 0);
}

TEST(PulsecheckConcurrency, SilenceCountsFromRegistrationAndEndsWithUnregistration) {
    Folder();
    Clock::time_point registered = Clock::now();
    ASSERT_EQ(RegisterCheckHeartBeat("mute", 4, 0, Record), 0);
    EXPECT_EQ(RegisterCheckHeartBeat("mute", 4, 0, Record), -EEXIST);
    ASSERT_TRUE(WaitEvents("mute", 1));
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(EventsOf("mute")[0].at - registered).count(), kLossMs);

    ASSERT_EQ(UnregisterCheckHeartBeat("mute", 4), 0);
    EXPECT_EQ(UnregisterCheckHeartBeat("mute", 4), -ENOENT);
    Beat("mute");  // nobody watches it any more: no recovery
    std::this_thread::sleep_for(milliseconds(2 * kLossMs));
    EXPECT_EQ(EventsOf("mute").size(), 1u);

    // Watched anew, it starts unseen.
    ASSERT_EQ(RegisterCheckHeartBeat("mute", 4, 0, Record), 0);
    ASSERT_TRUE(WaitEvents("mute", 2));
    EXPECT_EQ(EventsOf("mute")[1].state, 1u);
    EXPECT_EQ(UnregisterCheckHeartBeat("mute", 4), 0);
}

TEST(PulsecheckConcurrency, BadNamesAreRefused) {
    Folder();
    std::string longName(101, 'x');
    struct Case {
        const char *name;
        uint32_t len;
    } cases[] = {{nullptr, 3}, {"abc", 0}, {longName.c_str(), 101}, {"ab", 3}};
    for (const auto &c : cases) {
        EXPECT_EQ(RegisterCheckHeartBeat(c.name, c.len, 0, Record), -EINVAL) << c.len;
    }
    EXPECT_EQ(RegisterCheckHeartBeat("ok", 2, 0, nullptr), -EINVAL);
    // 100 bytes is the longest name.
    EXPECT_EQ(RegisterCheckHeartBeat(longName.c_str(), 100, 0, Record), 0);
    EXPECT_EQ(UnregisterCheckHeartBeat(longName.c_str(), 100), 0);
}

// The sender sends the bare name to the target's socket, again and again.
TEST(PulsecheckConcurrency, SenderBeatsTowardsTheTargetSocket) {
    Folder();
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr = FolderSocket("hb.target");
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    timeval tv{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    SendHeartBeatParam param = {10, 1};
    ASSERT_EQ(RegisterSendHeartBeat("sender", 6, "target", 6, &param), 0);
    char buf[128];
    for (int i = 0; i < 3; i++) {
        ssize_t n = recv(s, buf, sizeof(buf), 0);
        ASSERT_EQ(n, 6) << i;
        EXPECT_EQ(std::string(buf, 6), "sender");
    }
    EXPECT_EQ(UnregisterSendHeartBeat(), 0);
    // Stopped: what was queued drains, then nothing more comes.
    tv = {0, 300000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    while (recv(s, buf, sizeof(buf), 0) > 0) {
    }
    EXPECT_LT(recv(s, buf, sizeof(buf), 0), 0);
    close(s);
}

// DisableAll waits for the callback that is running, and none follows.
std::atomic<int> slowCalls{0};
std::atomic<bool> slowInside{false};
std::atomic<bool> slowDone{false};
int Slow(const char *, uint64_t, uint64_t, uint32_t) {
    slowInside = true;
    slowCalls++;
    std::this_thread::sleep_for(milliseconds(300));
    slowDone = true;
    return 1;
}

TEST(PulsecheckConcurrency, DisableAllWaitsForARunningCallbackAndStopsTheRest) {
    Folder();
    ASSERT_EQ(RegisterCheckHeartBeat("slow", 4, 0, Slow), 0);
    ASSERT_EQ(RegisterCheckHeartBeat("other", 5, 0, Record), 0);
    auto deadline = Clock::now() + milliseconds(3000);
    while (!slowInside && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_TRUE(slowInside);
    EXPECT_EQ(DisableAllCheckHeartBeat(), 0);
    EXPECT_TRUE(slowDone) << "returned while a callback still ran";
    int calls = slowCalls;
    size_t others = EventsOf("other").size();
    Beat("slow");
    Beat("other");
    std::this_thread::sleep_for(milliseconds(3 * kLossMs));
    EXPECT_EQ(slowCalls, calls);
    EXPECT_EQ(EventsOf("other").size(), others);
    EXPECT_EQ(UnregisterCheckHeartBeat("slow", 4), -ENOENT);
}

// A callback may disable every check itself without waiting for itself.
int Disabler(const char *, uint64_t, uint64_t, uint32_t) {
    DisableAllCheckHeartBeat();
    slowCalls += 100;
    return 1;
}

TEST(PulsecheckConcurrency, ACallbackMayDisableAll) {
    Folder();
    slowCalls = 0;
    ASSERT_EQ(RegisterCheckHeartBeat("disabler", 8, 0, Disabler), 0);
    auto deadline = Clock::now() + milliseconds(3000);
    while (slowCalls < 100 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(slowCalls, 100);
    EXPECT_EQ(UnregisterCheckHeartBeat("disabler", 8), -ENOENT);
}

}  // namespace
