/*
 * Drives a sequence of pulsecheck calls while environment variables steer them, then compares the
 * journal file they leave with an exact list of lines. Return values are checked as each call is
 * made, and the journal is checked once at the end. STUB_JOURNAL must be set before the first
 * call, because the expected list starts with that call.
 */
#include "pulsecheck.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport/files.h"

namespace {

using testsupport::ReadLines;

TEST(Pulsecheck, CallsAreJournaledAndResultsForced) {
    char dir[] = "/tmp/pulsecheck_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string journal = std::string(dir) + "/journal";
    setenv("STUB_JOURNAL", journal.c_str(), 1);

    SendHeartBeatParam param = {10, 1};
    EXPECT_EQ(RegisterSendHeartBeat("warden", 6, "PROCMGR", 7, &param), 0);
    // The length bounds what is read of the name.
    EXPECT_EQ(RegisterSendHeartBeat("warden-long", 6, "PROC MGR", 8, &param), 0);
    // With this value set, the first call returns -3 and the identical second one returns 0. Both
    // still appear in the journal, with the null param written as 0,0.
    setenv("STUB_RC_RegisterSendHeartBeat", "-3:1", 1);
    EXPECT_EQ(RegisterSendHeartBeat("a", 1, "b", 1, nullptr), -3);
    EXPECT_EQ(RegisterSendHeartBeat("a", 1, "b", 1, nullptr), 0);
    unsetenv("STUB_RC_RegisterSendHeartBeat");
    EXPECT_EQ(DisableAllCheckHeartBeat(), 0);
    EXPECT_EQ(UnregisterSendHeartBeat(), 0);
    unsetenv("STUB_JOURNAL");

    // The lines are read into memory before the file is unlinked, and rmdir succeeds only once the
    // directory is empty.
    auto lines = ReadLines(journal);
    unlink(journal.c_str());
    rmdir(dir);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "pulsecheck RegisterSendHeartBeat name=warden name_len=6 target=PROCMGR target_len=7 "
                  "param=10,1",
                  "pulsecheck RegisterSendHeartBeat name=warden name_len=6 target=PROC\\sMGR target_len=8 "
                  "param=10,1",
                  "pulsecheck RegisterSendHeartBeat name=a name_len=1 target=b target_len=1 param=0,0",
                  "pulsecheck RegisterSendHeartBeat name=a name_len=1 target=b target_len=1 param=0,0",
                  "pulsecheck DisableAllCheckHeartBeat -",
                  "pulsecheck UnregisterSendHeartBeat -",
              }));
}

}  // namespace
