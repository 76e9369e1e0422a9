#include "trove.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ReadLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Trove, LinesLevelGateAndAttrByOffset)
{
    std::string journal = "/tmp/trove_test_" + std::to_string(getpid());
    setenv("STUB_JOURNAL", journal.c_str(), 1);

    EXPECT_EQ(dlog_setlevel(-1, DLOG_WARN, 1), 0);
    EXPECT_EQ(CheckLogLevel(23, DLOG_INFO), 0);
    EXPECT_EQ(CheckLogLevel(23, DLOG_WARN), 1);
    EXPECT_EQ(CheckLogLevel(23, DLOG_ERROR), 1);

    DlogErrorInner(23, "[%s:%d]%s", "klogd.c", 12, "disk 1 failed\n");
    DlogEventInner(0x1000019, "started");

    LogAttr attr;
    std::memset(&attr, 0, sizeof(attr));
    attr.ownerKind = 1;
    attr.pid = 77;
    attr.deviceId = 3;
    EXPECT_EQ(DlogSetAttr(attr), 0);
    attr.pad[47] = 1;
    setenv("STUB_RC_DlogSetAttr", "-5", 1);
    EXPECT_EQ(DlogSetAttr(attr), -5);
    unsetenv("STUB_RC_DlogSetAttr");
    unsetenv("STUB_JOURNAL");

    auto lines = ReadLines(journal);
    unlink(journal.c_str());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "trove dlog_setlevel module=-1 level=2 event=1");
    EXPECT_EQ(lines[1], "trove DlogErrorInner module=23 level=3 text=[klogd.c:12]disk\\s1\\sfailed\\n");
    EXPECT_EQ(lines[2], "trove DlogEventInner module=16777241 level=4 text=started");
    EXPECT_EQ(lines[3], "trove DlogSetAttr kind=1 pid=77 device=3 reserved=0 tail_zero=1");
    EXPECT_EQ(lines[4], "trove DlogSetAttr kind=1 pid=77 device=3 reserved=0 tail_zero=0");
}

}  // namespace
