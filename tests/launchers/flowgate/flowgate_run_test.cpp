// flowgate as a real process against the stand-ins; the test plays the
// daemon through the control channel, or sends SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher_run.h"

namespace {

using launcher_test::ContainsInOrder;
using launcher_test::FindLine;
using launcher_test::LauncherRun;

// The full command line that most tests start from. Its values differ from the defaults seen in
// the minimal run, so an option that gets lost shows up in the scheduler record. The policy
// 4294967301 is 0x100000005, which needs more than 32 bits, and log level 100 splits into event 1
// and level 0.
const std::vector<std::string> kArgs{"--deviceId=2",        "--pid=100",           "--vfId=3",
                                     "--logLevelInPid=100", "--pidSign=sig",       "--qsInitGroupName=q0,q1",
                                     "--deployMode=1",      "--reschedInterval=7", "--schedPolicy=4294967301",
                                     "--profCfgData=cfg",   "--profFlag=1",        "--abnormalInterval=9"};

// Gives kArgs with the listed options changed. An empty list is used where a case fails through
// its environment and the command line stays valid.
std::vector<std::string> Args(const std::vector<std::string> &replace) {
    return launcher_test::ReplaceArgs(kArgs, replace);
}

// 16777252 is 0x1000024, which is module 36 with bit 24 set as well, so event lines need a prefix
// of their own.
const std::string kEvent = "trove DlogEventInner module=16777252 ";
const std::string kError = "trove DlogErrorInner module=36 ";
const std::string kWarn = "trove DlogWarnInner module=36 ";
const std::string kInfo = "trove DlogInfoInner module=36 ";

TEST(FlowgateRun, MainRoadHostsTheAicpuModuleBothWays) {
    LauncherRun run;
    run.Start("flowgate", kArgs);
    run.Control("event 30");
    run.Control("event 34");
    run.Control("shutdown");
    EXPECT_EQ(run.Wait(), 0);
    const std::string program = std::string(PROGRAM_DIR) + "/flowgate";
    // Positions in this list are used as indexes in the last check of the test, so a line added or
    // removed here means adjusting those numbers.
    const std::vector<std::string> want{
        kEvent + "[ParseArgs] QueueSchedule begin.",
        kInfo + "[ParseArgs] Begin to parse args.",
        kWarn + "[ParseArgs] unknown input parameter [" + program + "] of function ParseArgs, ignore",
        "trove dlog_setlevel module=-1 level=0 event=1",
        "trove DlogSetAttr kind=0 pid=100 device=2 reserved=0 tail_zero=1",
        kInfo + "[ParseSchedPolicy] SchedPolicy is [0x100000005].",
        kInfo +
            "[ParseArgs] Parse args success. deviceId[2], pid[100], deployMode[1], "
            "reschedInterval[7],vfId[3], "
            "pidSing[sig], initGroupName[q0,q1], schedPolicy[4294967301], profFlag[1].",
        "flowgate AddToCgroup device=2 vf=3",
        "fmdnotify RegEventMsgCallBackFunc event=30 callback=set",
        "fmdnotify RegEventMsgCallBackFunc event=34 callback=set",
        kEvent + "[RegOpdriverModuleCallBack] RegOpdriverModuleCallBack success",
        kInfo + "[AttachGroup] Begin to attach group.",
        "carddrv halGrpAttach name=q0 timeout=-1",
        kEvent + "[AttachGroup] halGrpAttach group[q0] success.",
        "carddrv halGrpAttach name=q1 timeout=-1",
        kEvent + "[AttachGroup] halGrpAttach group[q1] success.",
        "flowgate InitQueueScheduler device=2 f4=5 f8=6 resched=7 deploy=1 pid=100 vf=3 f28=0 sign=sig "
        "group=q0,q1 "
        "policy=4294967301 starter=0 prof=cfg abnormal=9 flag=1 pad_zero=1",
        kEvent + "[main] QueueSchedule start success.",
        "fmdnotify FmdWaitForShutdown device=2 type=3 pid=100 vf=3",
        "fmdnotify Deliver event=30 device=2 pid=100 vf=3",
        "opdriver StartOpdriverModule device=2 pid=100 vf=3 rest_zero=1",
        "fmdnotify EventDone event=30 rc=0",
        "fmdnotify Deliver event=34 device=2 pid=100 vf=3",
        "opdriver StopOpdriverModule device=2 pid=100 vf=3 rest_zero=1",
        "fmdnotify EventDone event=34 rc=0",
        "fmdnotify FmdWaitForShutdown return=0",
        kInfo + "[main] Fmd wait for shut down success",
        "fmdnotify UnRegEventMsgCallBackFunc event=30",
        "fmdnotify UnRegEventMsgCallBackFunc event=34",
        "opdriver StopOpdriverModule device=2 pid=100 vf=3 rest_zero=1",
        "opdriver ModuleUnloaded -",
        "flowgate WaitForStop -",
        "flowgate Destroy -",
        kEvent + "[main] QueueSchedule exit.",
        "flowgate ModuleUnloaded -",
    };
    // The two deliveries run on threads of their own: compare them as a set.
    auto journal = run.Journal();
    EXPECT_EQ(journal.size(), want.size());
    // Duplicates count in this comparison, so both StopOpdriverModule lines are needed: one from
    // event 34 and one from closing down, which stops the module again even though the event
    // already did.
    EXPECT_TRUE(std::is_permutation(journal.begin(), journal.end(), want.begin(), want.end()));
    // Start success (17), the wait entered (18) and left (25), the first callback withdrawn (27),
    // the hosted module unloaded (30) and flowgate's own library unloaded (34). The lines of the
    // deliveries, 19 to 24, are left out because their place can vary.
    EXPECT_TRUE(ContainsInOrder(journal, {want[17], want[18], want[25], want[27], want[30], want[34]}));
}

// Just the two required options, both 0, which is a valid value for each. The remaining fields of
// the scheduler record therefore show the defaults, such as 30 and 10 for the intervals.
TEST(FlowgateRun, MinimalCommandLineRecord) {
    LauncherRun run;
    ASSERT_EQ(run.Run("flowgate", {"--deviceId=0", "--pid=0"}), 0);
    auto journal = run.Journal();
    EXPECT_GE(
        FindLine(journal,
                 "flowgate InitQueueScheduler device=0 f4=5 f8=6 resched=30 deploy=0 pid=0 vf=0 f28=0 "
                 "sign=(null) group=(null) policy=0 starter=0 prof=(null) abnormal=10 flag=0 pad_zero=1"),
        0);
    EXPECT_TRUE(run.JournalOf("carddrv").empty());
    EXPECT_TRUE(run.JournalOf("trove dlog_setlevel").empty());  // no level option: level left alone
    EXPECT_TRUE(run.JournalOf("trove DlogSetAttr").empty());
}

// An empty group list is no failure: the run ends with 0, the driver is not called, and an info
// line says why.
TEST(FlowgateRun, EmptyGroupNameAttachesNothing) {
    LauncherRun run;
    ASSERT_EQ(run.Run("flowgate", Args({"--qsInitGroupName="})), 0);
    EXPECT_TRUE(run.JournalOf("carddrv").empty());
    EXPECT_GE(FindLine(run.Journal(), kInfo + "[AttachGroup] grpName is empty"), 0);
}

struct FailureCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    const char *code;  // reported, or nullptr
    std::vector<std::string> logged;
    bool hostedClosed;  // the hosted module was withdrawn and unloaded
};

