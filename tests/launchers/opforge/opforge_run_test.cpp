// opforge as a real process against the stand-ins; the test plays the
// daemon through the control channel.
#include "opforge_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "launcher_run.h"

namespace {

using launcher_test::ContainsInOrder;
using launcher_test::FindLine;
using launcher_test::LauncherRun;

// Device 3 alone would cause no qos requests; vf 2 is what brings them about. The two optional
// options stand last so that the defaults test can cut them off together.
const std::vector<std::string> kArgs{"--deviceId=3",          "--pid=100",     "--pidSign=abc",
                                     "--custSoPath=/c.so",    "--aicpuPid=77", "--groupNameNum=2",
                                     "--groupNameList=g0,g1", "--vfId=2",      "--logLevelInPid=100"};

// Overrides options by name: --groupNameNum=3 takes the place of --groupNameNum=2, and an option
// kArgs lacks is appended.
std::vector<std::string> Args(const std::vector<std::string> &replace) {
    std::vector<std::string> args = kArgs;
    for (const std::string &r : replace) {
        // The key runs up to and including the equals sign. Every replacement needs one: without
        // it find returns npos, adding 1 wraps to 0, and the empty key would match and overwrite
        // every argument.
        std::string key = r.substr(0, r.find('=') + 1);
        bool found = false;
        for (auto &a : args) {
            if (a.compare(0, key.size(), key) == 0) {
                a = r;
                found = true;
            }
        }
        if (!found) args.push_back(r);
    }
    return args;
}

// The same module numbers as in the opdriver journal, but here each text also carries kTag after
// the bracketed function name.
const std::string kEvent = "trove DlogEventInner module=16777241 ";
const std::string kError = "trove DlogErrorInner module=25 ";
const std::string kInfo = "trove DlogInfoInner module=25 ";
const std::string kTag = "[AICPU_SCHEDULE] ";

// The error line and the worker's record of it, in that order.
std::vector<std::string> ErrorPair(const std::string &step, const std::string &text) {
    std::string escaped;
    // The record stores a space as a backslash and an s, while the log line keeps it as it is.
    for (char c : text) escaped += c == ' ' ? std::string("\\s") : std::string(1, c);
    // Element 0 is the RestoreErrorLog record and element 1 the log line; the failure table picks
    // them by index.
    return {"opforge RestoreErrorLog func=" + step + " file=main.cpp line=set tid=caller text=" + escaped,
            kError + "[" + step + "]" + kTag + text};
}

// Pins the entire journal of a successful run, with shutdown coming from the default control
// messages of Run.
TEST(OpforgeRun, MainRoad) {
    LauncherRun run;
    EXPECT_EQ(run.Run("opforge", kArgs), 0);
    // The startup answer is given before the qos request and before any group is attached, so
    // later failures happen when the daemon has already been answered. The buffers are set up
    // once, after the last group, and the message to process 77 goes out only when both are done.
    const std::vector<std::string> want{
        "trove dlog_setlevel module=-1 level=0 event=1",
        "trove DlogSetAttr kind=0 pid=100 device=3 reserved=0 tail_zero=1",
        "opforge AddToCgroup device=3 vf=2",
        "opforge InitOpExecutor pid=100 path=/c.so",
        "opforge InitEventManager online=false device=true",
        "opforge InitOpdriver device=3 pid=100 sign=abc prof=0 aicpu_pid=77 vf=2 online=true",
        kEvent + "[main]" + kTag + "Aicpu schedule start success, LD_LIBRARY_PATH=" + run.LibDir() + ".",
        "fmdnotify StartUpRspAndWaitProcess device=3 type=2 pid=100 vf=2",
        kInfo + "[main]" + kTag + "cust aicpu startup response return success.",
        "hostshim open path=/dev/qos rdwr=1",
        "hostshim ioctl request=0x40045100 device=3 vf=2",
        "hostshim close path=/dev/qos",
        kInfo + "[AttachHostGroup]" + kTag + "halGrpAttach group[g0].",
        "carddrv halGrpAttach name=g0 timeout=20000",
        kEvent + "[AttachHostGroup]" + kTag + "halGrpAttach group[g0] success.",
        kInfo + "[AttachHostGroup]" + kTag + "halGrpAttach group[g1].",
        "carddrv halGrpAttach name=g1 timeout=20000",
        kEvent + "[AttachHostGroup]" + kTag + "halGrpAttach group[g1] success.",
        "carddrv halBuffInit size=5632 all_zero=1",
        kEvent + "[main]" + kTag + "Cust Aicpu schedule attach and init success.",
        "opforge SendCtrlCpuMsg aicpu_pid=77 type=39 msg=null len=0",
        "fmdnotify WaitForShutDown device=3",
        "fmdnotify WaitForShutDown return=0",
        kInfo + "[main]" + kTag + "wait for shut down success.",
        "opforge StopOpdriver device=3",
        kEvent + "[main]" + kTag + "Aicpu custom schedule stopped.",
        "hostshim open path=/dev/qos rdwr=1",
        "hostshim ioctl request=0x40045101 device=3 vf=2",
        "hostshim close path=/dev/qos",
        "trove DlogFlush -",
    };
    EXPECT_EQ(run.Journal(), want);
}

// Without the two options the run uses vf 0, log level 3 and event level 1.
TEST(OpforgeRun, DefaultsWithoutOptionalOptions) {
    LauncherRun run;
    std::vector<std::string> args(kArgs.begin(), kArgs.end() - 2);  // no --vfId=, no --logLevelInPid=
    EXPECT_EQ(run.Run("opforge", args), 0);
    auto journal = run.Journal();
    EXPECT_EQ(journal.at(0), "trove dlog_setlevel module=-1 level=3 event=1");
    EXPECT_GE(FindLine(journal, "opforge AddToCgroup device=3 vf=0"), 0);
    EXPECT_TRUE(run.JournalOf("hostshim").empty());  // device 3, vf 0: no qos request
}

// One failing or special start with the lines it must log, where it must stop and how it must
// exit.
struct FailureCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    std::vector<std::string> logged;  // in this order
    // A null pointer skips this check, for rows where only the log lines and the status matter.
    const char *lastCall;             // the last stand-in call of the run
    int status;
};

