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
    // Not forced any more, and no warden listening: the call fails without
    // asking again.
    errno = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_LT(IAMResMgrReady(), 0);
    EXPECT_NE(errno, 0);
    EXPECT_LT(MsSince(start), 3000);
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
    // Takes the next ready, on a new connection when asked to, and answers it.
    void Answer(const char *answer, bool newConnection) {
        if (newConnection) {
            ASSERT_EQ(warden().Command("accept 5000"), "ok");
        }
        std::string request = warden().Command("recv 5000");
        EXPECT_EQ(request.find("kind=call"), request.find("kind=")) << request;
        EXPECT_NE(request.find("hex=04726d50"), std::string::npos) << request;  // 4, "rmP"
        EXPECT_EQ(warden().Command("reply " + RequestId(request) + " " + answer), "ok");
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
    EXPECT_EQ(warden().Command("recv 5000"), "closed");
}

// While warden still replaces the predecessor's channel the open is refused
// or the ready answered with the failure byte: one call asks again on a new
// channel until warden takes it.
TEST_F(ResMgrReadyWithWarden, AsksAgainWhileTheChannelIsNotYetItsOwn) {
    struct Case {
        const char *what;
        const char *openFaults;  // PIPELINK_FAIL_OPEN of this process; "" for none
        int refusedReadies;      // answered with the failure byte before the accepted one
    } cases[] = {
        {"connection refused twice", "warden=-13:2", 0},
        {"ready refused twice", "", 2},
        {"closed at the handshake, then ready refused", "warden=-111:1", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("PIPELINK_FAIL_OPEN", c.openFaults, 1);
        unlink(journal.c_str());
        auto start = std::chrono::steady_clock::now();
        auto ready = std::async(std::launch::async, [] { return IAMResMgrReady(); });
        for (int i = 0; i < c.refusedReadies; i++) {
            Answer("01", true);
            EXPECT_EQ(warden().Command("recv 5000"), "closed") << "the refused channel is closed";
        }
        Answer("00", true);
        EXPECT_EQ(ready.get(), 0);
        EXPECT_LT(MsSince(start), 3000);
        EXPECT_EQ(Journal().size(), 1u) << "one call";
        EXPECT_EQ(IAMRetrieveService(), 0);
        EXPECT_EQ(warden().Command("recv 5000"), "closed");
    }
}

TEST_F(ResMgrReadyWithWarden, NeverAcceptedFailsAfterTheBound) {
    auto start = std::chrono::steady_clock::now();
    auto ready = std::async(std::launch::async, [] {
        int rc = IAMResMgrReady();
        return std::make_pair(rc, errno);
    });
    int refused = 0;
    while (ready.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           MsSince(start) < 8000) {
        if (warden().Command("accept 200") != "ok") continue;
        std::string request = warden().Command("recv 2000");
        if (warden().Command("reply " + RequestId(request) + " 01") == "ok") refused++;
    }
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto result = ready.get();
    long long took = MsSince(start);
    EXPECT_EQ(result.first, -EPERM);
    EXPECT_EQ(result.second, EPERM);
    EXPECT_GE(took, 4500);
    EXPECT_LE(took, 6500);
    EXPECT_GT(refused, 2) << "it asked again";
}

}  // namespace