TEST(FlowgateRun, FailureTable) {
    // AddToCgroup fails with 0, whereas the attach and the scheduler fail with a non-zero result.
    // The reported text depends on the error code: 16 becomes EM9001 and 5 becomes EM9002. A
    // failed attach is reported with code 16 whatever the driver gave, here 8, so it also ends as
    // EM9001.
    const FailureCase cases[] = {
        {"bad option", {}, {"--vfId=17"}, nullptr, {kError + "[main] Parse args failed"}, false},
        {"cgroup", {{"STUB_RC_AddToCgroup", "0"}}, {}, nullptr, {}, false},
        {"attach",
         {{"STUB_RC_halGrpAttach_q1", "8"}},
         {},
         "EM9001",
         {kError + "[AttachGroup] halGrpAttach group[q1] failed. ret[8]",
          kEvent + "[ReportErrorMsg] ReportErrorMsg errcode is 16.",
          kEvent + "[ReportErrorMsg] ReportErrorMsg msg is EM9001."},
         true},
        {"scheduler 16",
         {{"STUB_RC_InitQueueScheduler", "16"}},
         {},
         "EM9001",
         {kError + "[main] QueueSchedule start failed, ret=16 .",
          kEvent + "[ReportErrorMsg] ReportErrorMsg errcode is 16."},
         true},
        {"scheduler 5",
         {{"STUB_RC_InitQueueScheduler", "5"}},
         {},
         "EM9002",
         {kError + "[main] QueueSchedule start failed, ret=5 .",
          kEvent + "[ReportErrorMsg] ReportErrorMsg errcode is 5.",
          kEvent + "[ReportErrorMsg] ReportErrorMsg msg is EM9002."},
         true},
        {"exception",
         {{"STUB_RC_InitQueueScheduler", "throw"}},
         {},
         nullptr,
         {kError + "[main] QueueSchedule run exception."},
         false},
    };
    for (const auto &c : cases) {
        LauncherRun run;
        for (const auto &kv : c.env) run.SetEnv(kv.first, kv.second);
        // The empty last argument sends no control lines. These runs end before the wait, so there
        // is nothing for the daemon to finish.
        EXPECT_EQ(run.Run("flowgate", Args(c.args), {}), 255) << c.name;
        auto journal = run.Journal();
        EXPECT_TRUE(ContainsInOrder(journal, c.logged)) << c.name;
        auto reports = run.JournalOf("fmdnotify FmdReportStartOrStopErrCode");
        if (c.code != nullptr) {
            // Comparing the whole list also proves that the error was reported once. The length 6
            // is that of a text like EM9001 without its closing NUL.
            EXPECT_EQ(
                reports,
                std::vector<std::string>{
                    std::string(
                        "fmdnotify FmdReportStartOrStopErrCode device=2 type=3 pid=100 vf=3 len=6 code=") +
                    c.code})
                << c.name;
        } else {
            EXPECT_TRUE(reports.empty()) << c.name;
        }
        // The report goes out first, then the callbacks are withdrawn, and the module is unloaded
        // last, since an event arriving after the unload would lead into code that is gone. A row
        // that sets hostedClosed must also have a code, because a string is built from it here and
        // a null pointer would break that.
        if (c.hostedClosed) {
            EXPECT_TRUE(ContainsInOrder(
                journal, {"fmdnotify FmdReportStartOrStopErrCode device=2 type=3 pid=100 vf=3 len=6 code=" +
                              std::string(c.code),
                          "fmdnotify UnRegEventMsgCallBackFunc event=30",
                          "fmdnotify UnRegEventMsgCallBackFunc event=34", "opdriver ModuleUnloaded -"}))
                << c.name;
        }
        // A failed start reaches neither the wait nor Destroy, which belong to a scheduler that is
        // running.
        EXPECT_TRUE(run.JournalOf("fmdnotify FmdWaitForShutdown").empty()) << c.name;
        EXPECT_TRUE(run.JournalOf("flowgate Destroy").empty()) << c.name;
    }
}

