// opdriver as a real process against the stand-ins; the test plays the
// daemon through the control channel.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "launcher_run.h"
#include "testsupport/command.h"

namespace {

using launcher_test::ContainsInOrder;
using launcher_test::FindLine;
using launcher_test::LauncherRun;

// Device 33 is above 31, so qos requests are expected even with vf 0. The value 100 for
// --logLevelInPid shows up in the journal as level=0 event=1. Keep that option last: the
// default-level test drops it by cutting the final element.
const std::vector<std::string> kArgs{"--deviceId=33",         "--pid=100",
                                     "--pidSign=abc",         "--groupNameNum=2",
                                     "--groupNameList=g0,g1", "--logLevelInPid=100"};

// Lets a case spell out just the options that differ from kArgs; cases that vary only the
// environment pass an empty list.
std::vector<std::string> Args(const std::vector<std::string> &replace) {
    return launcher_test::ReplaceArgs(kArgs, replace);
}

// Journal prefixes, completed by the function tag and text of a log line. 16777241 is 25 plus 1 <<
// 24, so event lines carry the same low bits as the other three. The trailing space keeps
// module=25 from matching a longer number.
const std::string kEvent = "trove DlogEventInner module=16777241 ";
const std::string kError = "trove DlogErrorInner module=25 ";
const std::string kWarn = "trove DlogWarnInner module=25 ";
const std::string kInfo = "trove DlogInfoInner module=25 ";

// Pins the complete sequence of a healthy run, from log setup to the unload of the worker library.
TEST(OpdriverRun, MainRoadHostsTheQueueScheduleModuleAndStopsInOrder) {
    LauncherRun run;
    run.Start("opdriver", kArgs);
    // The event goes out before the shutdown because the wait ends on shutdown. The journal then
    // shows event 32 delivered and done inside WaitForShutDown, which is what starts the hosted
    // module.
    run.Control("event 32");
    run.Control("shutdown");
    EXPECT_EQ(run.Wait(), 0);
    // The teardown order matters most here: both handlers are withdrawn before the module is
    // stopped and unloaded, and only then does the scheduler stop. Event 36 is registered but not
    // sent, so the StopQueueScheduleModule call comes from the launcher's own teardown. The qos
    // request ends in 00 after startup and in 01 after the stop.
    const std::vector<std::string> want{
        "trove dlog_setlevel module=-1 level=0 event=1",
        "trove DlogSetAttr kind=0 pid=100 device=33 reserved=0 tail_zero=1",
        kEvent +
            "[main] Start para. deviceId=33, hostPid=100, pidSign=abc, profilingMode=0, vfId=0, logLevel=0, "
            "deviceMode=0, hostProcName=, grpNameNum=2, grpNameList=[g0,g1,]",
        "opdriver AddToCgroup device=33 vf=0",
        "opdriver ProfilerAgentInit -",
        "opdriver InitEventMgr online=false device=true mode=0",
        "opdriver InitOpdriver devices=33 pid=100 sign=abc prof=0 vf=0 online=true proc=",
        kEvent + "[main] Aicpu schedule start success, LD_LIBRARY_PATH=" + run.LibDir() + ".",
        "carddrv halGrpAttach name=g0 timeout=-1",
        kEvent + "[AttachHostGroup] halGrpAttach group[g0] success.",
        "carddrv halGrpAttach name=g1 timeout=-1",
        kEvent + "[AttachHostGroup] halGrpAttach group[g1] success.",
        kEvent + "[main] Aicpu schedule attach and init success",
        "fmdnotify ReportMsgToFmd device=33 type=1 pid=100 vf=0 param=8,1",
        "fmdnotify RegEventMsgCallBackFunc event=32 callback=set",
        "fmdnotify RegEventMsgCallBackFunc event=36 callback=set",
        kEvent + "[RegQueueScheduleModuleCallBack] RegQueueScheduleModuleCallBack success",
        "fmdnotify StartupResponse device=33 type=1 pid=100 vf=0",
        kEvent + "[main] Aicpu startup response return success.",
        "hostshim open path=/dev/qos rdwr=1",
        "hostshim ioctl request=0x40045100 device=33 vf=0",
        "hostshim close path=/dev/qos",
        "fmdnotify WaitForShutDown device=33",
        "fmdnotify Deliver event=32 device=33 pid=100 vf=0",
        "flowgate StartQueueScheduleModule device=33 pid=100 vf=0 rest_zero=1",
        "fmdnotify EventDone event=32 rc=0",
        "fmdnotify WaitForShutDown return=0",
        kInfo + "[main] wait for shut down return success.",
        "fmdnotify UnRegEventMsgCallBackFunc event=32",
        "fmdnotify UnRegEventMsgCallBackFunc event=36",
        "flowgate StopQueueScheduleModule device=33 pid=100 vf=0 rest_zero=1",
        "flowgate ModuleUnloaded -",
        "opdriver StopOpdriver devices=33 pid=100",
        kEvent + "[main] Aicpu schedule stopped.",
        "hostshim open path=/dev/qos rdwr=1",
        "hostshim ioctl request=0x40045101 device=33 vf=0",
        "hostshim close path=/dev/qos",
        "trove DlogFlush -",
        "opdriver ModuleUnloaded -",
    };
    // Whole-vector equality, so an added, missing or moved call fails the test as surely as a
    // changed argument.
    EXPECT_EQ(run.Journal(), want);
}

// Reads the raw journal because Journal() gives the same line without source file, line number and
// thread id.
TEST(OpdriverRun, PrefixCarriesSourceLineStepAndMainThreadId) {
    LauncherRun run;
    run.Start("opdriver", kArgs);
    // Taken while the process is still running. On Linux the main thread's id equals the process
    // id, which is what the tid field is compared with.
    const pid_t pid = run.Pid();  // the main thread's id
    run.Control("shutdown");
    ASSERT_EQ(run.Wait(), 0);
    // In the raw journal a space inside the text is written as a backslash followed by s, hence
    // the doubled backslash before each s in the pattern.
    std::regex prefix(R"(text=\[main\.cpp:\d+\]\[main\]\[tid:(\d+)\]\\sStart\\spara\.)");
    int matched = 0;
    for (const std::string &line : run.RawJournal()) {
        std::smatch m;
        if (std::regex_search(line, m, prefix)) {
            matched++;
            EXPECT_EQ(m[1].str(), std::to_string(pid));
        }
    }
    // Without this count the test would pass when no line matched at all, since the comparison
    // sits inside the loop.
    EXPECT_EQ(matched, 1);
}

// One command line and whether it should lead to qos requests.
struct QosCase {
    const char *name;
    std::vector<std::string> args;
    bool requests;
};

// Devices 31 and 32 sit on both sides of the boundary with vf 0. The third case shows that a
// nonzero vf is enough by itself, even on device 0.
TEST(OpdriverRun, QosRequestsOnlyForHighDevicesOrVirtualFunctions) {
    const QosCase cases[] = {
        {"device 31, vf 0", {"--deviceId=31"}, false},
        {"device 32, vf 0", {"--deviceId=32"}, true},
        {"device 0, vf 1", {"--deviceId=0", "--vfId=1"}, true},
    };
    for (const auto &c : cases) {
        LauncherRun run;
        ASSERT_EQ(run.Run("opdriver", Args(c.args)), 0) << c.name;
        // Two requests make a full run: one after startup and one after the scheduler has stopped.
        EXPECT_EQ(run.JournalOf("hostshim ioctl").size(), c.requests ? 2u : 0u) << c.name;
    }
}

// The stub values are errno numbers: 2 is ENOENT and 22 is EINVAL, as the expected texts show.
// Each warning is expected twice because the request is attempted at start and again at stop, and
// the exit status stays 0 both times.
TEST(OpdriverRun, MissingOrRefusingQosNodeOnlyWarns) {
    LauncherRun missing;
    missing.SetEnv("STUB_RC_qos_open", "2");
    ASSERT_EQ(missing.Run("opdriver", kArgs), 0);
    EXPECT_EQ(missing.JournalOf(kWarn),
              std::vector<std::string>(2, kWarn + "[SendVfMsgToDrv] no such file. error[No such file or "
                                                  "directory],errorno[2]"));

    LauncherRun refusing;
    refusing.SetEnv("STUB_RC_qos_ioctl", "22");
    ASSERT_EQ(refusing.Run("opdriver", kArgs), 0);
    EXPECT_EQ(refusing.JournalOf(kWarn),
              std::vector<std::string>(
                  2, kWarn + "[SendVfMsgToDrv] ioctl failed, error[Invalid argument],errorno[22]"));
    // A refused ioctl must not leak the descriptor: the node is closed after both failed requests.
    EXPECT_EQ(refusing.JournalOf("hostshim close").size(), 2u);
}

// Leaves out --logLevelInPid, the last entry of kArgs, so the launcher falls back to its own
// default.
TEST(OpdriverRun, DefaultLogLevelIsThreeWithEvents) {
    LauncherRun run;
    std::vector<std::string> args(kArgs.begin(), kArgs.end() - 1);
    ASSERT_EQ(run.Run("opdriver", args), 0);
    EXPECT_EQ(run.Journal().at(0), "trove dlog_setlevel module=-1 level=3 event=1");
    // At level 3 the info lines vanish, while the run at level 0 does show one after the wait.
    EXPECT_TRUE(run.JournalOf(kInfo).empty());
}

// Both calls fail in the same run, which shows that the attribute is still set after the level
// call has failed. Warnings remain visible at level 2.
TEST(OpdriverRun, LogSetupFailuresOnlyWarn) {
    LauncherRun run;
    run.SetEnv("STUB_RC_dlog_setlevel", "-1");
    run.SetEnv("STUB_RC_DlogSetAttr", "-1");
    ASSERT_EQ(run.Run("opdriver", Args({"--logLevelInPid=2"})), 0);
    EXPECT_EQ(run.JournalOf(kWarn), (std::vector<std::string>{kWarn + "[SetLogLevel] Set log level failed",
                                                              kWarn + "[SetLogLevel] Set log attr failed"}));
}

// Each value is refused before log setup, so not even dlog_setlevel is journaled. The status 255
// is how a return of -1 looks to the parent, which sees only the low eight bits. No control
// message is sent, as the run must end without waiting for one.
TEST(OpdriverRun, BadOptionsEndSilently) {
    for (const char *bad : {"--deviceId=64", "--pid=0", "--vfId=17", "--profilingMode=2"}) {
        LauncherRun run;
        EXPECT_EQ(run.Run("opdriver", Args({bad}), {}), 255) << bad;
        // Nothing but the worker library's unload at exit.
        EXPECT_EQ(run.Journal(), std::vector<std::string>{"opdriver ModuleUnloaded -"}) << bad;
    }
}

// One way for the start to fail, set up through stub results or options, with the traces it must
// leave.
struct FailureCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    const char *code;                 // reported error code, or nullptr
    std::vector<std::string> logged;  // in this order
    // True where InitOpdriver itself returned an error: StopOpdriver is still expected then. The
    // attach failures come after a successful InitOpdriver and yet end without that call.
    bool schedulerStopped;
};

