// flowgate's option parsing in-process, with the log lines it writes read
// back from the journal of the logging stand-in.
#include "flowgate_args.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher_run.h"

namespace bqs {
namespace {

using launcher_test::ContainsInOrder;
using launcher_test::LauncherRun;

// Whole journal lines are compared, so these prefixes hold everything before the message, the
// trailing space included.
const std::string kE = "trove DlogErrorInner module=36 ";
const std::string kW = "trove DlogWarnInner module=36 ";
const std::string kI = "trove DlogInfoInner module=36 ";

class FlowgateArgs : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("STUB_JOURNAL", run_.JournalPath().c_str(), 1);
        setenv("STUB_RC_CheckLogLevel", "1", 1);  // every level written
    }
    void TearDown() override {
        unsetenv("STUB_JOURNAL");
        unsetenv("STUB_RC_CheckLogLevel");
    }
    // Puts the program path first, then deviceId 1 and pid 100 unless withRequired is false, then
    // the extra options. As the extras come last, a --deviceId or --pid given there is parsed
    // after the valid one.
    bool Parse(const std::vector<std::string> &extra, QsStartArgs &args, bool withRequired = true) {
        argv_ = {"/usr/bin/flowgate"};
        if (withRequired) {
            argv_.push_back("--deviceId=1");
            argv_.push_back("--pid=100");
        }
        argv_.insert(argv_.end(), extra.begin(), extra.end());
        // The pointers are collected once argv_ has its final size. Taken earlier, they could
        // dangle when the vector grows and moves its strings.
        std::vector<const char *> p;
        for (const auto &a : argv_) p.push_back(a.c_str());
        return ParseArgs(static_cast<int>(p.size()), p.data(), args);
    }
    // Log lines only, without the parse's own opening and closing lines.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (const auto &l : run_.Journal()) {
            // The first ten characters and "Inner module=" together pick out log messages: "trove
            // DlogSetAttr" has the prefix but not the second part, and "trove dlog_setlevel" fails
            // on its small d. The last condition drops the warning that the parser writes about
            // its own program path.
            if (l.compare(0, 10, "trove Dlog") == 0 && l.find("Inner module=") != std::string::npos &&
                l.find("QueueSchedule begin.") == std::string::npos &&
                l.find("Begin to parse args.") == std::string::npos &&
                l.find("Parse args success.") == std::string::npos &&
                l.find("/usr/bin/flowgate") == std::string::npos)
                out.push_back(l);
        }
        return out;
    }
    LauncherRun run_;  // only for its temp folder and journal reader
    // Kept as a member so that the texts behind the pointers given to ParseArgs stay valid after
    // Parse returns, until the next Parse changes them.
    std::vector<std::string> argv_;
};

// The result and the log lines are separate expectations: --starter=s logs an error and is still
// accepted.
struct OptionCase {
    std::string arg;
    bool ok;
    std::vector<std::string> lines;  // exactly these, besides the missing-option warnings
};

