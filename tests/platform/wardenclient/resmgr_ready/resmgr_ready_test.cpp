// The readiness calls: journalled, forced results for tests, and the real
// exchange with a base-service channel played by the Python peer as warden.
#include "resmgr_ready.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "python_peer.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

// How long one ready asks, and what a loaded machine may add to it.
constexpr long long kBoundMs = 5000;
constexpr long long kSlackMs = 1000;
// A caller refused for good asks no more often than this in one call.
constexpr size_t kMostAsks = 16;

class ResMgrReady : public ::testing::Test {
  protected:
    // First member: removed last, after whatever the test left in it.
    testsupport::TempDir temp_;
    void SetUp() override {
        dir = temp_.path();
        journal = dir + "/journal";
        setenv("STUB_JOURNAL", journal.c_str(), 1);
        setenv("PIPELINK_DIR", (dir + "/pipes/").c_str(), 1);
        setenv("WARDEN_PROC_NAME", "rmP", 1);
        setenv("PIPELINK_SELF_NAME", "rmP", 1);
    }
    void TearDown() override {
        unsetenv("STUB_JOURNAL");
    }
    // The client library's own journal lines.
    std::vector<std::string> Journal() { return testsupport::ReadLinesStartingWith(journal, "wardenclient "); }
    std::string dir;
    std::string journal;
};

// Milliseconds since start.
long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

TEST_F(ResMgrReady, JournalsAndForcedResults) {
    setenv("STUB_RC_IAMResMgrReady", "-1:2", 1);
    setenv("STUB_RC_IAMRetrieveService", "0", 1);
    EXPECT_EQ(IAMResMgrReady(), -1);
    EXPECT_EQ(IAMResMgrReady(), -1);
    // Not forced any more, and no warden listening: the call waits for its
    // channel as long as a ready asks at all, then fails.
    errno = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IAMResMgrReady(), -ETIMEDOUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(MsSince(start), kBoundMs - 100);
    EXPECT_LE(MsSince(start), kBoundMs + kSlackMs);
    EXPECT_EQ(IAMRetrieveService(), 0);
    unsetenv("STUB_RC_IAMResMgrReady");
    unsetenv("STUB_RC_IAMRetrieveService");
    const std::string pid = " pid=" + std::to_string(getpid());
    EXPECT_EQ(Journal(), (std::vector<std::string>{
                             "wardenclient IAMResMgrReady" + pid, "wardenclient IAMResMgrReady" + pid,
                             "wardenclient IAMResMgrReady" + pid, "wardenclient IAMRetrieveService" + pid}));
}

// The id of a "request kind=call id=N ..." line.
std::string RequestId(const std::string &line) {
    size_t at = line.find(" id=");
    if (at == std::string::npos) return "";
    return line.substr(at + 4, line.find(' ', at + 4) - at - 4);
}

// The Python peer plays warden's end of the base-service channel, and as
// warden does it closes the channel for good when the resource manager
// closes its end: a client that gives its channel up cannot come back on it.
class ResMgrReadyWithWarden : public ResMgrReady {
  protected:
    void SetUp() override {
        ResMgrReady::SetUp();
        peer_.reset(new PythonPeer({{"PIPELINK_DIR", dir + "/pipes/"}, {"PIPELINK_SELF_NAME", "warden"}}));
        ASSERT_GT(warden().pid(), 0);
        ASSERT_EQ(warden().Command("listen rmP 0"), "ok");
    }
    void TearDown() override {
        unsetenv("PIPELINK_FAIL_OPEN");
        IAMRetrieveService();
        ResMgrReady::TearDown();
    }
    // The next request on the channel's connection, "closed" when the
    // resource manager closed its end (the channel is then closed for good).
    std::string Recv(int timeoutMs = 5000) {
        std::string request = warden().Command("recv " + std::to_string(timeoutMs));
        if (request == "closed") {
            EXPECT_EQ(warden().Command("unlisten"), "ok");
        }
        return request;
    }
    // Takes the next ready, on a new connection when asked to, and answers
    // it; an empty answer leaves it unanswered.
    void Answer(const std::string &answer, bool newConnection) {
        if (newConnection) {
            ASSERT_EQ(warden().Command("accept 5000"), "ok");
        }
        std::string request = Recv();
        ASSERT_EQ(request.find("kind=call"), request.find("kind=")) << request;
        EXPECT_NE(request.find("hex=04726d50"), std::string::npos) << request;  // 4, "rmP"
        if (!answer.empty()) {
            EXPECT_EQ(warden().Command("reply " + RequestId(request) + " " + answer), "ok");
        }
    }
    // The opens of the channel this process made.
    size_t ChannelOpens() {
        return testsupport::ReadLinesStartingWith(journal, "pipelink EzcomOpen name=warden server=0 ").size();
    }
    PythonPeer &warden() { return *peer_; }
    std::unique_ptr<PythonPeer> peer_;
};

