// The readiness calls journal each call and fail the first N when forced.
#include "resmgr_ready.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(ResMgrReady, JournalsAndFailsFirstCallsWhenForced) {
    char tmpl[] = "/tmp/resmgr_ready_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string journal = std::string(tmpl) + "/journal";
    setenv("STUB_JOURNAL", journal.c_str(), 1);
    setenv("STUB_RC_IAMResMgrReady", "-1:2", 1);
    EXPECT_EQ(IAMResMgrReady(), -1);
    EXPECT_EQ(IAMResMgrReady(), -1);
    EXPECT_EQ(IAMResMgrReady(), 0);
    EXPECT_EQ(IAMRetrieveService(), 0);
    unsetenv("STUB_RC_IAMResMgrReady");
    unsetenv("STUB_JOURNAL");

    std::vector<std::string> lines;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    unlink(journal.c_str());
    rmdir(tmpl);
    const std::string pid = " pid=" + std::to_string(getpid());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "wardenclient IAMResMgrReady" + pid);
    EXPECT_EQ(lines[2], "wardenclient IAMResMgrReady" + pid);
    EXPECT_EQ(lines[3], "wardenclient IAMRetrieveService" + pid);
}

}  // namespace