TEST_F(FlowgateArgs, OptionTable) {
    // Many rows sit on a limit: vfId 16 passes and 17 fails, and schedPolicy takes
    // 18446744073709551615, the largest unsigned 64-bit number, but not one more. A bad interval
    // does not fail the parse: reschedInterval 1001 is above 1000, so two warnings are logged, 30
    // is used and ok is true. Text that is no number does the same, except that the first of its
    // two lines is an info line.
    const std::vector<OptionCase> cases{
        {"--deviceId=63", true, {}},
        {"--deviceId=x",
         false,
         {kE + "[ParseDeviceId] Parse deviceId failed, param is x",
          kE + "[ParseArgs] param deviceId --deviceId=x failed"}},
        {"--deviceId=64",
         false,
         {kE + "[ParseDeviceId] DeviceId param[64] invalided, value is not in [0, 64)",
          kE + "[ParseArgs] param deviceId --deviceId=64 failed"}},
        {"--deviceId=-1",
         false,
         {kE + "[ParseDeviceId] DeviceId param[-1] invalided, value is not in [0, 64)",
          kE + "[ParseArgs] param deviceId --deviceId=-1 failed"}},
        {"--pid=0", true, {}},
        {"--pid=p",
         false,
         {kE + "[ParsePid] Parse pid failed, param is p", kE + "[ParseArgs] param pid --pid=p failed"}},
        {"--pid=-1",
         false,
         {kE + "[ParsePid] Pid param[-1] value invalided", kE + "[ParseArgs] param pid --pid=-1 failed"}},
        {"--deployMode=2", true, {}},
        {"--deployMode=d",
         false,
         {kE + "[ParseDeployMode] Parse deploy mode failed, param is d",
          kE + "[ParseArgs] param deploy mode --deployMode=d failed"}},
        {"--deployMode=3",
         false,
         {kE + "[ParseDeployMode] deploy mode param[3] invalided, value is not in [0, 2]",
          kE + "[ParseArgs] param deploy mode --deployMode=3 failed"}},
        {"--reschedInterval=-1", true, {}},
        {"--reschedInterval=1001",
         true,
         {kW + "[ParseReschedInterval] resched interval param[1001] invalided, value is not in [-1, 1000], "
               "using "
               "default value[30]",
          kW + "[ParseArgs] param resched interval --reschedInterval=1001 failed use default value 30"}},
        {"--reschedInterval=r",
         true,
         {kI + "[ParseReschedInterval] Parse resched interval failed, using default value 30",
          kW + "[ParseArgs] param resched interval --reschedInterval=r failed use default value 30"}},
        {"--vfId=16", true, {}},
        {"--vfId=v",
         false,
         {kE + "[ParseVfId] Parse vfId failed, param is v", kE + "[ParseArgs] param vfId --vfId=v failed"}},
        {"--vfId=17",
         false,
         {kE + "[ParseVfId] VfId param[17] invalided, value is not in [0, 16]",
          kE + "[ParseArgs] param vfId --vfId=17 failed"}},
        {"--logLevelInPid=x", false, {kE + "[ParseArgs] param logLevel --logLevelInPid=x failed"}},
        {"--logLevelInPid=-1", false, {kE + "[ParseArgs] param logLevel --logLevelInPid=-1 failed"}},
        {"--schedPolicy=18446744073709551615",
         true,
         {kI + "[ParseSchedPolicy] SchedPolicy is [0xffffffffffffffff]."}},
        {"--schedPolicy=1x",
         false,
         {kE + "[ParseSchedPolicy] Parse SchedPolicy failed, param is 1x",
          kE + "[ParseArgs] param schedPolicy [--schedPolicy=1x] failed"}},
        {"--schedPolicy=18446744073709551616",
         false,
         {kE + "[ParseSchedPolicy] Parse SchedPolicy failed, param is 18446744073709551616",
          kE + "[ParseArgs] param schedPolicy [--schedPolicy=18446744073709551616] failed"}},
        {"--starter=s", true, {kE + "[ParseStarter] Parse starter failed, param is s"}},
        {"--profFlag=f", true, {kE + "[ParseProfFlag] Parse prof flag failed, param is f"}},
        {"--abnormalInterval=1", true, {}},
        {"--abnormalInterval=1000", true, {}},
        {"--abnormalInterval=0",
         true,
         {kW + "[ParseAbnormalInterval] abnormal interval param[0] invalided, value is not in [1, 1000], "
               "using "
               "default value[10]",
          kW + "[ParseArgs] param abnormal interval --abnormalInterval=0 failed use default value 10"}},
        {"--abnormalInterval=a",
         true,
         {kI + "[ParseAbnormalInterval] Parse abnormal interval failed, using default value 10",
          kW + "[ParseArgs] param abnormal interval --abnormalInterval=a failed use default value 10"}},
        {"--other=1",
         true,
         {kW + "[ParseArgs] unknown input parameter [--other=1] of function ParseArgs, ignore"}},
    };
    for (const auto &c : cases) {
        // Each row starts without a journal, so Lines() returns just what this one parse writes.
        unlink(run_.JournalPath().c_str());
        QsStartArgs args;
        // The missing-option warnings are kept out by giving those options.
        EXPECT_EQ(Parse({"--logLevelInPid=1", "--vfId=0", "--pidSign=s", c.arg}, args), c.ok) << c.arg;
        std::vector<std::string> lines = Lines();
        if (!c.ok) {
            // Drops the closing [main] line if there is one, so that the failing rows need not
            // list it. A parse that fails without writing it passes as well.
            lines.erase(std::remove(lines.begin(), lines.end(), kE + "[main] Parse args failed"),
                        lines.end());
        }
        // Compares the full list, so an extra, missing or reordered line fails the row even when
        // the result was right.
        EXPECT_EQ(lines, c.lines) << c.arg;
    }
}

