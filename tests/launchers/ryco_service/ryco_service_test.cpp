// ryco_service as a real process against the stand-ins, with a fake sudo
// first (and alone) on PATH that journals what the cgroup command asks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_run.h"

namespace {

using launcher_test::ContainsInOrder;
using launcher_test::FindLine;
using launcher_test::LauncherRun;

// The valid command line that most tests start from. The log option 101 comes out in the journal
// as level=1 event=1, and the third argument may have any form.
const std::vector<std::string> kArgs{"--deviceId=1", "--pid=100", "--anything", "--logLevelInPid=101"};
// Beginnings of journal lines as Journal() reduces them: log function, module, then the text.
// Module 28 marks the service's own messages and 29 those of the driver loader.
const std::string kError = "trove DlogErrorInner module=28 ";
const std::string kEvent = "trove DlogEventInner module=28 ";
const std::string kInfo = "trove DlogInfoInner module=28 ";
const std::string kLoaderError = "trove DlogErrorInner module=29 ";

// A run with a fake sudo (exit status sudoStatus), or with no sudo at all.
void Prepare(LauncherRun &run, int sudoStatus = 0, bool withSudo = true) {
    // PATH will hold this folder alone, so without the script no sudo can be found. The script
    // still works with such a PATH because /bin/sh is given in full and echo and pwd are shell
    // built-ins.
    std::string bin = run.Dir() + "/fakebin";
    mkdir(bin.c_str(), 0700);
    if (withSudo) {
        std::string path = bin + "/sudo";
        std::ofstream(path) << "#!/bin/sh\necho \"sudo args=$* cwd=$(pwd)\" >> \"$STUB_JOURNAL\"\nexit "
                            << sudoStatus << "\n";
        chmod(path.c_str(), 0700);
    }
    run.SetEnv("PATH", bin);
    // A default of eight devices. A test that calls SetEnv with the same key after Prepare
    // replaces it.
    run.SetEnv("CARDDRV_DEV_NUM", "8");
}

// Compares the whole journal, so an extra, missing or moved step fails, not only a wrong one.
TEST(RycoService, MainRoadToShutdown) {
    LauncherRun run;
    Prepare(run);
    EXPECT_EQ(run.Run("ryco_service", kArgs), 0);
    auto journal = run.Journal();
    // The elapsed time varies: check its form, then compare the rest.
    int cost = -1;
    std::regex costLine(R"(\[main\] ryco init ok cost \[\d+\.\d{6}\] ms logic_id\[1\], tgid\[100\])");
    for (size_t i = 0; i < journal.size(); i++) {
        // Every matching line is replaced, so a second cost line would still break the full
        // comparison below.
        if (std::regex_search(journal[i], costLine)) {
            cost = static_cast<int>(i);
            journal[i] = "cost";
        }
    }
    // Without this stop, a changed format of the cost line would only show as a mismatch in the
    // long list.
    ASSERT_GE(cost, 0);
    // The order carries the contract: the cgroup command comes before the driver is loaded,
    // logging is set up before the network service starts, and the teardown runs backwards through
    // ryco_deinit, rs_api_deinit and dl_hal_deinit.
    const std::vector<std::string> want{
        kEvent + "[main] ryco init start!",
        "sudo args=./add_to_cgroup_usermemory.sh ryco_service.bin cwd=/var",
        "trove DlogInfoInner module=29 [dl_hal_init] dl_hal_init success!",
        "carddrv drvGetDevNum -",
        "carddrv drvDeviceGetPhyIdByIndex index=1",
        kInfo + "[ryco_param_parse] chip_id[1], logic_id[1]",
        kInfo + "[ryco_param_parse] pid from FMD is [100]",
        "trove dlog_setlevel module=-1 level=1 event=1",
        "trove DlogSetAttr kind=0 pid=100 device=1 reserved=0 tail_zero=1",
        "netsvc rs_get_cur_time -",
        "netsvc rs_api_init -",
        "netagent ryco_init phy=1 pid=100",
        "netsvc rs_get_cur_time -",
        "netagent ryco_time_interval ordered=1",
        "cost",
        "fmdnotify FmdWaitForShutdown device=1 type=0 pid=100 vf=0",
        "fmdnotify FmdWaitForShutdown return=0",
        "netagent ryco_deinit phy=1",
        kEvent + "[main] ryco deinit ok! logic_id=1",
        "netsvc rs_api_deinit flag=0",
        "trove DlogInfoInner module=29 [dl_hal_deinit] dl_hal_deinit success!",
    };
    EXPECT_EQ(journal, want);
}

TEST(RycoService, PhysicalIdIsLoggedInTheAttributes) {
    LauncherRun run;
    Prepare(run);
    // With --deviceId=1 the second entry counts, so logical id 1 becomes physical id 3. Ids that
    // differ show which of the two each call receives.
    run.SetEnv("CARDDRV_PHY_IDS", "0,3");
    ASSERT_EQ(run.Run("ryco_service", kArgs), 0);
    EXPECT_GE(FindLine(run.Journal(), "trove DlogSetAttr kind=0 pid=100 device=3 reserved=0 tail_zero=1"), 0);
    EXPECT_GE(FindLine(run.Journal(), "netagent ryco_init phy=3 pid=100"), 0);
}

// One row of the argument table. args excludes the program path, and logged holds lines that must
// appear in this order, with others allowed between them. An empty logged asks for nothing.
struct ArgCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> logged;
};

