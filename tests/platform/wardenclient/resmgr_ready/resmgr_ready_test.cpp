// The readiness calls: journalled, forced results for tests, and the real
// exchange with a base-service channel played by the Python peer as warden.
#include "resmgr_ready.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <string>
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

TEST_F(ResMgrReady, JournalsAndForcedResults) {
    setenv("STUB_RC_IAMResMgrReady", "-1:2", 1);
    setenv("STUB_RC_IAMRetrieveService", "0", 1);
    EXPECT_EQ(IAMResMgrReady(), -1);
    EXPECT_EQ(IAMResMgrReady(), -1);
    // Not forced any more, and no warden listening: the call fails.
    errno = 0;
    EXPECT_LT(IAMResMgrReady(), 0);
    EXPECT_NE(errno, 0);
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

TEST_F(ResMgrReady, TalksToItsBaseServiceChannel) {
    PythonPeer warden({{"PIPELINK_DIR", dir + "/pipes/"}, {"PIPELINK_SELF_NAME", "warden"}});
    ASSERT_EQ(warden.Command("listen rmP 0"), "ok");

    // A refused ready closes the channel: the next attempt opens it anew (it
    // may have been a predecessor's channel that warden is closing).
    bool connected = false;
    for (const char *answer : {"00", "01", "00"}) {
        auto ready = std::async(std::launch::async, [] { return IAMResMgrReady(); });
        if (!connected) {
            ASSERT_EQ(warden.Command("accept 5000"), "ok");
            connected = true;
        }
        std::string request = warden.Command("recv 5000");
        EXPECT_EQ(request.find("kind=call"), request.find("kind=")) << request;
        EXPECT_NE(request.find("hex=04726d50"), std::string::npos) << request;  // 4, "rmP"
        EXPECT_EQ(warden.Command("reply " + RequestId(request) + " " + answer), "ok");
        EXPECT_EQ(ready.get(), answer[1] == '0' ? 0 : -EPERM) << answer;
        if (answer[1] != '0') {
            EXPECT_EQ(warden.Command("recv 5000"), "closed");
            connected = false;
        }
    }
    // Giving the service back closes the channel.
    EXPECT_EQ(IAMRetrieveService(), 0);
    EXPECT_EQ(warden.Command("recv 5000"), "closed");
}

}  // namespace