TEST_F(FlowgateArgs, FallbacksAndKeptValues) {
    QsStartArgs args;
    ASSERT_TRUE(Parse({"--reschedInterval=1001", "--abnormalInterval=0", "--starter=2", "--starter=s",
                       "--profFlag=2", "--deployMode=1"},
                      args));
    // Both intervals were given out of range, 1001 above 1000 and 0 below 1, so the defaults 30
    // and 10 stand and the parse still succeeds.
    EXPECT_EQ(args.reschedInterval, 30);
    EXPECT_EQ(args.abnormalInterval, 10);
    EXPECT_EQ(args.starter, 2);  // the bad second value leaves the first
    // A profFlag of 2 also reads as true, so the switch is not tied to the value 1.
    EXPECT_TRUE(args.profFlag);
    EXPECT_EQ(args.deployMode, 1);
}

// The check of required options stops at the first one missing: with just a pid, the deviceId
// error is the single line and no warning about vfId or pidSign follows. Once deviceId and pid are
// both there, the log level, vfId and pidSign are looked at in that order, and each one missing
// costs a warning but not the result.
TEST_F(FlowgateArgs, MissingOptions) {
    QsStartArgs args;
    EXPECT_FALSE(Parse({"--pid=1"}, args, false));
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           kE + "[CheckParam] Param error. Must specify deviceId with [--deviceId=]."});

    unlink(run_.JournalPath().c_str());
    QsStartArgs second;
    EXPECT_FALSE(Parse({"--deviceId=1"}, second, false));
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           kE + "[CheckParam] Param error. Must specify host pid with [--pid=]."});

    unlink(run_.JournalPath().c_str());
    QsStartArgs third;
    EXPECT_TRUE(Parse({}, third));
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           kW + "[CheckParam] Param error. Must specify log levele with [--logLevelInPid=].",
                           kW + "[CheckParam] param error. Param --vfId= is not exist.",
                           kW + "[CheckParam] param error. Param --pidSign= is not exist."}));

    unlink(run_.JournalPath().c_str());
    QsStartArgs none;
    // A count of 0 with a null array is taken as an empty command line. Both required options are
    // absent, yet one error appears, because deviceId is checked before pid.
    EXPECT_FALSE(ParseArgs(0, nullptr, none));
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           kE + "[CheckParam] Param error. Must specify deviceId with [--deviceId=]."});
}

// The hundreds of the value are the event switch and the rest is the level: 205 gives event 2 and
// level 5, and 3 gives event 0 and level 3. The option acts when the parser meets it, so the order
// on the command line shows: the first DlogSetAttr still has pid 0 and device 0, the second has
// the 77 and 9 parsed in between.
TEST_F(FlowgateArgs, LogLevelAppliedAtOnceWithValuesSoFar) {
    QsStartArgs args;
    argv_.clear();
    ASSERT_TRUE(Parse({"--logLevelInPid=205", "--deviceId=9", "--pid=77", "--logLevelInPid=3"}, args, false));
    EXPECT_TRUE(
        ContainsInOrder(run_.Journal(), {"trove dlog_setlevel module=-1 level=5 event=2",
                                         "trove DlogSetAttr kind=0 pid=0 device=0 reserved=0 tail_zero=1",
                                         "trove dlog_setlevel module=-1 level=3 event=0",
                                         "trove DlogSetAttr kind=0 pid=77 device=9 reserved=0 tail_zero=1"}));
}

TEST_F(FlowgateArgs, SuccessLineShowsAbsentTextsEmpty) {
    QsStartArgs args;
    // 4294967296 is 2 to the power of 32, so a policy cut down to 32 bits would be printed as 0 in
    // the line below.
    ASSERT_TRUE(Parse({"--schedPolicy=4294967296", "--profFlag=1"}, args));
    EXPECT_GE(launcher_test::FindLine(
                  run_.Journal(), kI + "[ParseArgs] Parse args success. deviceId[1], pid[100], "
                                       "deployMode[0], reschedInterval[30],vfId[0], "
                                       "pidSing[], initGroupName[], schedPolicy[4294967296], profFlag[1]."),
              0);
}

}  // namespace
}  // namespace bqs