TEST(RycoService, ArgumentTable) {
    const std::string badId = "[ryco_param_parse_id] ";
    // The reported argc includes the program path, so five options give 6. An exit status keeps
    // only the low byte: -1 shows as 255, and 256 would show as 0, hence the expected 255 there.
    // The pid cases sit on both sides of the int32 limit, 2147483647 and 2147483648. The empty
    // value reports length 11, which is the length of "--deviceId=" itself.
    const ArgCase cases[] = {
        {"five options",
         {"--deviceId=1", "--pid=100", "x", "--logLevelInPid=1", "extra"},
         6,
         {kError + "[ryco_param_parse] ryco argc 6 err", kError + "[main] ryco_param_parse error[6]"}},
        {"three options",
         {"--deviceId=1", "--pid=100", "x"},
         4,
         {kError + "[ryco_param_parse] ryco argc 4 err"}},
        {"255 options: a count whose low byte is 0 still fails",
         std::vector<std::string>(255, "--deviceId=1"),
         255,
         {kError + "[ryco_param_parse] ryco argc 256 err", kError + "[main] ryco_param_parse error[256]"}},
        {"third of any form", {"--deviceId=1", "--pid=100", "", "--logLevelInPid=1"}, 0, {}},
        {"sign",
         {"--deviceId=+1", "--pid=100", "x", "--logLevelInPid=1"},
         255,
         {kError + "[ryco_param_checkif_all_digit] + isn't a digit",
          kError + badId + "get none digit charactor in id_str [+1]",
          kError + "[ryco_param_parse] ryco parse logic id failed",
          kError + "[main] ryco_param_parse error[-1]"}},
        {"space",
         {"--deviceId= 1", "--pid=100", "x", "--logLevelInPid=1"},
         255,
         {kError + "[ryco_param_checkif_all_digit]   isn't a digit"}},
        {"eleven digits",
         {"--deviceId=00000000001", "--pid=100", "x", "--logLevelInPid=1"},
         255,
         {kError + badId + "parse invalid id len 11\n"}},
        {"empty value",
         {"--deviceId=", "--pid=100", "x", "--logLevelInPid=1"},
         255,
         {kError + badId + "length[11] of input parameter is invalid\n"}},
        {"wrong key",
         {"--device=1", "--pid=100", "x", "--logLevelInPid=1"},
         255,
         {kError + "[ryco_param_match_check] get invalid parameter, input [--device=1], expect [--deviceId=]",
          kError + badId + "input param [--device=1] doesn't match to expect [--deviceId=]"}},
        {"pid 0",
         {"--deviceId=1", "--pid=0", "x", "--logLevelInPid=1"},
         255,
         {kError + "[ryco_param_parse] get pid [0] from argv error"}},
        {"pid above int32",
         {"--deviceId=1", "--pid=2147483648", "x", "--logLevelInPid=1"},
         255,
         {kError + badId + "get id from str failed, ret 0",
          kError + "[ryco_param_parse] ryco parse pid failed"}},
        {"pid int32 max", {"--deviceId=1", "--pid=2147483647", "x", "--logLevelInPid=1"}, 0, {}},
        {"bad log level",
         {"--deviceId=1", "--pid=100", "x", "--logLevelInPid=-1"},
         255,
         {kError + "[ryco_param_parse] ryco parse log level failed, ret[-1]"}},
    };
    for (const auto &c : cases) {
        // A new run for each row, so journal lines and settings cannot leak from one case into the
        // next.
        LauncherRun run;
        Prepare(run);
        EXPECT_EQ(run.Run("ryco_service", c.args), c.status) << c.name;
        EXPECT_TRUE(ContainsInOrder(run.Journal(), c.logged)) << c.name;
        // A refused command line must end the program before it touches the network service.
        if (c.status != 0) {
            EXPECT_TRUE(run.JournalOf("netsvc").empty()) << c.name;
        }
    }
}

