#include <gtest/gtest.h>
#include <stdlib.h>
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

class LogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir_), nullptr);
        path_ = std::string(dir_) + "/log";
        setenv("WARDEN_LOG_FILE", path_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("WARDEN_LOG_FILE");
        unlink(path_.c_str());
        rmdir(dir_);
    }
    char dir_[32] = "/tmp/wardenclient_log_XXXXXX";
    std::string path_;
};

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
    IamSyslog(0, 6, 1, "T.cpp", "%s%s", text.c_str(), text.c_str());
    auto lines = ReadLines(path_);
    ASSERT_EQ(lines.size(), 201u);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(lines[i], "6 0 T 1 " + text);
    EXPECT_EQ(lines[200], "6 0 T 1 " + std::string(4095, 'z'));
}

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

    for (const char *bad : {"x", "2x", "-1", "", "256"}) {
        setenv("WARDEN_HOST_NAME", bad, 1);
        EXPECT_EQ(EnvManager::HostName(), 1) << bad;
    }
    for (const char *notSea : {"true", "0", "11", ""}) {
        setenv("WARDEN_SEA_DOMAIN", notSea, 1);
        EXPECT_FALSE(EnvManager::IsSeaDomain()) << notSea;
    }
    unsetenv("WARDEN_PROC_NAME");
    unsetenv("WARDEN_HOST_NAME");
    unsetenv("WARDEN_SEA_DOMAIN");
}

}  // namespace