// "shutdown 3" makes the wait return 3. The scheduler is already running by then, so the module
// and the scheduler still have to be stopped in the usual order, and the failure shows in the exit
// code 255.
TEST(FlowgateRun, FailedWaitStillStopsEverything) {
    LauncherRun run;
    EXPECT_EQ(run.Run("flowgate", kArgs, {"shutdown 3"}), 255);
    auto journal = run.Journal();
    EXPECT_TRUE(ContainsInOrder(
        journal, {kError + "[main] Fmd wait for shut down return not ok, error code[3].",
                  "opdriver StopOpdriverModule device=2 pid=100 vf=3 rest_zero=1", "flowgate WaitForStop -",
                  "flowgate Destroy -", kEvent + "[main] QueueSchedule exit."}));
    // FindLine gives -1 for a line that is not there, so this proves that the success message was
    // not written after the error.
    EXPECT_EQ(FindLine(journal, kInfo + "[main] Fmd wait for shut down success"), -1);
}

TEST(FlowgateRun, MissingModuleLibraryOnlyWarns) {
    LauncherRun run;
    run.WithoutLibrary("libopdriver.so");
    ASSERT_EQ(run.Run("flowgate", Args({"--logLevelInPid=2"})), 0);
    // The library is looked for twice, when the callbacks are registered and again when the module
    // is stopped, and each attempt warns. The parser's warning about the program path has the same
    // prefix, so it is part of the list.
    EXPECT_EQ(
        run.JournalOf(kWarn),
        (std::vector<std::string>{kWarn + "[ParseArgs] unknown input parameter [" + std::string(PROGRAM_DIR) +
                                      "/flowgate] of function ParseArgs, ignore",
                                  kWarn + "[RegOpdriverModuleCallBack] cannot open so libopdriver.so",
                                  kWarn + "[StopAiCpuSubModuleInQs] cannot open so libopdriver.so ."}));
    EXPECT_TRUE(run.JournalOf("fmdnotify RegEventMsgCallBackFunc").empty());
}