// Two separate bounds are tested on the physical id, which is the second list entry because the
// device id is 1. Id 4 fails although eight devices exist, id 2 fails because only two exist, and
// id 3 of eight passes both.
TEST(RycoService, PhysicalIdLimits) {
    struct {
        const char *name;
        const char *phyIds;
        const char *devNum;
        int status;
        std::string logged;
    } cases[] = {
        {"above 3 on eight devices", "0,4", "8", 4, kError + "[ryco_param_parse] dev id [4] error"},
        {"not below the device count", "0,2", "2", 255,
         kError + "[ryco_param_parse] get chip id fail[0], or chip_id[2] >= [2] invalid"},
        {"3 is the last accepted", "0,3", "8", 0, kEvent + "[main] ryco deinit ok! logic_id=1"},
    };
    for (const auto &c : cases) {
        LauncherRun run;
        Prepare(run);
        // These come after Prepare so that the device count of the case replaces the default 8.
        run.SetEnv("CARDDRV_PHY_IDS", c.phyIds);
        run.SetEnv("CARDDRV_DEV_NUM", c.devNum);
        EXPECT_EQ(run.Run("ryco_service", kArgs), c.status) << c.name;
        EXPECT_GE(FindLine(run.Journal(), c.logged), 0) << c.name;
    }
}

TEST(RycoService, CgroupCommandResults) {
    LauncherRun failing;
    Prepare(failing, 1);  // the script's own status is not judged
    EXPECT_EQ(failing.Run("ryco_service", kArgs), 0);
    EXPECT_GE(
        FindLine(failing.Journal(), "sudo args=./add_to_cgroup_usermemory.sh ryco_service.bin cwd=/var"), 0);

    // With no sudo the shell ends with 127, which a wait status holds in its second byte: 127 *
    // 256 = 32512. The errno in the message is not fixed, so the line is matched by pattern.
    LauncherRun missing;
    Prepare(missing, 0, false);
    EXPECT_EQ(missing.Run("ryco_service", kArgs), 255);
    auto journal = missing.Journal();
    std::regex failed(R"(\[ryco_add_to_cgroup\] add to cgroup failed, ret\[32512\], errno\[\d+\])");
    bool seen = false;
    for (const auto &line : journal) seen = seen || std::regex_search(line, failed);
    EXPECT_TRUE(seen);
    EXPECT_GE(FindLine(journal, kError + "[main] ryco_add_to_cgroup error[-1]"), 0);
    // The failed command must end the run before the first driver call.
    EXPECT_TRUE(missing.JournalOf("carddrv").empty());
}

TEST(RycoService, OpenFileLimitRaisedToTheHardLimit) {
    struct rlimit own;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    struct rlimit lowered = own;
    // Takes the smaller of 256 and the hard limit, since a soft limit above the hard one is
    // refused.
    lowered.rlim_cur = own.rlim_max < 256 ? own.rlim_max : 256;  // the child starts from this
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    LauncherRun run;
    Prepare(run);
    run.Start("ryco_service", kArgs);
    // The child inherited the lowered limit when it was started, so the test process can take its
    // own back at once.
    setrlimit(RLIMIT_NOFILE, &own);
    // Once this line is there, start-up is done and the process is waiting, so its limits can be
    // read from /proc while it is alive. Start, unlike Run, has queued no shutdown line that could
    // end it first.
    ASSERT_TRUE(run.WaitForJournal("fmdnotify FmdWaitForShutdown"));
    std::ifstream limits("/proc/" + std::to_string(run.Pid()) + "/limits");
    std::string line;
    std::string soft, hard;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            // "Max open files" is 14 characters long. What follows is the soft limit, then the
            // hard limit.
            std::istringstream in(line.substr(14));
            in >> soft >> hard;
        }
    }
    run.Control("shutdown");
    EXPECT_EQ(run.Wait(), 0);
    // Guards the next comparison, because two empty strings would count as equal if the limits
    // line had not been found.
    EXPECT_FALSE(soft.empty());
    EXPECT_EQ(soft, hard);
    EXPECT_EQ(hard, std::to_string(own.rlim_max));
}

// No control line is queued, since a failed start must not reach the wait for shutdown. The
// network service and driver loader were already up and must be closed, while ryco_deinit must not
// run for an init that failed.
TEST(RycoService, FailedStartReportsEj0001AndCleansUp) {
    LauncherRun run;
    Prepare(run);
    run.SetEnv("STUB_RC_ryco_init", "7");
    EXPECT_EQ(run.Run("ryco_service", kArgs, {}), 7);
    EXPECT_TRUE(ContainsInOrder(
        run.Journal(),
        {"netagent ryco_init phy=1 pid=100",
         "fmdnotify FmdReportStartOrStopErrCode device=1 type=0 pid=100 vf=0 len=6 code=EJ0001",
         kError + "[main] ryco init error[7]", "netsvc rs_api_deinit flag=0",
         "trove DlogInfoInner module=29 [dl_hal_deinit] dl_hal_deinit success!"}));
    EXPECT_TRUE(run.JournalOf("fmdnotify FmdWaitForShutdown").empty());
    EXPECT_TRUE(run.JournalOf("netagent ryco_deinit").empty());
}