// The code depends on the step that failed, not on the number alone. AddToCgroup signals failure
// with 0 and gives E30007. From the scheduler, 21001 gives E39001 and the other results tried give
// E39004. Group attachment gives E39002, whether the driver refuses or the options disagree, for
// instance two names in the list against a count of 3.
TEST(OpdriverRun, StartFailuresReportTheirCodeAndEnd) {
    const FailureCase cases[] = {
        {"cgroup", {{"STUB_RC_AddToCgroup", "0"}}, {}, "E30007", {}, false},
        {"scheduler 21001",
         {{"STUB_RC_InitOpdriver", "21001"}},
         {},
         "E39001",
         {kError + "[main] Aicpu schedule start failed, ret[21001]."},
         true},
        {"scheduler 7",
         {{"STUB_RC_InitOpdriver", "7"}},
         {},
         "E39004",
         {kError + "[main] Aicpu schedule start failed, ret[7]."},
         true},
        // The scheduler's own results that equal the other causes' codes.
        {"scheduler 21206",
         {{"STUB_RC_InitOpdriver", "21206"}},
         {},
         "E39004",
         {kError + "[main] Aicpu schedule start failed, ret[21206]."},
         true},
        {"scheduler 21214",
         {{"STUB_RC_InitOpdriver", "21214"}},
         {},
         "E39004",
         {kError + "[main] Aicpu schedule start failed, ret[21214]."},
         true},
        {"attach",
         {{"STUB_RC_halGrpAttach_g1", "5"}},
         {},
         "E39002",
         {kError + "[AttachHostGroup] halGrpAttach group[g1] failed. ret[5]",
          kError + "[main] AttachHostGroup execute failed."},
         false},
        {"count mismatch",
         {},
         {"--groupNameNum=3"},
         "E39002",
         {kError +
          "[AttachHostGroup] Aicpu start failed. parse group name num[2] is conxistence with num[3] in "
          "parameter"},
         false},
        {"empty list",
         {},
         {"--groupNameList="},
         "E39002",
         {kError +
          "[AttachHostGroup] Aicpu start failed. Wrong parameters of groupNum[2] with empty group name"},
         false},
    };
    for (const auto &c : cases) {
        LauncherRun run;
        for (const auto &kv : c.env) run.SetEnv(kv.first, kv.second);
        EXPECT_EQ(run.Run("opdriver", Args(c.args), {}), 255) << c.name;
        auto journal = run.Journal();
        // len=6 is the length of the code text: E39001 has six characters.
        std::string report =
            std::string("fmdnotify FmdReportStartOrStopErrCode device=33 type=1 pid=100 vf=0 len=6 code=") +
            c.code;
        // Flush, pause, report, flush: the report is the run's last word.
        std::vector<std::string> tail{"trove DlogFlush -", "hostshim sleep seconds=1", report,
                                      "trove DlogFlush -"};
        // The tail and the logged lines are searched separately, so their order relative to each
        // other is not pinned.
        EXPECT_TRUE(ContainsInOrder(journal, tail)) << c.name;
        EXPECT_TRUE(ContainsInOrder(journal, c.logged)) << c.name;
        // One report per failed start, and neither a startup answer nor a wait, so the daemon gets
        // either the error code or the answer but not both.
        EXPECT_EQ(run.JournalOf("fmdnotify FmdReportStartOrStopErrCode").size(), 1u) << c.name;
        EXPECT_EQ(run.JournalOf("opdriver StopOpdriver").size(), c.schedulerStopped ? 1u : 0u) << c.name;
        EXPECT_TRUE(run.JournalOf("fmdnotify StartupResponse").empty()) << c.name;
        EXPECT_TRUE(run.JournalOf("fmdnotify WaitForShutDown").empty()) << c.name;
    }
}