// Shows how far each failure lets the run get. A failing scheduler is still stopped, whereas a
// refused answer or a failed attachment ends the run right at that call. A result of 10 from
// halBuffInit counts as already set up and the run goes on to exit with 0, while 7 is an error. A
// failed wait still goes through to the final flush.
TEST(OpforgeRun, FailureTable) {
    std::vector<std::string> start = ErrorPair("main", "Aicpu custom schedule start failed, ret[9].");
    std::vector<std::string> answer =
        ErrorPair("main", "Cust aicpu startup response return not ok, error code[4].");
    std::vector<std::string> attach = ErrorPair("main", "AttachHostGroup execute failed.");
    std::vector<std::string> grp = ErrorPair("AttachHostGroup", "halGrpAttach group[g1] failed. ret[6]");
    std::vector<std::string> buff = ErrorPair("AttachHostGroup", "halBuffInit execute failed. ret[7]");
    std::vector<std::string> count =
        ErrorPair("AttachHostGroup",
                  "Aicpu start failed. parse group name num[2] is conxistence with num[3] in parameter");
    std::vector<std::string> empty = ErrorPair(
        "AttachHostGroup", "Aicpu start failed. Wrong parameters of groupNum[2] with empty group name");
    std::vector<std::string> wait = ErrorPair("main", "wait for shut down return not ok, error code[5].");
    std::vector<std::string> thrown = ErrorPair("main", "Excute main failed.");
    // Rows that list only attach[1] check just the log line of the outer failure, after both lines
    // of the inner one.
    const FailureCase cases[] = {
        {"bad option", {}, {"--deviceId=5x"}, {}, nullptr, 255},
        {"cgroup", {{"STUB_RC_AddToCgroup", "0"}}, {}, {}, "opforge AddToCgroup device=3 vf=2", 255},
        {"scheduler", {{"STUB_RC_InitOpdriver", "9"}}, {}, start, "opforge StopOpdriver device=3", 255},
        {"answer refused",
         {{"STUB_RC_StartUpRspAndWaitProcess", "4"}},
         {},
         answer,
         "fmdnotify StartUpRspAndWaitProcess device=3 type=2 pid=100 vf=2",
         255},
        {"group attach",
         {{"STUB_RC_halGrpAttach_g1", "6"}},
         {},
         {grp[0], grp[1], attach[0], attach[1]},
         "carddrv halGrpAttach name=g1 timeout=20000",
         255},
        {"buffers",
         {{"STUB_RC_halBuffInit", "7"}},
         {},
         {buff[0], buff[1], attach[1]},
         "carddrv halBuffInit size=5632 all_zero=1",
         255},
        {"buffers already set up", {{"STUB_RC_halBuffInit", "10"}}, {}, {}, "trove DlogFlush -", 0},
        {"count mismatch", {}, {"--groupNameNum=3"}, {count[0], count[1], attach[1]}, nullptr, 255},
        {"empty list", {}, {"--groupNameList="}, {empty[0], empty[1], attach[1]}, nullptr, 255},
        {"wait", {{"STUB_RC_WaitForShutDown", "5"}}, {}, wait, "trove DlogFlush -", 255},
        {"exception",
         {{"STUB_RC_InitOpExecutor", "throw"}},
         {},
         thrown,
         "opforge InitOpExecutor pid=100 path=/c.so",
         255},
    };
    for (const auto &c : cases) {
        LauncherRun run;
        for (const auto &kv : c.env) run.SetEnv(kv.first, kv.second);
        EXPECT_EQ(run.Run("opforge", Args(c.args)), c.status) << c.name;
        auto journal = run.Journal();
        EXPECT_TRUE(ContainsInOrder(journal, c.logged)) << c.name;
        if (c.lastCall != nullptr) {
            std::vector<std::string> calls;
            for (const auto &line : journal) {
                // Log output is filtered out to leave the real calls; 6 and 23 are the lengths of
                // the two prefixes. DlogFlush shares the trove prefix but is kept, because it is
                // the last call of a run that got through its teardown.
                bool logLine =
                    line.compare(0, 6, "trove ") == 0 || line.compare(0, 23, "opforge RestoreErrorLog") == 0;
                if (!logLine || line == "trove DlogFlush -") calls.push_back(line);
            }
            // Calling back() on an empty vector is undefined, so this has to stop the test.
            ASSERT_FALSE(calls.empty()) << c.name;
            EXPECT_EQ(calls.back(), c.lastCall) << c.name;
        }
        // Only the wait row may reach WaitForShutDown among the failing ones. The name is wrapped
        // in a std::string so that text is compared and not pointers.
        if (c.status != 0 && std::string(c.name) != "wait") {
            EXPECT_TRUE(run.JournalOf("fmdnotify WaitForShutDown").empty()) << c.name;
        }
    }
}

