/*
 * Runs opdriver's option parser on whole command lines and checks its result and its getters. Most
 * tests take one valid set of options, add or drop some of them through With, and give the list to
 * a new ArgsParser, so no value is carried over between cases. An added option comes last and
 * replaces an earlier one with the same key. The other tests build their own argument array to
 * reach the count checks and the text dump.
 */
#include "args_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AicpuSchedule {
namespace {

const std::vector<std::string> kRequired{"/usr/bin/opdriver", "--deviceId=3",     "--pid=100",
                                         "--pidSign=abc",     "--groupNameNum=1", "--groupNameList=g0"};

// Leaves out the required options that begin with drop, then appends extra, which is not filtered.
// The key is given with its equals sign, because "--pid" alone would remove --pidSign= as well.
std::vector<std::string> With(std::vector<std::string> extra, const std::string &drop = "") {
    std::vector<std::string> args;
    for (const auto &a : kRequired) {
        if (drop.empty() || a.compare(0, drop.size(), drop) != 0) args.push_back(a);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(OpdriverArgs, EachRequiredOptionIsNeeded) {
    for (const char *key : {"--deviceId=", "--pid=", "--pidSign=", "--groupNameNum=", "--groupNameList="}) {
        ArgsParser parser;
        EXPECT_FALSE(parser.ParseArgs(With({}, key))) << key;
    }
    ArgsParser parser;
    EXPECT_TRUE(parser.ParseArgs(With({})));
}

struct ValueCase {
    std::string arg;
    bool ok;
};

TEST(OpdriverArgs, ValueTable) {
    // A number needs a digit at its start but may be followed by other text, so "7x" passes while
    // "x" and an empty value fail. The range is checked too: deviceId 63 passes and 64 does not.
    // An unknown key or an argument without an equals sign does not fail the parse.
    const ValueCase cases[] = {
        {"--deviceId=7x", true},
        {"--deviceId= 5", true},
        {"--deviceId=63", true},
        {"--deviceId=64", false},
        {"--deviceId=-1", false},
        {"--deviceId=x", false},
        {"--deviceId=", false},
        {"--deviceId=2147483648", false},
        {"--deviceId=99999999999999999999", false},
        {"--pid=0", false},
        {"--pid=1", true},
        {"--pid=-5", false},
        {"--pid=2147483647", true},
        {"--pid=2147483648", false},
        {"--pidSign=", true},
        {"--profilingMode=1", true},
        {"--profilingMode=2", false},
        {"--profilingMode=-1", false},
        {"--vfId=16", true},
        {"--vfId=17", false},
        {"--logLevelInPid=0", true},
        {"--logLevelInPid=-1", false},
        {"--deviceMode=1", true},
        {"--deviceMode=2", false},
        {"--groupNameNum=-1", false},
        {"--groupNameNum=+2", true},
        {"--unknown=5", true},
        {"noequalsign", true},
        {"--hostProcName=", true},
        {"--qsInitGroupName=a,b", true},
    };
    for (const auto &c : cases) {
        ArgsParser parser;
        EXPECT_EQ(parser.ParseArgs(With({c.arg})), c.ok) << c.arg;
    }
}

// Leading spaces and a plus sign are skipped and trailing text is ignored, so " +3" is 3 and "42 "
// is 42.
TEST(OpdriverArgs, LenientIntegersKeepTheLeadingNumber) {
    ArgsParser parser;
    ASSERT_TRUE(parser.ParseArgs(With({"--deviceId=7x", "--vfId= +3", "--pid=42 "})));
    EXPECT_EQ(parser.GetDeviceId(), 7u);
    EXPECT_EQ(parser.GetVfId(), 3u);
    EXPECT_EQ(parser.GetHostPid(), 42);
}

TEST(OpdriverArgs, LogLevelSplitsIntoLevelAndEventSwitch) {
    struct {
        const char *value;
        int level;
        int event;
    } cases[] = {{"0", 0, 0}, {"1", 1, 0}, {"103", 3, 1}, {"205", 5, 2}};
    // The value is split at the hundreds: 103 is level 3 with event switch 1, and 205 is level 5
    // with 2.
    for (const auto &c : cases) {
        ArgsParser parser;
        ASSERT_TRUE(parser.ParseArgs(With({std::string("--logLevelInPid=") + c.value})));
        EXPECT_EQ(parser.GetLogLevel(), c.level) << c.value;
        EXPECT_EQ(parser.GetEventLevel(), c.event) << c.value;
    }
    ArgsParser defaults;
    ASSERT_TRUE(defaults.ParseArgs(With({})));
    EXPECT_EQ(defaults.GetLogLevel(), 3);
    EXPECT_EQ(defaults.GetEventLevel(), 1);
}

TEST(OpdriverArgs, GroupListsSplitAndReplace) {
    struct {
        const char *text;
        // An empty name between or before commas is kept, but a comma at the end adds none, so
        // "a,b," gives two names and an empty text gives no names.
        std::vector<std::string> names;
    } cases[] = {{"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b"}}, {"", {}}, {",a", {"", "a"}}, {"x", {"x"}}};
    for (const auto &c : cases) {
        std::vector<std::string> list;
        ArgsParser::SplitGrpNameList(c.text, list);
        EXPECT_EQ(list, c.names) << c.text;
    }
    ArgsParser parser;
    ASSERT_TRUE(
        parser.ParseArgs(With({"--groupNameList=x,y", "--qsInitGroupName=q1,q2,"}, "--groupNameList=")));
    EXPECT_EQ(parser.GetGrpNameList(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(parser.GetQsGrpNameList(), (std::vector<std::string>{"q1", "q2"}));
    // A second list takes the place of the first instead of adding to it, so x and y are gone.
    ASSERT_TRUE(parser.ParseSinglePara("--groupNameList=z"));
    EXPECT_EQ(parser.GetGrpNameList(), (std::vector<std::string>{"z"}));
}

TEST(OpdriverArgs, ProgramPathTakesPartInParsing) {
    ArgsParser parser;
    std::vector<std::string> args = With({});
    // The first argument is parsed like the others. Its 99 is out of range and fails the parse,
    // although a valid --deviceId=3 follows.
    args[0] = "--deviceId=99";
    EXPECT_FALSE(parser.ParseArgs(args));
    ArgsParser second;
    args[0] = "--pid=9";
    // Left in place, the later --pid=100 would replace the 9 from the first argument.
    args.erase(args.begin() + 2);  // the real --pid=
    ASSERT_TRUE(second.ParseArgs(args));
    EXPECT_EQ(second.GetHostPid(), 9);
}

TEST(OpdriverArgs, CountAndArrayChecks) {
    ArgsParser parser;
    const char *one[] = {"opdriver"};
    EXPECT_FALSE(parser.ParseArgs(1, one));
    EXPECT_FALSE(parser.ParseArgs(3, nullptr));
    // Required means given, not filled: an empty pidSign, a group count of 0 and an empty group
    // list are enough.
    const char *full[] = {"opdriver",   "--deviceId=1",     "--pid=2",
                          "--pidSign=", "--groupNameNum=0", "--groupNameList="};
    EXPECT_TRUE(parser.ParseArgs(6, full));
}

TEST(OpdriverArgs, DumpLine) {
    ArgsParser parser;
    ASSERT_TRUE(parser.ParseArgs(
        std::vector<std::string>{"opdriver", "--deviceId=3", "--pid=100", "--pidSign=abc",
                                 "--profilingMode=1", "--vfId=2", "--logLevelInPid=205", "--deviceMode=1",
                                 "--hostProcName=proc", "--groupNameNum=2", "--groupNameList=g0,g1"}));
    // Each group name is followed by a comma, the last one too. Of the 205, the dump shows the
    // level 5 and not the event switch.
    EXPECT_EQ(parser.GetParaParsedStr(),
              "deviceId=3, hostPid=100, pidSign=abc, profilingMode=1, vfId=2, logLevel=5, deviceMode=1, "
              "hostProcName=proc, grpNameNum=2, grpNameList=[g0,g1,]");
    ArgsParser empty;
    // The dump also works before a parse and then shows the defaults, such as log level 3.
    EXPECT_EQ(empty.GetParaParsedStr(),
              "deviceId=0, hostPid=0, pidSign=, profilingMode=0, vfId=0, logLevel=3, deviceMode=0, "
              "hostProcName=, grpNameNum=0, grpNameList=[]");
}

}  // namespace
}  // namespace AicpuSchedule
