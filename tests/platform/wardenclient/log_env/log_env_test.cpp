/*
 * Tests the two outputs of IamSyslog and the settings read by EnvManager. With WARDEN_LOG_FILE
 * set, each call appends one escaped line to that file, which the tests read back. Otherwise lines
 * go to the system log socket, for which the tests play the daemon inside a private mount
 * namespace. Settings are changed while the process runs and take effect on the next call, so each
 * test clears what it set.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "env_manager.h"
#include "iam_syslog.h"
#include "testsupport/files.h"

using VuIam::EnvManager;
using VuIam::IamSyslog;

namespace {

using testsupport::ReadLines;

// Gives each test a log file in its own temporary directory and points the library at it for the
// duration of the test.
class LogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir_), nullptr);
        path_ = std::string(dir_) + "/log";
        setenv("WARDEN_LOG_FILE", path_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("WARDEN_LOG_FILE");
        // The file has to go first, since rmdir removes only empty directories.
        unlink(path_.c_str());
        rmdir(dir_);
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir_[32] = "/tmp/wardenclient_log_XXXXXX";
    std::string path_;
};

// The arguments are type, level, line, source and format, but a line in the file starts with the
// level. The source loses its directory and extension, so /src/warden/core/src/Warden.cpp becomes
// Warden, and a null source becomes unknown. Newline, backslash and control characters are
// escaped, which keeps each call on one line.
TEST_F(LogFile, OneEscapedLinePerCallWithLevelTypeAndSource) {
    IamSyslog(0, 6, 12, "/src/warden/core/src/Warden.cpp", "recieve signal: %d\n", 15);
    IamSyslog(1, 3, 40, "iam_check.cpp", "name=%s", "a\\b\tc");
    IamSyslog(4, 4, 7, "relative/dir/permission_manager.cc", "%s", "");
    IamSyslog(0, 7, 1, nullptr, "x");
    EXPECT_EQ(ReadLines(path_), (std::vector<std::string>{
                                    "6 0 Warden 12 recieve signal: 15\\n",
                                    "3 1 iam_check 40 name=a\\\\b\\x09c",
                                    "4 4 permission_manager 7 ",
                                    "7 0 unknown 1 x",
                                }));
}

TEST_F(LogFile, LinesOfThreadsStayWholeAndLongTextIsCut) {
    std::vector<std::thread> threads;
    const std::string text(3000, 'z');
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&text] {
            for (int i = 0; i < 50; ++i) IamSyslog(0, 6, 1, "T.cpp", "%s", text.c_str());
        });
    }
    for (auto &t : threads) t.join();
    // 6000 characters of text are cut to 4095; the fields before the text do not count towards
    // that.
    IamSyslog(0, 6, 1, "T.cpp", "%s%s", text.c_str(), text.c_str());
    auto lines = ReadLines(path_);
    ASSERT_EQ(lines.size(), 201u);
    // Comparing whole lines shows that the 4 times 50 concurrent writes never mix.
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(lines[i], "6 0 T 1 " + text);
    EXPECT_EQ(lines[200], "6 0 T 1 " + std::string(4095, 'z'));
}

// A log daemon's socket at the system log path, in this test's own mount
// namespace (an empty /dev), so the machine's log is neither used nor touched.
class SystemLog : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a private /dev";
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        // Mounts may be shared between namespaces even after unshare, so propagation is turned off
        // first. Without this the tmpfs could also cover the machine's own /dev.
        ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755,size=64k"), 0);
    }
    void TearDown() override {
        StopDaemon();
        umount2("/dev", MNT_DETACH);
    }
    void StartDaemon() {
        daemon_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(daemon_, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, _PATH_LOG, sizeof(addr.sun_path) - 1);
        ASSERT_EQ(bind(daemon_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)), 0);
        // A line that never arrives ends the wait after two seconds instead of hanging the test.
        struct timeval wait {2, 0};
        ASSERT_EQ(setsockopt(daemon_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)), 0);
    }
    // Can be called twice, as the test body and TearDown both do. The socket file must be removed,
    // because bind fails on a path that still exists.
    void StopDaemon() {
        if (daemon_ >= 0) close(daemon_);
        daemon_ = -1;
        unlink(_PATH_LOG);
    }
    // The next datagram, or "" when none comes within the wait.
    std::string Received() {
        char buffer[8192];
        ssize_t n = recv(daemon_, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
    // Longer than the interval at which the library looks for a daemon.
    static void WaitForNextLook() { usleep(1100 * 1000); }

    int daemon_ = -1;
};

TEST_F(SystemLog, LinesReachADaemonThatListensAndOneThatComesBack) {
    StartDaemon();
    // The library looks for a daemon only at intervals and may still hold an earlier answer, so
    // the test waits before it logs.
    WaitForNextLook();
    IamSyslog(0, LOG_ERR, 12, "/src/Warden.cpp", "first %d", 1);
    IamSyslog(4, LOG_INFO, 7, "iam_check.cpp", "second");
    std::string first = Received();
    std::string second = Received();
    // The prefix is facility plus severity: 8 + 3 gives 11 here, and 8 + 6 gives 14 for the second
    // line.
    EXPECT_EQ(first.rfind("<11>", 0), 0u) << first;  // LOG_USER | LOG_ERR
    EXPECT_NE(first.find("[Warden:12][type 0] first 1"), std::string::npos) << first;
    EXPECT_EQ(second.rfind("<14>", 0), 0u) << second;  // LOG_USER | LOG_INFO
    EXPECT_NE(second.find("[iam_check:7][type 4] second"), std::string::npos) << second;

    // The daemon goes away: lines are dropped without failing the caller.
    StopDaemon();
    WaitForNextLook();
    for (int i = 0; i < 100; ++i) IamSyslog(0, LOG_INFO, 1, "T.cpp", "nobody listens");

    // A new daemon receives lines once the library has looked again.
    StartDaemon();
    WaitForNextLook();
    IamSyslog(0, LOG_WARNING, 3, "T.cpp", "back %s", "again");
    std::string back = Received();
    EXPECT_NE(back.find("[T:3][type 0] back again"), std::string::npos) << back;
}

// Unset variables give the defaults first: the program's short name, host 1 and no sea domain.
TEST(EnvManager, AnswersFromSettings) {
    unsetenv("WARDEN_PROC_NAME");
    unsetenv("WARDEN_HOST_NAME");
    unsetenv("WARDEN_SEA_DOMAIN");
    ASSERT_NE(EnvManager::ProcName(), nullptr);
    EXPECT_STREQ(EnvManager::ProcName(), program_invocation_short_name);
    EXPECT_EQ(EnvManager::HostName(), 1);
    EXPECT_FALSE(EnvManager::IsSeaDomain());

    setenv("WARDEN_PROC_NAME", "warden", 1);
    setenv("WARDEN_HOST_NAME", "2", 1);
    setenv("WARDEN_SEA_DOMAIN", "1", 1);
    EXPECT_STREQ(EnvManager::ProcName(), "warden");
    EXPECT_EQ(EnvManager::HostName(), 2);
    EXPECT_TRUE(EnvManager::IsSeaDomain());

    // Only a whole number up to 255 is taken. A bad value falls back to the default 1, not to the
    // 2 that was set before.
    for (const char *bad : {"x", "2x", "-1", "", "256"}) {
        setenv("WARDEN_HOST_NAME", bad, 1);
        EXPECT_EQ(EnvManager::HostName(), 1) << bad;
    }
    // Only the exact text "1" switches it on; "11" shows that a matching first character is not
    // enough.
    for (const char *notSea : {"true", "0", "11", ""}) {
        setenv("WARDEN_SEA_DOMAIN", notSea, 1);
        EXPECT_FALSE(EnvManager::IsSeaDomain()) << notSea;
    }
    unsetenv("WARDEN_PROC_NAME");
    unsetenv("WARDEN_HOST_NAME");
    unsetenv("WARDEN_SEA_DOMAIN");
}

}  // namespace
