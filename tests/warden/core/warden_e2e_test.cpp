// warden end to end with real processes: the process-manager stand-in starts
// warden on the example tree and the applications warden asks for (test
// resource managers that declare themselves ready and send heartbeats).
// Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/broker_call.h"
#include "testsupport/child_process.h"
#include "warden_run.h"
#include "warden_test_support.h"

using namespace wardentest;

namespace {

const std::string kFinished = Logged(5, 0, "Warden", "Warden starting finished.\n");

// The last events, for a failure message.
std::string Tail(const std::vector<std::string> &lines, size_t count = 12) {
    std::string out;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

bool Alive(pid_t pid) {
    struct stat st;
    return pid > 0 && stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

class WardenEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_ / "root";
        StageExampleTree(root_);
    }
    void Start(const std::vector<std::string> &env = {}) {
        std::vector<PmApp> apps = ExampleTreeApps();
        apps[1].cmd.push_back("--subscribe");  // netmgr also subscribes to system states
        run_ = std::make_unique<WardenRun>(dir_, root_, std::vector<std::string>{}, apps, env);
        ASSERT_GT(run_->pid(), 0);
    }
    testsupport::ProcMgrRun &pm() { return run_->pm(); }
    std::vector<std::string> Journal() const { return ReadLines(run_->journal()); }
    long JournalIndex(const std::string &pattern, long from = 0) const {
        std::regex re(pattern);
        auto lines = Journal();
        for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
            if (std::regex_search(lines[i], re)) return static_cast<long>(i);
        }
        return -1;
    }
    bool WaitJournal(const std::string &pattern, int timeoutMs = 10000, long from = 0) const {
        return testsupport::WaitFor([&] { return JournalIndex(pattern, from) >= 0; },
                                    std::chrono::milliseconds(timeoutMs));
    }
    // Waits (bounded) until a line of warden's log summary matches.
    bool WaitLog(const std::string &pattern, int timeoutMs = 10000) const {
        std::regex re(pattern);
        return testsupport::WaitFor(
            [&] {
                for (const auto &line : LogSummary(run_->log())) {
                    if (std::regex_search(line, re)) return true;
                }
                return false;
            },
            std::chrono::milliseconds(timeoutMs));
    }
    // One command of the operator's system-state client; its answer line.
    std::string StateClient(const std::vector<std::string> &args) const {
        return testsupport::RunStateClient(args, {{"WARDEN_FS_ROOT", root_}}).second;
    }
    // Kills the current process of name and waits until the stand-in reported its exit.
    void KillApp(const std::string &name, size_t exitsBefore) {
        ASSERT_EQ(pm().Command("kill " + name + " KILL").rfind("ok pid=", 0), 0u) << name;
        ASSERT_TRUE(pm().WaitCount("^exited " + name + " ", exitsBefore + 1)) << name;
    }

    TempDir dir_;
    std::string root_;
    std::unique_ptr<WardenRun> run_;
};