TEST(RycoService, StepFailuresEndWithTheStepsCode) {
    struct {
        const char *name;
        const char *key;
        const char *value;
        int status;
        std::string logged;
    } cases[] = {
        {"log level", "STUB_RC_dlog_setlevel", "-5", 251,
         kError + "[ryco_set_log_info] ryco set log level failed, ret:-5, log level:1, enable_event:1"},
        {"log attributes", "STUB_RC_DlogSetAttr", "9", 9,
         kError + "[ryco_set_log_info] ryco set attr failed, ret:9"},
        {"network service", "STUB_RC_rs_api_init", "12", 12, kError + "[main] rs_api_init[12]"},
        {"device count", "STUB_RC_drvGetDevNum", "-3", 253,
         kError + "[ryco_param_parse] get dev num fail, ret -3"},
        {"a code whose low byte is 0", "STUB_RC_rs_api_init", "256", 255, kError + "[main] rs_api_init[256]"},
        {"a negative one", "STUB_RC_drvGetDevNum", "-256", 255,
         kError + "[ryco_param_parse] get dev num fail, ret -256"},
    };
    for (const auto &c : cases) {
        LauncherRun run;
        Prepare(run);
        run.SetEnv(c.key, c.value);
        EXPECT_EQ(run.Run("ryco_service", kArgs, {}), c.status) << c.name;
        EXPECT_GE(FindLine(run.Journal(), c.logged), 0) << c.name;
        // These end the run at once: no report, no unload.
        EXPECT_TRUE(run.JournalOf("fmdnotify").empty()) << c.name;
        // The closing bracket keeps the prefix to the loader's own unload message.
        EXPECT_TRUE(run.JournalOf("trove DlogInfoInner module=29 [dl_hal_deinit]").empty()) << c.name;
    }
}

TEST(RycoService, FailedWaitAndStopResults) {
    LauncherRun wait;
    Prepare(wait);
    // The control line "shutdown 3" makes the wait return 3. That is logged, yet the normal stop
    // still follows and the exit status stays 0.
    EXPECT_EQ(wait.Run("ryco_service", kArgs, {"shutdown 3"}), 0);
    EXPECT_TRUE(ContainsInOrder(wait.Journal(),
                                {kError + "[main] FmdWaitForShutdown error[3]", "netagent ryco_deinit phy=1",
                                 kEvent + "[main] ryco deinit ok! logic_id=1"}));
    LauncherRun stop;
    Prepare(stop);
    // -22 as an exit status is 256 - 22 = 234. The network service must still be closed after the
    // failed stop.
    stop.SetEnv("STUB_RC_ryco_deinit", "-22");
    EXPECT_EQ(stop.Run("ryco_service", kArgs), 234);
    EXPECT_TRUE(ContainsInOrder(stop.Journal(),
                                {kError + "[main] ryco deinit error[-22]", "netsvc rs_api_deinit flag=0"}));
}

// A missing library fails in dl_hal_init, but a library that lacks one entry point loads with
// success and fails only when that entry is first called. Both end with -22, seen as 234, so the
// log lines tell them apart.
TEST(RycoService, DriverLibraryMissingOrIncomplete) {
    LauncherRun absent;
    Prepare(absent);
    absent.WithoutLibrary("libcarddrv.so");
    EXPECT_EQ(absent.Run("ryco_service", kArgs, {}), 234);
    // The error number may vary and may be negative, so only its form is checked.
    std::regex dlopenFailed(R"(\[dl_hal_init\] dlopen libcarddrv\.so fail! error_no=\[-?\d+\])");
    bool seen = false;
    for (const auto &line : absent.Journal()) seen = seen || std::regex_search(line, dlopenFailed);
    EXPECT_TRUE(seen);
    EXPECT_GE(FindLine(absent.Journal(), kError + "[main] dl_hal_init error[-22]"), 0);

    LauncherRun incomplete;
    Prepare(incomplete);
    incomplete.WithVariant("carddrv-nodevnum");
    EXPECT_EQ(incomplete.Run("ryco_service", kArgs, {}), 234);
    EXPECT_TRUE(ContainsInOrder(incomplete.Journal(),
                                {"trove DlogInfoInner module=29 [dl_hal_init] dl_hal_init success!",
                                 kLoaderError + "[dl_drv_get_dev_num] [dl_drv_get_dev_num] is NULL!",
                                 kError + "[ryco_param_parse] get dev num fail, ret -22",
                                 kError + "[main] ryco_param_parse error[-22]"}));
}

}  // namespace