// When the report itself fails, an error line and a second one-second pause come between the
// report and the final flush. The exit status is 255 just as for a report that succeeds.
TEST(OpdriverRun, FailedReportIsLoggedAndPausesAgain) {
    LauncherRun run;
    run.SetEnv("STUB_RC_AddToCgroup", "0");
    run.SetEnv("STUB_RC_FmdReportStartOrStopErrCode", "-3");
    EXPECT_EQ(run.Run("opdriver", kArgs, {}), 255);
    EXPECT_TRUE(ContainsInOrder(
        run.Journal(),
        {"trove DlogFlush -", "hostshim sleep seconds=1",
         "fmdnotify FmdReportStartOrStopErrCode device=33 type=1 pid=100 vf=0 len=6 code=E30007",
         kError + "[ReportErrorMsg] FmdReportStartOrStopErrCode failed. ret[-3]", "hostshim sleep seconds=1",
         "trove DlogFlush -"}));
}

// The handlers must go before the library does: an event arriving after the unload would lead into
// code that is no longer mapped.
TEST(OpdriverRun, RefusedStartupAnswerUnloadsTheModuleAfterWithdrawingItsHandlers) {
    LauncherRun run;
    run.SetEnv("STUB_RC_StartupResponse", "3");
    EXPECT_EQ(run.Run("opdriver", kArgs, {}), 255);
    auto journal = run.Journal();
    EXPECT_TRUE(ContainsInOrder(
        journal, {"fmdnotify StartupResponse device=33 type=1 pid=100 vf=0",
                  kError + "[main] Aicpu startup response return not ok, error code[3].",
                  "fmdnotify UnRegEventMsgCallBackFunc event=32",
                  "fmdnotify UnRegEventMsgCallBackFunc event=36", "flowgate ModuleUnloaded -"}));
    // A refused answer is not followed by an error report, and StopOpdriver is not called either.
    EXPECT_TRUE(run.JournalOf("fmdnotify FmdReportStartOrStopErrCode").empty());
    EXPECT_TRUE(run.JournalOf("opdriver StopOpdriver").empty());
    // The hostshim prefix covers opens, ioctls and sleeps alike, so this rules out both qos
    // requests and the pause that goes with an error report.
    EXPECT_TRUE(run.JournalOf("hostshim").empty());
}