// The list still holds g0,g1 here, so a count of 0 is enough to skip it without a mismatch error.
// The carddrv prefix covers both the attach calls and halBuffInit. Level 1 still lets the info
// line through.
TEST(OpforgeRun, NoGroupsAttachesNothingAndSkipsTheBuffers) {
    LauncherRun run;
    EXPECT_EQ(run.Run("opforge", Args({"--groupNameNum=0", "--logLevelInPid=1"})), 0);
    EXPECT_TRUE(run.JournalOf("carddrv").empty());
    EXPECT_GE(FindLine(run.Journal(),
                       kInfo + "[AttachHostGroup]" + kTag + "There is not group need to be attached"),
              0);
}

// In-process: the launcher cannot start without LD_LIBRARY_PATH as a process.
TEST(OpforgeRun, UnsetLibraryPathHasItsOwnLine) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/opforge_inproc_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string journal = std::string(dir) + "/journal";
    setenv("STUB_JOURNAL", journal.c_str(), 1);
    // Makes the wait return success by itself, as this test sends no shutdown over a control
    // channel.
    setenv("STUB_RC_WaitForShutDown", "0", 1);
    unsetenv("LD_LIBRARY_PATH");
    // Eight entries, matching the count passed below: the program name and the seven required
    // options. With a group count of 0 the empty list is accepted.
    const char *argv[] = {"opforge",        "--deviceId=3", "--pid=1",          "--pidSign=s",
                          "--custSoPath=p", "--aicpuPid=2", "--groupNameNum=0", "--groupNameList="};
    EXPECT_EQ(AicpuSchedule::RunOpforge(8, argv), 0);
    // Cleared so that later runs started from this process do not inherit this journal or the
    // preset wait result.
    unsetenv("STUB_JOURNAL");
    unsetenv("STUB_RC_WaitForShutDown");
    std::ifstream in(journal);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is read raw, so the spaces of the message must be searched in their escaped form.
    EXPECT_NE(all.find("Aicpu\\sschedule\\sstart\\ssuccess,\\sbut\\sLD_LIBRARY_PATH\\sis\\sempty."),
              std::string::npos);
    // The journal has to go first, since rmdir removes only an empty directory.
    unlink(journal.c_str());
    rmdir(dir);
}

}  // namespace