// Callback 30 is registered before the stop function turns out to be missing. It has to be taken
// back and the library unloaded, after which flowgate goes on without the module and still ends
// with 0.
TEST(FlowgateRun, ModuleWithoutStopSymbolIsNotHosted) {
    LauncherRun run;
    run.WithVariant("opdriver-nostop");
    ASSERT_EQ(run.Run("flowgate", kArgs), 0);
    auto journal = run.Journal();
    int unload = FindLine(journal, "opdriver ModuleUnloaded -");
    int start = -1;
    // Looks for the start of the line, because what follows it depends on the options in kArgs.
    for (size_t i = 0; i < journal.size(); i++) {
        if (journal[i].rfind("flowgate InitQueueScheduler ", 0) == 0) start = static_cast<int>(i);
    }
    ASSERT_GE(unload, 0);
    // If the scheduler never started, start is still -1 and this fails as well, since unload is at
    // least 0 here.
    EXPECT_LT(unload, start);
    EXPECT_TRUE(
        ContainsInOrder(journal, {"fmdnotify RegEventMsgCallBackFunc event=30 callback=set",
                                  "fmdnotify UnRegEventMsgCallBackFunc event=30",
                                  kError + "[RegOpdriverModuleCallBack] cannot find StopOpdriverModule"}));
}

// --starter= non-zero: SIGTERM, not the daemon, ends the wait, whenever it comes.
TEST(FlowgateRun, SigtermBeforeTheWait) {
    LauncherRun run;
    run.SetEnv("STUB_HOLD_InitQueueScheduler", "1");
    run.Start("flowgate", Args({"--starter=1"}));
    ASSERT_TRUE(run.WaitForJournal("flowgate InitQueueScheduler"));
    ASSERT_EQ(kill(run.Pid(), SIGTERM), 0);  // still starting: the wait is not reached yet
    run.Control("release");
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_TRUE(ContainsInOrder(
        run.Journal(),
        {"flowgate Released rc=0 line=release", kEvent + "[main] QueueSchedule start success.",
         kInfo + "[WaitShutdown] Exit WaitShutdown", kInfo + "[main] Fmd wait for shut down success",
         "fmdnotify UnRegEventMsgCallBackFunc event=30",
         "opdriver StopOpdriverModule device=2 pid=100 vf=3 rest_zero=1", "flowgate WaitForStop -",
         "flowgate Destroy -", kEvent + "[main] QueueSchedule exit."}));
    // With a starter set, the daemon's wait is not entered at all; the program waits for the
    // signal by itself.
    EXPECT_TRUE(run.JournalOf("fmdnotify FmdWaitForShutdown").empty());
}

TEST(FlowgateRun, SigtermWhileWaiting) {
    LauncherRun run;
    run.Start("flowgate", Args({"--starter=1"}));
    ASSERT_TRUE(run.WaitForJournal(kEvent + "[main] QueueSchedule start success."));
    usleep(50000);  // let it settle in the wait; either way the signal must be taken
    ASSERT_EQ(kill(run.Pid(), SIGTERM), 0);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_TRUE(
        ContainsInOrder(run.Journal(), {kInfo + "[WaitShutdown] Exit WaitShutdown", "flowgate Destroy -",
                                        kEvent + "[main] QueueSchedule exit."}));
}

TEST(FlowgateRun, SigtermKeepsItsDefaultWithoutStarter) {
    LauncherRun run;
    run.Start("flowgate", kArgs);
    ASSERT_TRUE(run.WaitForJournal("fmdnotify FmdWaitForShutdown"));
    ASSERT_EQ(kill(run.Pid(), SIGTERM), 0);
    // Wait reports death by a signal as -1000 minus its number, so SIGTERM, 15 on Linux, gives
    // -1015. An exit status lies between 0 and 255 and cannot be mistaken for it.
    EXPECT_EQ(run.Wait(), -1000 - SIGTERM);
}

}  // namespace