// The number after shutdown becomes the result of WaitForShutDown. A result of 4 turns the exit
// status into 255, but the module, the scheduler and the qos node still go through the normal
// teardown.
TEST(OpdriverRun, FailedWaitStillStopsEverything) {
    LauncherRun run;
    EXPECT_EQ(run.Run("opdriver", kArgs, {"shutdown 4"}), 255);
    EXPECT_TRUE(ContainsInOrder(
        run.Journal(), {"fmdnotify WaitForShutDown return=4",
                        kError + "[main] wait for shut down return not ok return not ok, error code[4].",
                        "flowgate StopQueueScheduleModule device=33 pid=100 vf=0 rest_zero=1",
                        "opdriver StopOpdriver devices=33 pid=100",
                        "hostshim ioctl request=0x40045101 device=33 vf=0", "trove DlogFlush -"}));
}

// The stub value throw makes InitOpdriver raise instead of return. The exception is caught and
// leaves exactly one error line, tagged with main.
TEST(OpdriverRun, ExceptionEndsTheRun) {
    LauncherRun run;
    run.SetEnv("STUB_RC_InitOpdriver", "throw");
    EXPECT_EQ(run.Run("opdriver", kArgs, {}), 255);
    EXPECT_EQ(run.JournalOf(kError), std::vector<std::string>{kError + "[main] Excute main failed."});
}

