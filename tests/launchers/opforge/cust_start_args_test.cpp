/*
 * Checks how a command line becomes a CustAicpuStartParam: which options must be there, which
 * values are accepted and what is stored. With builds a line from the smallest valid one by
 * dropping or appending options, and Parse turns it into an argv and hands it to
 * ParseCustStartArgs. Each line is parsed into a fresh record, so nothing carries over between
 * cases. The text fields of the record point into the argument strings, which must therefore
 * outlive any look at them.
 */
#include "cust_start_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AicpuSchedule {
namespace {

// The order matters: tests reach for entries 0, 3 and 5 by position.
const std::vector<std::string> kRequired{"/usr/bin/opforge", "--deviceId=3",       "--pid=100",
                                         "--pidSign=abc",    "--custSoPath=/c.so", "--aicpuPid=77",
                                         "--groupNameNum=1", "--groupNameList=g0"};

// The argv array is gone on return, but the strings belong to the caller, so pointers kept in
// param last as long as args does.
bool Parse(const std::vector<std::string> &args, CustAicpuStartParam &param) {
    std::vector<const char *> argv;
    for (const auto &a : args) argv.push_back(a.c_str());
    return ParseCustStartArgs(static_cast<int>(argv.size()), argv.data(), param);
}

std::vector<std::string> With(const std::vector<std::string> &extra, const std::string &drop = "") {
    std::vector<std::string> args;
    for (const auto &a : kRequired) {
        // An empty drop needs its own check, since an empty prefix matches every entry and would
        // remove them all.
        if (drop.empty() || a.compare(0, drop.size(), drop) != 0) args.push_back(a);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(OpforgeArgs, EachOfTheSevenRequiredOptionsIsNeeded) {
    // The equals sign is part of each key, so dropping --pid= leaves --pidSign= in place.
    for (const char *key : {"--deviceId=", "--pid=", "--pidSign=", "--custSoPath=", "--aicpuPid=",
                            "--groupNameNum=", "--groupNameList="}) {
        CustAicpuStartParam param;
        EXPECT_FALSE(Parse(With({}, key), param)) << key;
    }
    CustAicpuStartParam param;
    EXPECT_TRUE(Parse(With({}), param));
}

// Each argument is appended to a complete line, so a bad repeat is refused although a good value
// came earlier. Leading blanks pass and trailing characters do not. 2147483648 is one more than a
// signed 32-bit integer holds.
TEST(OpforgeArgs, ValueTable) {
    struct {
        const char *arg;
        bool ok;
    } cases[] = {
        {"--deviceId=5x", false},
        {"--deviceId=5 ", false},
        {"--deviceId= 5", true},
        {"--deviceId=63", true},
        {"--deviceId=64", false},
        {"--deviceId=-1", false},
        {"--pid=0", true},
        {"--pid=-1", false},
        {"--pid=2147483648", false},
        {"--pidSign=", true},
        {"--profilingMode=1", true},
        {"--profilingMode=2", false},
        {"--vfId=16", true},
        {"--vfId=17", false},
        {"--aicpuPid=-1", false},
        {"--logLevelInPid=-1", false},
        {"--logLevelInPid=205", true},
        {"--groupNameNum=-1", false},
        {"--unknown=x", true},
        {"plain", true},
        {"--custSoPath=", true},
    };
    for (const auto &c : cases) {
        CustAicpuStartParam param;
        EXPECT_EQ(Parse(With({c.arg}), param), c.ok) << c.arg;
    }
}

TEST(OpforgeArgs, RecordDefaultsAndStoredValues) {
    CustAicpuStartParam defaults;
    EXPECT_EQ(defaults.logLevel, 3);
    EXPECT_EQ(defaults.eventLevel, 1);
    EXPECT_EQ(defaults.vfId, 0u);

    // 205 splits into hundreds and remainder: event level 2 and log level 5.
    std::vector<std::string> args = With({"--vfId=2", "--profilingMode=1", "--logLevelInPid=205"});
    CustAicpuStartParam param;
    ASSERT_TRUE(Parse(args, param));
    EXPECT_EQ(param.deviceId, 3u);
    EXPECT_EQ(param.hostPid, 100);
    EXPECT_STREQ(param.pidSign, "abc");
    EXPECT_EQ(param.pidSign, args[3].c_str() + std::string("--pidSign=").size());  // points into the line
    EXPECT_STREQ(param.custSoPath, "/c.so");
    EXPECT_EQ(param.aicpuPid, 77);
    EXPECT_EQ(param.vfId, 2u);
    EXPECT_EQ(param.profilingMode, PROFILING_OPEN);
    EXPECT_EQ(param.logLevel, 5);
    EXPECT_EQ(param.eventLevel, 2);
    EXPECT_STREQ(param.groupNameList, "g0");
    EXPECT_EQ(param.groupNameNum, 1u);
}

TEST(OpforgeArgs, ProgramPathAndMissingArgument) {
    CustAicpuStartParam param;
    EXPECT_FALSE(ParseCustStartArg(nullptr, param));
    // Entry 0 is parsed like the rest: 99 is out of range there and fails the line, and
    // --aicpuPid=5 there makes up for the one erased.
    std::vector<std::string> args = With({});
    args[0] = "--deviceId=99";
    EXPECT_FALSE(Parse(args, param));
    CustAicpuStartParam second;
    args[0] = "--aicpuPid=5";
    args.erase(args.begin() + 5);  // the real --aicpuPid=
    ASSERT_TRUE(Parse(args, second));
    EXPECT_EQ(second.aicpuPid, 5);
}

}  // namespace
}  // namespace AicpuSchedule