TEST_F(WardenEndToEnd, BootsInPriorityOrderFollowsHeartbeatsRestartsByPolicyAndStopsInOrder) {
    Start({"PULSECHECK_LOSS_MS=800"});
    ASSERT_TRUE(run_->WaitForLine(kFinished));
    testsupport::ProcMgrRun &events = pm();

    // Boot: the priority application first (the process manager starts it on
    // "configuration loaded"), its ready, then one start request for the others.
    long loaded = events.Find("^recv type=6 text=1#$");
    long devmgr = events.Find("^started devmgr pid=");
    long devmgrReady = events.Find("^asking-ready devmgr ");
    // The others' start request may reach the stand-in after warden's last start-up line.
    long request = events.WaitFor("^recv type=0 ", 5000);
    ASSERT_GE(loaded, 0);
    ASSERT_GE(request, 0);
    EXPECT_LT(loaded, devmgr);
    EXPECT_LT(devmgr, devmgrReady);
    EXPECT_LT(devmgrReady, request);
    EXPECT_EQ(events.Events()[static_cast<size_t>(request)], "recv type=0 text=2##0#netmgr#0#");
    EXPECT_EQ(events.Count("^recv type=0 "), 1u);
    EXPECT_LT(events.Find("^recv type=3 text=1#0#$"), request);
    long allRunning = events.WaitFor("^recv type=3 text=1#2#$", 5000);
    for (const char *name : {"netmgr", "logmgr"}) {
        long started = events.Find(std::string("^started ") + name + " pid=");
        long ready = events.Find(std::string("^asking-ready ") + name + " ");
        EXPECT_LT(request, started) << name;
        EXPECT_LT(started, ready) << name;
        EXPECT_LT(ready, allRunning) << name;
        EXPECT_GE(events.WaitFor(std::string("^ready ") + name + " pid=[0-9]+ rc=0$", 5000), 0) << name;
    }
    EXPECT_GE(events.WaitFor("^subscribed netmgr pid=[0-9]+ rc=0$", 5000), 0);
    EXPECT_EQ(events.Count("^started sensormgr "), 0u) << "not an auto-boot application";

    // The system-state service, driven by the operator's client: a state
    // reaches the subscriber as its four bytes, and a start and a stop of an
    // application reach the process manager and come back with their results.
    EXPECT_EQ(StateClient({"state", "258"}), "1");
    EXPECT_GE(events.WaitFor("^ss-got netmgr 32230223$", 5000), 0);
    EXPECT_EQ(events.Count("^ss-got "), 1u) << "only netmgr subscribed";
    EXPECT_EQ(StateClient({"change", "--start", "sensormgr"}), "1 sensormgr:0");
    EXPECT_GE(events.WaitFor("^recv type=0 text=1#sensormgr#0#$", 5000), 0);
    // sensormgr writes its line once it has its answer, which may be after the client's.
    EXPECT_GE(events.WaitFor("^ready sensormgr pid=[0-9]+ rc=0$", 5000), 0);
    EXPECT_EQ(StateClient({"change", "--stop", "sensormgr"}), "1 sensormgr:0");
    EXPECT_GE(events.WaitFor("^recv type=2 text=1#sensormgr#$", 5000), 0);
    EXPECT_GE(events.WaitFor("^exited sensormgr ", 5000), 0);

    // Heartbeats: a stopped resource manager's node goes to 0, and back to 2.
    ASSERT_TRUE(WaitJournal("^carddrv halSensorNodeRegister dev=0 name=devmgr type=31 fixed=39 rest_zero=1 "));
    std::smatch m;
    std::string reg = Journal()[static_cast<size_t>(JournalIndex("^carddrv halSensorNodeRegister .*name=devmgr"))];
    ASSERT_TRUE(std::regex_search(reg, m, std::regex("handle=([0-9]+)")));
    const std::string node = m[1];
    pid_t devmgrPid = events.StartedPid("devmgr");
    ASSERT_EQ(kill(devmgrPid, SIGSTOP), 0);
    EXPECT_TRUE(WaitJournal("^carddrv halSensorNodeUpdateState dev=0 handle=" + node + " state=0 rc=0$"));
    ASSERT_EQ(kill(devmgrPid, SIGCONT), 0);
    EXPECT_TRUE(WaitJournal("^carddrv halSensorNodeUpdateState dev=0 handle=" + node + " state=2 rc=0$"));

    // On-forever: a killed netmgr comes back as a new process.
    pid_t oldNet = events.StartedPid("netmgr");
    KillApp("netmgr", 0);
    ASSERT_TRUE(events.WaitCount("^ready netmgr pid=[0-9]+ rc=0$", 2));
    pid_t newNet = 0;
    for (long at = 0; (at = events.Find("^started netmgr pid=", at)) >= 0; ++at) newNet = events.StartedPid("netmgr", at);
    EXPECT_NE(newNet, oldNet);
    EXPECT_TRUE(testsupport::WaitFor([&] { return !Alive(oldNet); }, std::chrono::seconds(5)));
    EXPECT_TRUE(Alive(newNet));
    EXPECT_GE(events.Find("^recv type=0 text=1#netmgr#0#$"), 0);

    // On-failure: six exits within the window give five restarts, then no more.
    for (size_t kill = 0; kill < 6; ++kill) {
        ASSERT_TRUE(events.WaitCount("^ready devmgr pid=[0-9]+ rc=0$", kill + 1))
            << kill << "\n" << Tail(events.Events()) << Tail(LogSummary(run_->log()), 40);
        KillApp("devmgr", kill);
    }
    EXPECT_TRUE(WaitLog("^3 0 AppRunningInfo Resmgr devmgr has restart 5 times in recent [0-9]+ ms, will not "
                        "restart it again\\.$"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(events.Count("^started devmgr "), 6u);

    // SIGTERM: checks off, nodes unregistered, own heartbeat stopped; ended by the signal.
    long before = static_cast<long>(Journal().size());
    ASSERT_EQ(kill(run_->pid(), SIGTERM), 0);
    int status = run_->WaitExit();
    ASSERT_GE(status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    long disabled = JournalIndex("^pulsecheck DisableAllCheckHeartBeat -$", before);
    long unregistered = JournalIndex("^carddrv halSensorNodeUnregister dev=0 handle=" + node + " rc=0$", before);
    long ownStopped = JournalIndex("^pulsecheck UnregisterSendHeartBeat -$", before);
    EXPECT_GE(disabled, 0);
    EXPECT_LT(disabled, unregistered);
    EXPECT_LT(unregistered, ownStopped);
    EXPECT_TRUE(Alive(newNet)) << "warden does not stop the applications; the process manager owns them";
}

// warden's start against the stand-in is steady: twenty boots in a row.
TEST_F(WardenEndToEnd, StartsTwentyTimesInARow) {
    for (int i = 0; i < 20; ++i) {
        Start();
        ASSERT_TRUE(run_->WaitForLine(kFinished)) << "boot " << i;
        ASSERT_GE(pm().WaitFor("^recv type=3 text=1#2#$", 5000), 0) << "boot " << i;
        kill(run_->pid(), SIGTERM);
        ASSERT_GE(run_->WaitExit(), 0) << "boot " << i;
        run_.reset();
    }
}

}  // namespace