TEST(OpdriverRun, OverlongLibraryPathIsShownEmpty) {
    LauncherRun run;
    run.SetEnv("LD_LIBRARY_PATH", run.LibDir() + ":" + std::string(1100, 'p'));
    ASSERT_EQ(run.Run("opdriver", kArgs), 0);
    // The searched line ends right after the equals sign and the full stop, so a truncated path
    // would not match.
    EXPECT_GE(FindLine(run.Journal(), kEvent + "[main] Aicpu schedule start success, LD_LIBRARY_PATH=."), 0);
}

// A way for hosting the module to go wrong. The atStart lines must appear before the startup
// answer and the atStop lines from the return of the wait onwards.
struct HostingCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they change
    // the run they are given before it starts.
    void (*setup)(LauncherRun &);
    std::vector<std::string> atStart;
    std::vector<std::string> atStop;
    // True if the module is still registered when shutdown comes.
    bool hosted;
};

// Whatever step of hosting fails, the launcher answers the daemon, waits and exits with 0. A
// failed registration is rolled back as far as it got: with event 36 refused, event 32 is
// withdrawn before the unload, while with event 32 refused there is nothing to withdraw. At stop,
// all four rolled-back cases then warn exactly like a missing library.
TEST(OpdriverRun, HostingFailuresNeverStopTheLauncher) {
    const HostingCase cases[] = {
        {"no module library",
         [](LauncherRun &r) { r.WithoutLibrary("libflowgate.so"); },
         {kWarn + "[RegQueueScheduleModuleCallBack] cannot open libflowgate.so"},
         {kWarn + "[StopQsSubModuleInAicpu] cannot open so libflowgate.so"},
         false},
        {"no start symbol",
         [](LauncherRun &r) { r.WithVariant("flowgate-nostart"); },
         {kError + "[RegQueueScheduleModuleCallBack] cannot find StartQueueScheduleModule",
          "flowgate ModuleUnloaded -"},
         {kWarn + "[StopQsSubModuleInAicpu] cannot open so libflowgate.so"},
         false},
        {"no stop symbol",
         [](LauncherRun &r) { r.WithVariant("flowgate-nostop"); },
         {"fmdnotify RegEventMsgCallBackFunc event=32 callback=set",
          "fmdnotify UnRegEventMsgCallBackFunc event=32",
          kError + "[RegQueueScheduleModuleCallBack] cannot find StopQueueScheduleModule",
          "flowgate ModuleUnloaded -"},
         {kWarn + "[StopQsSubModuleInAicpu] cannot open so libflowgate.so"},
         false},
        {"start registration refused",
         [](LauncherRun &r) { r.SetEnv("STUB_RC_RegEventMsgCallBackFunc_32", "-1"); },
         {kError + "[RegQueueScheduleModuleCallBack] reg StartQueueScheduleModule failed",
          "flowgate ModuleUnloaded -"},
         {kWarn + "[StopQsSubModuleInAicpu] cannot open so libflowgate.so"},
         false},
        {"stop registration refused",
         [](LauncherRun &r) { r.SetEnv("STUB_RC_RegEventMsgCallBackFunc_36", "-1"); },
         {"fmdnotify RegEventMsgCallBackFunc event=36 callback=set",
          "fmdnotify UnRegEventMsgCallBackFunc event=32",
          kError + "[RegQueueScheduleModuleCallBack] reg StopQueueScheduleModule failed",
          "flowgate ModuleUnloaded -"},
         {kWarn + "[StopQsSubModuleInAicpu] cannot open so libflowgate.so"},
         false},
        {"module stop fails",
         [](LauncherRun &r) { r.SetEnv("STUB_RC_StopQueueScheduleModule", "1"); },
         {kEvent + "[RegQueueScheduleModuleCallBack] RegQueueScheduleModuleCallBack success"},
         {"flowgate StopQueueScheduleModule device=33 pid=100 vf=0 rest_zero=1",
          kError + "[StopQsSubModuleInAicpu] StopQueueScheduleModule fail", "flowgate ModuleUnloaded -"},
         true},
    };
    for (const auto &c : cases) {
        LauncherRun run;
        c.setup(run);
        // Level 2 keeps the warnings, errors and events that the table looks for.
        run.Start("opdriver", Args({"--logLevelInPid=2"}));
        run.Control("event 32");
        run.Control("shutdown");
        EXPECT_EQ(run.Wait(), 0) << c.name;
        auto journal = run.Journal();
        int answer = FindLine(journal, "fmdnotify StartupResponse device=33 type=1 pid=100 vf=0");
        int wait = FindLine(journal, "fmdnotify WaitForShutDown return=0");
        // These must be fatal: the indices become iterator offsets below, and a negative or
        // reversed one would build an invalid range.
        ASSERT_GE(answer, 0) << c.name;
        ASSERT_GT(wait, answer) << c.name;
        // The answer line itself belongs to neither half; the line with the wait's return opens
        // the second one.
        std::vector<std::string> before(journal.begin(), journal.begin() + answer);
        std::vector<std::string> after(journal.begin() + wait, journal.end());
        EXPECT_TRUE(ContainsInOrder(before, c.atStart)) << c.name;
        EXPECT_TRUE(ContainsInOrder(after, c.atStop)) << c.name;
        // Looks only after the wait, since the rolled-back cases may have withdrawn event 32
        // already during startup.
        EXPECT_EQ(FindLine(after, "fmdnotify UnRegEventMsgCallBackFunc event=32") >= 0, c.hosted) << c.name;
        // A module that is not hosted leaves event 32 without a handler, so it is journaled as
        // dropped. When hosted, the start call lies ahead of the wait's return, so the first half
        // holds there too and the dropped line is what tells the cases apart.
        EXPECT_EQ(
            FindLine(after, "flowgate StartQueueScheduleModule device=33 pid=100 vf=0 rest_zero=1") < 0 &&
                FindLine(journal, "fmdnotify EventDropped event=32") >= 0,
            !c.hosted)
            << c.name;
        EXPECT_GE(FindLine(after, "opdriver StopOpdriver devices=33 pid=100"), 0) << c.name;
    }
}

// The type letter u in nm output marks a GNU unique symbol, of which the dynamic linker keeps one
// definition for the whole process. The mangled name is the static variable instance inside
// AicpusdLastword::GetInstance, so libraries that carry their own copy share the program's object.
TEST(OpdriverRun, LastwordInstanceIsExportedAsAUniqueSymbol) {
    std::string cmd = std::string("nm -D ") + PROGRAM_DIR + "/opdriver";
    testsupport::CommandResult nm = testsupport::RunCommand(cmd);
    // Separates a failure to run nm from a symbol that is really absent.
    ASSERT_TRUE(nm.started);
    const std::string &out = nm.out;
    EXPECT_NE(out.find(" u _ZZN13AicpuSchedule15AicpusdLastword11GetInstanceEvE8instance\n"),
              std::string::npos)
        << out;
}

}  // namespace