TEST_F(ResMgrReadyWithWarden, KeepsItsChannelAndGivesItBack) {
    auto first = std::async(std::launch::async, [] { return IAMResMgrReady(); });
    Answer("00", true);
    EXPECT_EQ(first.get(), 0);
    // The next ready goes on the same channel.
    auto second = std::async(std::launch::async, [] { return IAMResMgrReady(); });
    Answer("00", false);
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(IAMRetrieveService(), 0);
    EXPECT_EQ(Recv(), "closed");
}

// While warden still replaces the predecessor's channel the connection is
// refused; while the table does not yet take this process for the live one
// the ready is answered with the failure byte; a busy warden answers late.
// One call asks again until warden takes it: on a new connection after a
// refused one, on the same channel after an answer.
TEST_F(ResMgrReadyWithWarden, AsksAgainWhileTheChannelIsNotYetItsOwn) {
    struct Case {
        const char *what;
        const char *openFaults;            // PIPELINK_FAIL_OPEN of this process; "" for none
        std::vector<std::string> answers;  // to the readies in turn ("" none); the last accepts
    } cases[] = {
        {"connection refused twice", "warden=-13:2", {"00"}},
        {"closed at the handshake, then ready refused", "warden=-111:1", {"01", "00"}},
        {"ready refused twice", "", {"01", "01", "00"}},
        {"no answer in time, then accepted", "", {"", "00"}},
    };
    bool listening = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!listening) {
            ASSERT_EQ(warden().Command("listen rmP 0"), "ok");
        }
        setenv("PIPELINK_FAIL_OPEN", c.openFaults, 1);
        unlink(journal.c_str());
        auto start = std::chrono::steady_clock::now();
        auto ready = std::async(std::launch::async, [] { return IAMResMgrReady(); });
        bool first = true;
        for (const auto &answer : c.answers) {
            Answer(answer, first);
            first = false;
        }
        EXPECT_EQ(ready.get(), 0);
        EXPECT_LT(MsSince(start), 3000);
        EXPECT_EQ(Journal().size(), 1u) << "one call";
        EXPECT_EQ(IAMRetrieveService(), 0);
        EXPECT_EQ(Recv(), "closed");
        listening = false;
    }
}

// A caller that warden never takes fails once the bound has passed, having
// asked with growing pauses between the asks.
TEST_F(ResMgrReadyWithWarden, NeverTakenFailsAfterTheBound) {
    struct Case {
        const char *what;
        const char *openFaults;
        int result;
    } cases[] = {
        {"ready refused each time", "", -EPERM},
        {"connection refused each time", "warden=-13", -EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("PIPELINK_FAIL_OPEN", c.openFaults, 1);
        unlink(journal.c_str());
        auto start = std::chrono::steady_clock::now();
        auto ready = std::async(std::launch::async, [] {
            int rc = IAMResMgrReady();
            return std::make_pair(rc, errno);
        });
        size_t refused = 0;
        bool connected = false;
        while (c.openFaults[0] == '\0' && ready.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
               MsSince(start) < kBoundMs + kSlackMs) {
            if (!connected) {
                connected = warden().Command("accept 200") == "ok";
                continue;
            }
            std::string request = Recv(200);
            if (request.find("kind=call") == std::string::npos) continue;
            if (warden().Command("reply " + RequestId(request) + " 01") == "ok") refused++;
        }
        ASSERT_EQ(ready.wait_for(std::chrono::milliseconds(kBoundMs + kSlackMs)), std::future_status::ready);
        auto result = ready.get();
        long long took = MsSince(start);
        EXPECT_EQ(result.first, c.result);
        EXPECT_EQ(result.second, -c.result);
        EXPECT_GE(took, kBoundMs - 100);
        EXPECT_LE(took, kBoundMs + kSlackMs);
        size_t asks = c.openFaults[0] == '\0' ? refused : ChannelOpens();
        EXPECT_GT(asks, 3u) << "it asked again";
        EXPECT_LE(asks, kMostAsks) << "the pauses between asks grow";
        if (c.openFaults[0] == '\0') {
            EXPECT_EQ(ChannelOpens(), 1u) << "a refused ready keeps its channel";
        }
        EXPECT_EQ(Journal().size(), 1u) << "one call";
        IAMRetrieveService();
    }
}

// A channel that warden closes under the caller (the process ended or was
// replaced, for warden) is not asked on again: the call fails at once.
TEST_F(ResMgrReadyWithWarden, ChannelClosedByWardenEndsTheCall) {
    auto start = std::chrono::steady_clock::now();
    auto ready = std::async(std::launch::async, [] { return IAMResMgrReady(); });
    Answer("", true);
    ASSERT_EQ(warden().Command("close"), "ok");
    ASSERT_EQ(warden().Command("unlisten"), "ok");
    int rc = ready.get();
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, -ETIMEDOUT);
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(ChannelOpens(), 1u);
}

}  // namespace
