// The application table: boot order, run-state waits, state reports,
// restarts by policy, clean-up and stops, with the process manager played
// by a Python peer that decodes warden's pieces with its own decoder.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app_graph_fixture.h"
#include "warden/access/permission_manager.h"
#include "warden/base/clock_seam.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/core/ReportHeartBeatEventDC.h"

using namespace VuIam;
using namespace wardentest;
using std::chrono::milliseconds;

namespace {

class AppGraphTest : public AppGraphFixture {};

TEST_F(AppGraphTest, BootWaitsForThePriorityGroupThenSendsOneRequestForTheOthers) {
    InitWith({Config("prio", true, 10), Config("so_app", true, 256, "no", true, {"x"}), Config("plain", true),
              Config("manual", false)});
    std::set<std::string> started;
    auto boot = std::async(std::launch::async, [&] { return graph_.StartAllApps(started); });
    EXPECT_EQ(NextPiece(300), "") << "the priority application gets no request";

    Report("prio", RUNNING_NORMAL_START);
    ASSERT_TRUE(WaitState("prio", WAIT_RUNNING_SIGNAL));
    Ready("prio");
    // One piece, the shorter item first; the hosted application has no name.
    EXPECT_EQ(NextPiece(), "0:2##1#x#plain#0#");
    EXPECT_EQ(NextPiece(300), "") << "exactly one start piece";
    for (const char *name : {"so_app", "plain"}) {
        Report(name, RUNNING_NORMAL_START);
        ASSERT_TRUE(WaitState(name, WAIT_RUNNING_SIGNAL)) << name;
        Ready(name);
    }
    ASSERT_EQ(boot.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(boot.get(), 0);
    EXPECT_EQ(started, (std::set<std::string>{"plain", "so_app"}));
    EXPECT_TRUE(log_.Has(Graph(6, "Start 2 non-priority app, 1 priority app.\n")));
    EXPECT_TRUE(log_.Has(Graph(7, "Start 3 App success.\n")));
    EXPECT_EQ(StateOf("manual"), INIT);
}

// A ready that no live process of the application sent (none was reported
// started, or another one was) changes nothing and is answered failure; the
// live process's ready while it is in INIT (a start request went out after
// its start) fails it, and the boot.
TEST_F(AppGraphTest, PriorityReadyBeforeItsStartFailsTheBoot) {
    InitWith({Config("prio", true, 10), Config("plain", true)});
    std::set<std::string> started;
    auto boot = std::async(std::launch::async, [&] { return graph_.StartAllApps(started); });
    EXPECT_EQ(Ready("prio"), -ESTALE) << "a ready while no process of it is known";
    EXPECT_EQ(StateOf("prio"), INIT);
    Report("prio", RUNNING_NORMAL_START);
    ASSERT_TRUE(WaitState("prio", WAIT_RUNNING_SIGNAL));
    EXPECT_EQ(Ready("prio", getpid() + 1), -ESTALE) << "a ready of another process";
    EXPECT_EQ(StateOf("prio"), WAIT_RUNNING_SIGNAL);
    AppGraph::StartRequests sent;
    ASSERT_EQ(graph_.SendStartRequest({"prio"}, sent), 0);
    ASSERT_EQ(NextPiece(), "0:1#prio#0#");
    EXPECT_EQ(Ready("prio"), -EPERM);  // INIT: not started again by anyone yet
    ASSERT_EQ(boot.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(boot.get(), -1);
    EXPECT_EQ(StateOf("prio"), FAIL);
    EXPECT_TRUE(log_.Has(Graph(3, "In CallBackForResourceMgr, app prio state=INIT.\n")));
    EXPECT_TRUE(log_.Has(Graph(3, "Priority startup 1 apps failed, actually start 0 apps success, ret=-1.")));
    EXPECT_EQ(NextPiece(300), "") << "no start request for the others";
}

TEST_F(AppGraphTest, WaitResponseTable) {
    InitWith({Config("a", false), Config("b", false)});
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char *what;
        int timeout;
        std::function<void()> meanwhile;  // runs 100 ms into the wait
        int result;
        long maxMs;
    };
    const Case cases[] = {
        {"time-out 0 with nothing done", 0, nullptr, -ETIMEDOUT, 1000},
        {"short time-out runs out", 200, nullptr, -ETIMEDOUT, 2000},
        {"FAIL ends the wait", 5000,
         [this] { Report("a", TERMINATED_ABNORMAL_EXIT); /* policy "no" -> FAIL */ }, 0, 2000},
        {"a ready wakes the wait", 5000,
         [this] {
             Report("a", RUNNING_NORMAL_START);
             WaitState("a", WAIT_RUNNING_SIGNAL);
             Ready("a");
         },
         0, 3000},
        {"no limit ends on RUNNING", -1,
         [this] {
             Report("a", RUNNING_NORMAL_START);
             WaitState("a", WAIT_RUNNING_SIGNAL);
             Ready("a");
         },
         0, 3000},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(graph_.LoadResMgrConfig({Config("a", false), Config("b", false)}), 0);
        std::thread helper;
        if (c.meanwhile) {
            helper = std::thread([&] {
                std::this_thread::sleep_for(milliseconds(100));
                c.meanwhile();
            });
        }
        auto begin = Clock::now();
        EXPECT_EQ(graph_.WaitResponse({"a"}, RUNNING, c.timeout), c.result) << c.what;
        EXPECT_LE(std::chrono::duration_cast<milliseconds>(Clock::now() - begin).count(), c.maxMs) << c.what;
        if (helper.joinable()) helper.join();
    }
    EXPECT_TRUE(log_.Has(Graph(4, "Wait Response timeout.\n")));
    EXPECT_TRUE(log_.Has(Graph(3, "APP a start/restart/term fail.\n")));
}

// Per reported state and kind of process: what reaches the stand-ins (the
// journal), the hooks and the run state.
TEST_F(AppGraphTest, StateReportTable) {
    InitWith({Config("rm", false, 256, "no", false, {}, 7)});
    const std::string pid = std::to_string(getpid());
    const std::string unconfined = UNCONFINED_CONTEXT;
    const std::string undefined = UNDEFINED_CONTEXT;
    struct Case {
        const char *what;
        std::string name;
        uint32_t state;
        SourceProcess source;
        std::vector<std::string> journal;  // line prefixes that must appear, in order
        std::vector<std::string> hooks;
        int runState;  // for "rm"; -1 not checked
        uint32_t pidOffset = 0;  // a process after one whose end was taken has a pid of its own
    };
    const std::vector<Case> cases = {
        {"resource manager started", "rm", 0, PROCESS_MANAGER,
         {"pipelink EzcomOpen name=rm__" + pid + "__10000 server=1", "carddrv halSensorNodeRegister dev=0 name=rm type=7",
          "pulsecheck RegisterCheckHeartBeat name=rm name_len=2 gid=" + std::to_string(getgid()),
          "pipelink EzcomOpen name=rm server=1 domain=0"},
         {"reportLocalProcChange rm state=0 " + unconfined},
         WAIT_RUNNING_SIGNAL},
        {"resource manager restarted: log only", "rm", 1, PROCESS_MANAGER, {}, {"reportLocalProcChange rm state=1 " + unconfined},
         WAIT_RUNNING_SIGNAL},
        {"resource manager term timed out: log only", "rm", 2, PROCESS_MANAGER, {},
         {"reportLocalProcChange rm state=2 " + unconfined}, WAIT_RUNNING_SIGNAL},
        {"resource manager ended", "rm", 3, PROCESS_MANAGER, {"pulsecheck UnregisterCheckHeartBeat name=rm"},
         {"unregisterResourceStatus rm all", "reportLocalProcChange rm state=3 " + unconfined}, TERM},
        {"resource manager crashed, policy no", "rm", 4, PROCESS_MANAGER,
         {"pulsecheck ReportHeartBeatLost name=rm", "pulsecheck UnregisterCheckHeartBeat name=rm"},
         {"unregisterResourceStatus rm all", "reportLocalProcChange rm state=4 " + unconfined}, FAIL, 1},
        {"other process started", "other", 0, PROCESS_MANAGER, {"pipelink EzcomOpen name=other__" + pid + "__10000"},
         {"reportLocalProcChange other state=0 " + unconfined}, -1},
        {"other process restarted", "other", 1, EXECUTION_MANAGER, {"pipelink EzcomOpen name=other__" + pid + "__10000"},
         {"unregisterResourceStatus other all", "reportLocalProcChange other state=1 " + unconfined}, -1},
        {"other process ended", "other", 3, PROCESS_MANAGER, {},
         {"unregisterResourceStatus other all", "reportLocalProcChange other state=3 " + undefined}, -1},
        {"other process invalid state", "other", 5, PROCESS_MANAGER, {},
         {"reportLocalProcChange other state=5 " + undefined}, -1},
        {"execution manager started: its pipe is open already", "EM", 0, PROCESS_MANAGER,
         {"pipelink EzcomOpen name=EM__" + pid + "__10000"}, {}, -1},
        {"execution manager ended: pipe closed and opened again", "EM", 3, EXECUTION_MANAGER,
         {"pipelink EzcomClose", "pipelink EzcomOpen name=EM server=1"}, {}, -1},
    };
    for (const auto &c : cases) {
        unlink(journal_.c_str());
        hooks_.Take();
        graph_.ProcChangeCallBack(
            {IAMAppInfo{c.name, static_cast<uint32_t>(getpid()) + c.pidOffset, getgid(), c.state, 0}}, c.source);
        auto journal = Journal();
        size_t at = 0;
        for (const auto &prefix : c.journal) {
            while (at < journal.size() && journal[at].rfind(prefix, 0) != 0) ++at;
            EXPECT_LT(at, journal.size()) << c.what << ": " << prefix;
        }
        EXPECT_EQ(hooks_.Take(), c.hooks) << c.what;
        if (c.runState >= 0) {
            EXPECT_EQ(StateOf("rm"), c.runState) << c.what;
        }
    }
    // EM's start report while its pipe is open opens no second pipe.
    EXPECT_FALSE(log_.Has(Logged(3, 0, "PMHandler", "Warden register failed: open pipe to EM, ret=-98.\n")));

    // From the peer: a channel with the context derived from the peer's, and nothing sent back.
    unlink(journal_.c_str());
    graph_.RemoteProcChangeCallBack({IAMSyncProcInfo{"remote", static_cast<uint32_t>(getpid()), 0, 0, "peer_t"}});
    EXPECT_TRUE(JournalHas("pipelink EzcomOpen name=remote__" + pid + "__10000"));
    EXPECT_TRUE(hooks_.Take().empty());
    EXPECT_TRUE(log_.Has(Graph(5, "Warden receive process info=remote, pid=" + pid +
                                      ", gid=0, state=RUNNING_NORMAL_START, reason=NORMAL_REASON.\n")));

    // A peer record under the name of an application of this table is refused
    // even while that application is not running ("rm" crashed above): it
    // would take the name before the local one starts again.
    unlink(journal_.c_str());
    graph_.RemoteProcChangeCallBack({IAMSyncProcInfo{"rm", 999, 0, 0, "peer_t"}});
    EXPECT_FALSE(JournalHas("pipelink EzcomOpen name=rm__999__10000"));
    EXPECT_TRUE(log_.Has(Logged(4, 4, "VfsComm", "Peer process rm(999) has the name of a local process, refused.\n")));

    // A local process takes a name after the peer's process got its channel:
    // the peer's word on it is refused, and its channel goes, the local one stays.
    graph_.RemoteProcChangeCallBack({IAMSyncProcInfo{"both", 998, 0, 0, "peer_t"}});
    graph_.ProcChangeCallBack({IAMAppInfo{"both", static_cast<uint32_t>(getpid()), 0, 0, 0}}, PROCESS_MANAGER);
    EXPECT_EQ(genProcMgr.CheckProcUnique("both"), -EMFILE);
    graph_.RemoteProcChangeCallBack({IAMSyncProcInfo{"both", 998, 0, 3, ""}});
    EXPECT_TRUE(log_.Has(Logged(4, 4, "VfsComm", "Peer process both(998) has the name of a local process, refused.\n")));
    EXPECT_EQ(genProcMgr.GetProcPid("both"), getpid());
    graph_.ProcChangeCallBack({IAMAppInfo{"both", static_cast<uint32_t>(getpid()), 0, 3, 0}}, PROCESS_MANAGER);

    // A list with an invalid name: that record is skipped, the rest handled.
    hooks_.Take();
    graph_.ProcChangeCallBack({IAMAppInfo{"", 1, 0, 3, 0}, IAMAppInfo{"next", 1, 0, 3, 0}}, PROCESS_MANAGER);
    EXPECT_TRUE(log_.Has(Graph(4, "Get an invalid appName , ret=-22.\n")));
    EXPECT_EQ(hooks_.Take(), (std::vector<std::string>{"unregisterResourceStatus next all",
                                                       "reportLocalProcChange next state=3 " + undefined}));
}

TEST_F(AppGraphTest, AbnormalExitsFollowThePolicy) {
    FakeClock clock;
    SetClockForTest(&clock);
    InitWith({Config("no", false), Config("fail", false, 256, "on-failure")});

    // Policy "no": FAIL, and a wait for it ends.
    auto wait = std::async(std::launch::async, [&] { return graph_.WaitResponse({"no"}, RUNNING, 5000); });
    std::this_thread::sleep_for(milliseconds(50));
    Report("no", TERMINATED_ABNORMAL_EXIT, 1);
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(wait.get(), 0);
    EXPECT_EQ(StateOf("no"), FAIL);
    EXPECT_TRUE(graph_.IsAppExitByEio("no"));
    EXPECT_EQ(NextPiece(300), "");

    // "on-failure": one start piece per exit, five times within the window; the sixth is refused.
    // Each crash is of a process of its own: an ended pid's report is stale.
    const pid_t first = getpid();
    for (int i = 0; i < 5; ++i) {
        Report("fail", TERMINATED_ABNORMAL_EXIT, 0, first + i);
        EXPECT_EQ(NextPiece(), "0:1#fail#0#") << i;
        EXPECT_TRUE(WaitState("fail", INIT)) << i;
        clock.Advance(milliseconds(10000));
    }
    Report("fail", TERMINATED_ABNORMAL_EXIT, 0, first + 5);
    EXPECT_TRUE(WaitState("fail", FAIL));
    EXPECT_EQ(NextPiece(300), "");
    EXPECT_TRUE(log_.Has(Logged(3, 0, "AppRunningInfo",
                                "Resmgr fail has restart 5 times in recent 50000 ms, will not restart it again.")));
    SetClockForTest(nullptr);
}

TEST_F(AppGraphTest, ShmFilesOfTheApplicationAreRemoved) {
    const std::string shm = dir_ / "dev/shm/iam/";
    for (const char *file : {"x_app_1", "_app_", "xapp", "app_1", "x_apple_1"}) {
        WriteFile(shm + file, "");
    }
    AppGraph::CleanAppShmFiles("app");
    for (const char *gone : {"x_app_1", "_app_"}) {
        EXPECT_NE(access((shm + gone).c_str(), F_OK), 0) << gone;
    }
    for (const char *kept : {"xapp", "app_1", "x_apple_1"}) {
        EXPECT_EQ(access((shm + kept).c_str(), F_OK), 0) << kept;
    }
    // Without the folder the clean-up says so and the channel removal still runs.
    std::filesystem::remove_all(dir_ / "dev");
    unlink(journal_.c_str());
    AppGraph::CleanResMgrResource("app", 12);
    EXPECT_TRUE(log_.Has(Graph(3, "Iam shm-file path doesn't exist.\n")));
    EXPECT_TRUE(log_.Has(Logged(6, 0, "BaseServiceComm", "ResMgr app has been removed from list.\n")));
}

TEST_F(AppGraphTest, StoppingWhatIsStoppedCompletesAndAnExitDuringAStopIsNotRestarted) {
    InitWith({Config("stopped", false, 256, "on-forever"), Config("failed", false, 256, "no"),
              Config("live", false, 256, "on-forever")});
    std::set<std::string> result;
    // Never started (INIT): stopped at once.
    EXPECT_EQ(graph_.StopApps({"stopped"}, result, 5000), 0);
    EXPECT_EQ(result, (std::set<std::string>{"stopped"}));
    EXPECT_EQ(NextPiece(), "2:1#stopped#");
    // Stopping it again completes too.
    EXPECT_EQ(graph_.StopApps({"stopped"}, result, 5000), 0);
    EXPECT_EQ(NextPiece(), "2:1#stopped#");

    // A failed application restarts: the stop completes, the start runs.
    Report("failed", TERMINATED_ABNORMAL_EXIT);  // policy "no": FAIL
    ASSERT_TRUE(WaitState("failed", FAIL));
    auto restart = std::async(std::launch::async, [&] {
        std::set<std::string> out;
        return graph_.RestartApp({"failed"}, out, 5000);
    });
    EXPECT_EQ(NextPiece(), "2:1#failed#");
    EXPECT_EQ(NextPiece(), "0:1#failed#0#");
    const pid_t restarted = getpid() + 1;  // the crashed pid's reports are stale
    Report("failed", RUNNING_NORMAL_START, 0, restarted);
    ASSERT_TRUE(WaitState("failed", WAIT_RUNNING_SIGNAL));
    Ready("failed", restarted);
    ASSERT_EQ(restart.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(restart.get(), 0);

    // A running on-forever application that crashes while being stopped stays stopped.
    Report("live", RUNNING_NORMAL_START);
    ASSERT_TRUE(WaitState("live", WAIT_RUNNING_SIGNAL));
    Ready("live");
    auto stop = std::async(std::launch::async, [&] {
        std::set<std::string> out;
        return graph_.StopApps({"live"}, out, 5000);
    });
    EXPECT_EQ(NextPiece(), "2:1#live#");
    Report("live", TERMINATED_ABNORMAL_EXIT);
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(stop.get(), 0);
    EXPECT_EQ(StateOf("live"), TERM);
    EXPECT_EQ(NextPiece(300), "") << "no restart";
    EXPECT_TRUE(log_.Has(Logged(3, 0, "AppRunningInfo", "Remgr live has been terminated, will not restart it.")));
}

TEST_F(AppGraphTest, SetOperationsAndQueries) {
    InitWith({Config("a", false, 256, "on-until-succeed"), Config("b", true)});
    std::set<std::string> result;
    EXPECT_EQ(graph_.StartApps({"a", "missing"}, result, 1000), -EINVAL);
    EXPECT_TRUE(log_.Has(Graph(3, "Set StartAppInfo error, startAppList.size=1 bytes, appName.size=2 bytes.\n")));
    EXPECT_EQ(NextPiece(300), "") << "nothing sent";

    // An on-until-succeed application that ran and ended counts as started.
    auto start = std::async(std::launch::async, [&] { return graph_.StartApps({"a"}, result, 5000); });
    EXPECT_EQ(NextPiece(), "0:1#a#0#");
    Report("a", RUNNING_NORMAL_START);
    ASSERT_TRUE(WaitState("a", WAIT_RUNNING_SIGNAL));
    Ready("a");
    Report("a", TERMINATED_NORMAL_EXIT);
    ASSERT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(start.get(), 0);
    EXPECT_EQ(result, (std::set<std::string>{"a"}));
    ASSERT_TRUE(WaitState("a", TERM));
    std::set<std::string> collected;
    graph_.CollectStartedApps({"a"}, collected);
    EXPECT_EQ(collected, (std::set<std::string>{"a"}));

    // A set that is all starting or running: no request, empty result.
    Report("b", RUNNING_NORMAL_START);
    ASSERT_TRUE(WaitState("b", WAIT_RUNNING_SIGNAL));
    EXPECT_EQ(graph_.StartApps({"b"}, result, 1000), 0);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(NextPiece(300), "");

    std::vector<std::string> names;
    EXPECT_TRUE(graph_.GetAllAppNames(names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(graph_.CountAutoBootApps(), 1u);
    EXPECT_TRUE(graph_.HasApp("a"));
    EXPECT_FALSE(graph_.HasApp("z"));
    EXPECT_TRUE(graph_.IsAppOnUntilSucceed("a"));
    EXPECT_FALSE(graph_.IsAppRunning("z"));
    EXPECT_TRUE(log_.Has(Graph(3, "Cannot find z app infomation.")));
    (void)Ready("z");
    EXPECT_TRUE(log_.Has(Graph(6, "Get a nonexistant ResMgr name z.\n")));
    EXPECT_EQ(graph_.LoadResMgrConfig({}), -1);
    EXPECT_TRUE(graph_.HasApp("a")) << "an empty list leaves the table";
}

}  // namespace

namespace {

class AppGraphStopTest : public AppGraphFixture {
  protected:
    static constexpr pid_t kLive = 4242;   // the application's process
    static constexpr pid_t kOther = 4343;  // a process that is not it

    void StartAndReady(const std::string &name, pid_t pid = kLive) {
        Report(name, RUNNING_NORMAL_START, 0, pid);
        ASSERT_TRUE(WaitState(name, WAIT_RUNNING_SIGNAL)) << name;
        EXPECT_EQ(Ready(name, pid), 0);
        ASSERT_EQ(StateOf(name), RUNNING) << name;
    }
    // Processes firstPid, firstPid + 1, ... start and crash until the restart
    // window refuses: name is FAIL, with no process.
    void CrashUntilThePolicyRefuses(const std::string &name, pid_t firstPid) {
        for (int crash = 0; crash <= kMaxRestartsInWindow; ++crash) {
            const pid_t pid = firstPid + crash;
            Report(name, RUNNING_NORMAL_START, 0, pid);
            Report(name, TERMINATED_ABNORMAL_EXIT, 0, pid);
            if (crash < kMaxRestartsInWindow) {
                ASSERT_EQ(NextPiece(), "0:1#" + name + "#0#");
            }
        }
        ASSERT_TRUE(WaitState(name, FAIL));
    }
    // Waits (bounded) until the hooks were asked line; what they were asked
    // until then is taken.
    bool WaitForHook(const std::string &line) {
        return testsupport::WaitFor(
            [&] {
                auto lines = hooks_.Take();
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            std::chrono::seconds(5));
    }
    // Stops name; report (>= 0) is what the process manager answers the term
    // request with, from pid.
    int Stop(const std::string &name, int report, pid_t pid, int timeoutMs, std::set<std::string> &out) {
        auto stop = std::async(std::launch::async, [&] { return graph_.StopApps({name}, out, timeoutMs); });
        EXPECT_EQ(NextPiece(), "2:1#" + name + "#") << name;
        if (report >= 0) {
            Report(name, static_cast<uint32_t>(report), 0, pid);
        }
        EXPECT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        return stop.get();
    }
    // The boot ends failed on its priority application "prio", and the
    // others get no start request; a boot still waiting is made to end (a
    // ready message fails prio) after the failure why.
    void ExpectTheBootFailedOnPrio(std::future<int> &boot, const char *why) {
        if (boot.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            AppRunningInfo info;
            graph_.GetAppInfo("prio", info);
            Report("prio", TERMINATED_ABNORMAL_EXIT, 0, info.processAlive ? static_cast<pid_t>(info.pid) : kLive);
            ADD_FAILURE() << why;
        }
        EXPECT_EQ(boot.get(), -1);
        EXPECT_TRUE(log_.Has(Graph(3, "Priority startup 1 apps failed, actually start 0 apps success, ret=-1.")));
        EXPECT_EQ(NextPiece(300), "") << "a start request for the others";
    }
};

// One stop per row: where the application stands, what the process manager
// answers the term request with (-1: nothing), what the stop returns, where
// the application stands after, and whether a later abnormal exit of its
// process restarts it (policy on-failure). A stop that fails while the
// process lives on leaves it where it stood: a running one is still taken
// for running (a system state reaches it, a start is answered without a
// request, a ready message keeps it RUNNING).
TEST_F(AppGraphStopTest, StopAndRestartTable) {
    enum Before { NEVER_STARTED, STARTING, RUNNING_NOW, STOP_TIMED_OUT, FAILED_ALIVE, FAILED_NO_PROCESS, STOPPED };
    struct Row {
        const char *what;
        Before before;
        int report;
        pid_t reportPid;
        int result;
        AppRunState after;
        bool restartedLater;
    };
    const Row rows[] = {
        {"running, ends normally", RUNNING_NOW, 3, kLive, 0, TERM, false},
        {"running, ends abnormally: the stop itself", RUNNING_NOW, 4, kLive, 0, TERM, false},
        {"running, term timed out: stop fails, still running", RUNNING_NOW, 2, kLive, -ETIMEDOUT, RUNNING, true},
        {"running, no report", RUNNING_NOW, -1, 0, -ETIMEDOUT, RUNNING, true},
        {"running, an end report of another pid", RUNNING_NOW, 3, kOther, -ETIMEDOUT, RUNNING, true},
        {"starting, ends normally", STARTING, 3, kLive, 0, TERM, false},
        {"starting, term timed out: its ready is still awaited", STARTING, 2, kLive, -ETIMEDOUT, WAIT_RUNNING_SIGNAL,
         true},
        {"never started, no report", NEVER_STARTED, -1, 0, 0, TERM, false},
        {"running after a timed-out stop, no report", STOP_TIMED_OUT, -1, 0, -ETIMEDOUT, RUNNING, true},
        {"running after a timed-out stop, ends", STOP_TIMED_OUT, 3, kLive, 0, TERM, false},
        {"failed with its process alive, no report", FAILED_ALIVE, -1, 0, -ETIMEDOUT, FAIL, true},
        {"failed with its process alive, ends", FAILED_ALIVE, 4, kLive, 0, TERM, false},
        {"failed without a process, no report", FAILED_NO_PROCESS, -1, 0, 0, TERM, false},
        {"stopped, no report", STOPPED, -1, 0, 0, TERM, false},
    };
    std::vector<ParaStruct> configs;
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        configs.push_back(Config("r" + std::to_string(i), false, 256, "on-failure", false, {}, 7));
    }
    InitWith(configs);
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        const Row &row = rows[i];
        const std::string name = "r" + std::to_string(i);
        SCOPED_TRACE(row.what);
        std::set<std::string> out;
        // The start report's steps (channels, sensor node) run after its
        // state is visible; the forward to the peer comes last.
        auto settled = [&] {
            ASSERT_TRUE(WaitForHook("reportLocalProcChange " + name + " state=0 " + UNCONFINED_CONTEXT));
        };
        switch (row.before) {
            case NEVER_STARTED:
                break;
            case STARTING:
                Report(name, RUNNING_NORMAL_START, 0, kLive);
                ASSERT_TRUE(WaitState(name, WAIT_RUNNING_SIGNAL));
                settled();
                break;
            case RUNNING_NOW:
                StartAndReady(name);
                settled();
                break;
            case STOP_TIMED_OUT:
                StartAndReady(name);
                settled();
                ASSERT_EQ(Stop(name, -1, 0, 100, out), -ETIMEDOUT);
                ASSERT_EQ(StateOf(name), RUNNING);
                break;
            case FAILED_ALIVE: {
                Report(name, RUNNING_NORMAL_START, 0, kLive);
                ASSERT_TRUE(WaitState(name, WAIT_RUNNING_SIGNAL));
                settled();
                AppGraph::StartRequests sent;
                ASSERT_EQ(graph_.SendStartRequest({name}, sent), 0);
                ASSERT_EQ(NextPiece(), "0:1#" + name + "#0#");
                Ready(name, kLive);  // a ready before the start was reported
                ASSERT_EQ(StateOf(name), FAIL);
                break;
            }
            case FAILED_NO_PROCESS:
                ASSERT_NO_FATAL_FAILURE(CrashUntilThePolicyRefuses(name, kLive + 1000));
                AppGraph::CleanResMgrResource(name, kLive + 1000 + kMaxRestartsInWindow);
                break;
            case STOPPED:
                StartAndReady(name);
                settled();
                Report(name, TERMINATED_NORMAL_EXIT, 0, kLive);
                ASSERT_TRUE(WaitState(name, TERM));
                break;
        }
        int timeoutMs = row.result == -ETIMEDOUT ? 300 : 5000;
        EXPECT_EQ(Stop(name, row.report, row.reportPid, timeoutMs, out), row.result);
        EXPECT_EQ(out.count(name), row.result == 0 ? 1u : 0u);
        EXPECT_EQ(StateOf(name), row.after);
        EXPECT_EQ(graph_.IsAppRunning(name), row.after == RUNNING) << "what a system-state delivery asks";
        // A process that outlived its stop keeps its sensor node: its
        // heartbeat loss still reaches fault management. Only this call's
        // line counts: the heartbeat library's thread may have found the
        // name silent during the stop, while its node was away.
        const std::string notRegistered =
            Logged(3, 0, "ReportHeartBeatEventDC", "Resmgr " + name + " is not registered.\n");
        const long before = log_.Count(notRegistered);
        ReportHeartBeatEvent(name.c_str(), name.size(), 0, 1);
        EXPECT_EQ(log_.Count(notRegistered) - before, row.restartedLater ? 0 : 1) << row.what;
        if (row.after == RUNNING || row.after == WAIT_RUNNING_SIGNAL) {
            EXPECT_EQ(graph_.StartApps({name}, out, 1000), 0);
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(NextPiece(300), "") << "a start request for a live process";
            Ready(name, kLive);
            EXPECT_EQ(StateOf(name), RUNNING);
        }

        Report(name, TERMINATED_ABNORMAL_EXIT, 0, kLive);
        if (row.restartedLater) {
            EXPECT_EQ(NextPiece(), "0:1#" + name + "#0#");
            EXPECT_TRUE(WaitState(name, INIT));
        } else {
            EXPECT_EQ(NextPiece(300), "");
        }
    }
}

// A state-3 or state-4 report of a pid that is not the application's live
// process (a stale pid, or warden's own) is logged and ignored; a start report
// with a new pid is taken, and so is an end report when no process is known.
TEST_F(AppGraphStopTest, AnEndReportOfAnotherPidLeavesTheLiveProcessAlone) {
    InitWith({Config("rm", false, 256, "on-failure")});
    StartAndReady("rm");
    ASSERT_TRUE(WaitForHook(std::string("reportLocalProcChange rm state=0 ") + UNCONFINED_CONTEXT));
    const pid_t self = getpid();
    for (pid_t other : {self, static_cast<pid_t>(1)}) {
        for (uint32_t state : {TERMINATED_NORMAL_EXIT, TERMINATED_ABNORMAL_EXIT}) {
            SCOPED_TRACE(std::to_string(other) + " state " + std::to_string(state));
            unlink(journal_.c_str());
            hooks_.Take();
            // The second end report of a pid is of an end already taken.
            const std::string why =
                state == TERMINATED_NORMAL_EXIT ? ", its live pid is 4242.\n" : ", whose end was already taken.\n";
            const std::string ignored = Graph(4, "Ignore rm's state=" + std::string(AppProcStateName(state)) +
                                                     " report of pid=" + std::to_string(other) + why);
            Report("rm", state, 0, other);
            ASSERT_TRUE(testsupport::WaitFor([&] { return log_.Has(ignored); }, std::chrono::seconds(5)));
            EXPECT_EQ(StateOf("rm"), RUNNING);
            EXPECT_TRUE(hooks_.Take().empty());
            EXPECT_FALSE(JournalHas("pulsecheck")) << "the live process's heartbeat check was touched";
            EXPECT_FALSE(JournalHas("pipelink EzcomClose")) << "a channel of the live process was closed";
        }
    }
    EXPECT_EQ(NextPiece(300), "") << "a live process was restarted";

    // The process manager started it again: the new pid is taken, the old one
    // ended with that and is stale.
    Report("rm", RUNNING_NORMAL_START, 0, kOther);
    ASSERT_TRUE(WaitState("rm", WAIT_RUNNING_SIGNAL));
    Report("rm", TERMINATED_NORMAL_EXIT, 0, kLive);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return log_.Has(Graph(4, "Ignore rm's state=TERMINATED_NORMAL_EXIT report of pid=4242, whose end was "
                                       "already taken.\n")); },
        std::chrono::seconds(5)));
    EXPECT_EQ(StateOf("rm"), WAIT_RUNNING_SIGNAL);
    Report("rm", TERMINATED_NORMAL_EXIT, 0, kOther);
    ASSERT_TRUE(WaitForHook(std::string("reportLocalProcChange rm state=3 ") + UNCONFINED_CONTEXT));
    EXPECT_EQ(StateOf("rm"), TERM);

    // No live process known: an end report is taken whatever its pid, unless
    // that pid's end was taken already.
    Report("rm", TERMINATED_ABNORMAL_EXIT, 0, kOther + 1);
    ASSERT_TRUE(WaitState("rm", FAIL));
    // The forward to the peer follows the move to FAIL: wait for both calls.
    std::vector<std::string> calls;
    testsupport::WaitFor(
        [&] {
            std::vector<std::string> more = hooks_.Take();
            calls.insert(calls.end(), more.begin(), more.end());
            return calls.size() >= 2;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(calls, (std::vector<std::string>{"unregisterResourceStatus rm all",
                                               std::string("reportLocalProcChange rm state=4 ") + UNCONFINED_CONTEXT}));
}

// Who speaks for an application's process: the process manager, which
// starts it. Each row begins with a live process reported on PROCMGR and
// ready, or with a stray report on EM while no process is known (pid 1, the
// process manager's own start still on its way). A start or restart report
// from PROCMGR is taken whatever came before; of another pid, it ends the
// live process first (its channel and status registrations go, no restart)
// and the new one is awaited. From EM, one that would replace a live pid is
// refused (security log); a start report of the live pid changes nothing
// from either pipe; end reports follow the live pid on either pipe. After
// each row exactly the live process holds a channel, and its real crash
// reported on PROCMGR is restarted by policy.
TEST_F(AppGraphStopTest, ReportSourcesTable) {
    // What came first: a live process reported on PROCMGR and ready; a stray
    // start or restart on EM (pid 1); a restart report (state 1) of the
    // process itself while none was known, on PROCMGR or EM.
    enum Before { LIVE, STRAY_EM_START, STRAY_EM_RESTART, PM_RESTART_FIRST, EM_RESTART_FIRST };
    enum Outcome { TAKEN, REPLACED, REPEATED, REFUSED, IGNORED };
    struct Row {
        const char *what;
        Before before;
        SourceProcess pipe;
        uint32_t state;
        pid_t pid;
        Outcome outcome;
        AppRunState after;
        pid_t liveAfter;  // 0: no process known
    };
    const SourceProcess pm = PROCESS_MANAGER;
    const SourceProcess em = EXECUTION_MANAGER;
    const Row rows[] = {
        {"PROCMGR, start, live pid", LIVE, pm, 0, kLive, REPEATED, RUNNING, kLive},
        {"PROCMGR, start, another pid", LIVE, pm, 0, kOther, REPLACED, WAIT_RUNNING_SIGNAL, kOther},
        {"PROCMGR, restart, another pid", LIVE, pm, 1, kOther, REPLACED, WAIT_RUNNING_SIGNAL, kOther},
        {"PROCMGR, end, live pid", LIVE, pm, 3, kLive, TAKEN, TERM, 0},
        {"PROCMGR, end, another pid", LIVE, pm, 3, kOther, IGNORED, RUNNING, kLive},
        {"EM, start, live pid", LIVE, em, 0, kLive, REPEATED, RUNNING, kLive},
        {"EM, start, another pid", LIVE, em, 0, kOther, REFUSED, RUNNING, kLive},
        {"EM, restart, live pid", LIVE, em, 1, kLive, TAKEN, RUNNING, kLive},
        {"EM, restart, another pid", LIVE, em, 1, kOther, REFUSED, RUNNING, kLive},
        {"EM, end, live pid", LIVE, em, 3, kLive, TAKEN, TERM, 0},
        {"EM, crash, another pid", LIVE, em, 4, kOther, IGNORED, RUNNING, kLive},
        {"EM, crash, live pid: restarted by policy", LIVE, em, 4, kLive, TAKEN, INIT, 0},
        {"a stray start on EM, then PROCMGR's start", STRAY_EM_START, pm, 0, kLive, REPLACED, WAIT_RUNNING_SIGNAL,
         kLive},
        {"a stray restart on EM, then PROCMGR's start", STRAY_EM_RESTART, pm, 0, kLive, REPLACED,
         WAIT_RUNNING_SIGNAL, kLive},
        {"a stray start on EM, then PROCMGR's restart", STRAY_EM_START, pm, 1, kLive, REPLACED, WAIT_RUNNING_SIGNAL,
         kLive},
        {"PROCMGR's restart of a new pid, then its start: opened", PM_RESTART_FIRST, pm, 0, kLive, TAKEN,
         WAIT_RUNNING_SIGNAL, kLive},
        {"EM's restart of a new pid, then PROCMGR's start: opened", EM_RESTART_FIRST, pm, 0, kLive, TAKEN,
         WAIT_RUNNING_SIGNAL, kLive},
        {"EM's restart of a new pid, then EM's start: opened", EM_RESTART_FIRST, em, 0, kLive, TAKEN,
         WAIT_RUNNING_SIGNAL, kLive},
    };
    const pid_t stray = 1;
    const size_t count = sizeof(rows) / sizeof(rows[0]);
    std::vector<ParaStruct> configs;
    for (size_t i = 0; i < count; ++i) {
        configs.push_back(Config("s" + std::to_string(i), false, 256, "on-failure"));
    }
    InitWith(configs);
    for (size_t i = 0; i < count; ++i) {
        const Row &row = rows[i];
        const std::string name = "s" + std::to_string(i);
        SCOPED_TRACE(row.what);
        pid_t liveBefore = kLive;
        if (row.before == LIVE) {
            StartAndReady(name);
            ASSERT_TRUE(WaitForHook(std::string("reportLocalProcChange ") + name + " state=0 " + UNCONFINED_CONTEXT));
        } else if (row.before == PM_RESTART_FIRST || row.before == EM_RESTART_FIRST) {
            graph_.ProcChangeCallBack(
                {IAMAppInfo{name, static_cast<uint32_t>(kLive), getgid(), RUNNING_NORMAL_RESTART, 0}},
                row.before == PM_RESTART_FIRST ? pm : em);
            EXPECT_EQ(genProcMgr.CheckProcUnique(name), -ENOENT) << "a restart report opened a channel";
            hooks_.Take();
        } else {
            liveBefore = stray;
            uint32_t state = row.before == STRAY_EM_START ? RUNNING_NORMAL_START : RUNNING_NORMAL_RESTART;
            graph_.ProcChangeCallBack({IAMAppInfo{name, static_cast<uint32_t>(stray), getgid(), state, 0}}, em);
            hooks_.Take();
        }
        graph_.ProcChangeCallBack({IAMAppInfo{name, static_cast<uint32_t>(row.pid), getgid(), row.state, 0}},
                                  row.pipe);
        const std::string state = AppProcStateName(row.state);
        const std::string pid = std::to_string(row.pid);
        const std::string from = row.pipe == pm ? "PROCMGR" : "EM";
        EXPECT_EQ(log_.Has(Logged(4, 4, "AppGraph",
                                  "Refuse " + name + "'s state=" + state + " report of pid=" + pid +
                                      " from EM, its live pid 4242 was reported by PROCMGR.\n")),
                  row.outcome == REFUSED);
        EXPECT_EQ(log_.Has(Graph(4, "Ignore " + name + "'s state=" + state + " report of pid=" + pid +
                                        ", its live pid is 4242.\n")),
                  row.outcome == IGNORED);
        EXPECT_EQ(log_.Has(Graph(7, "Ignore " + name + "'s repeated state=" + state + " report of its live pid=" +
                                        pid + " from " + from + ".\n")),
                  row.outcome == REPEATED);
        EXPECT_EQ(log_.Has(Graph(5, name + "'s state=" + state + " report of pid=" + pid + " from PROCMGR replaces its "
                                        "live pid " + std::to_string(liveBefore) + ", which ends.\n")),
                  row.outcome == REPLACED);
        std::vector<std::string> calls = hooks_.Take();
        EXPECT_EQ(calls.empty(), row.outcome != TAKEN && row.outcome != REPLACED)
            << "a report that changed nothing reached the peer";
        if (row.outcome == REPLACED) {
            // The replaced process's status registrations go before the new one is announced.
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0], "unregisterResourceStatus " + name + " all");
            EXPECT_EQ(calls[1].rfind("reportLocalProcChange " + name + " state=" + std::to_string(row.state), 0), 0u);
        }
        EXPECT_EQ(StateOf(name), row.after);
        AppRunningInfo info;
        ASSERT_TRUE(graph_.GetAppInfo(name, info));
        EXPECT_EQ(info.processAlive ? static_cast<pid_t>(info.pid) : 0, row.liveAfter);
        // Exactly the live process holds a channel under the name.
        if (row.liveAfter != 0) {
            EXPECT_EQ(genProcMgr.CheckProcUnique(name), 0);
            EXPECT_EQ(genProcMgr.GetProcPid(name), row.liveAfter);
        } else {
            EXPECT_EQ(genProcMgr.CheckProcUnique(name), -ENOENT);
        }
        if (row.state == TERMINATED_ABNORMAL_EXIT && row.outcome == TAKEN) {
            EXPECT_EQ(NextPiece(), "0:1#" + name + "#0#");
        }
        EXPECT_EQ(NextPiece(200), "") << "a replaced or repeated process was restarted";
        if (row.liveAfter != 0) {
            Ready(name, row.liveAfter);
            EXPECT_EQ(StateOf(name), RUNNING) << "the live process's ready";
            Report(name, TERMINATED_ABNORMAL_EXIT, 0, row.liveAfter);
            EXPECT_EQ(NextPiece(), "0:1#" + name + "#0#") << "the real crash was not restarted";
            EXPECT_TRUE(WaitState(name, INIT));
            // Its forward to the peer comes last: none is left for the next row.
            EXPECT_TRUE(WaitForHook("reportLocalProcChange " + name + " state=4 " + UNCONFINED_CONTEXT));
        }
        AppGraph::CleanResMgrResource(name, kLive);
        AppGraph::CleanResMgrResource(name, kOther);
    }

    // Reports under warden's own name are refused on either pipe; an
    // ordinary process's reports are taken.
    hooks_.Take();
    unlink(journal_.c_str());
    const auto self = static_cast<uint32_t>(getpid());
    for (SourceProcess pipe : {PROCESS_MANAGER, EXECUTION_MANAGER}) {
        for (uint32_t state : {RUNNING_NORMAL_START, TERMINATED_NORMAL_EXIT}) {
            graph_.ProcChangeCallBack({IAMAppInfo{"warden", self, getgid(), state, 0}}, pipe);
            EXPECT_TRUE(log_.Has(Logged(4, 4, "AppGraph",
                                        "Refuse warden's state=" + std::string(AppProcStateName(state)) +
                                            " report of pid=" + std::to_string(self) + " from " +
                                            (pipe == PROCESS_MANAGER ? "PROCMGR" : "EM") +
                                            ", the name is warden's own.\n")));
        }
    }
    EXPECT_TRUE(hooks_.Take().empty());
    EXPECT_TRUE(Journal().empty()) << "a report under warden's name reached a stand-in";
    graph_.ProcChangeCallBack({IAMAppInfo{"plainproc", self, getgid(), RUNNING_NORMAL_START, 0}}, EXECUTION_MANAGER);
    EXPECT_TRUE(JournalHas("pipelink EzcomOpen name=plainproc__" + std::to_string(self) + "__10000"));
    EXPECT_EQ(hooks_.Take(), (std::vector<std::string>{std::string("reportLocalProcChange plainproc state=0 ") +
                                                       UNCONFINED_CONTEXT}));
    graph_.ProcChangeCallBack({IAMAppInfo{"plainproc", self, getgid(), TERMINATED_NORMAL_EXIT, 0}}, PROCESS_MANAGER);
    EXPECT_EQ(hooks_.Take(), (std::vector<std::string>{"unregisterResourceStatus plainproc all",
                                                       std::string("reportLocalProcChange plainproc state=3 ") +
                                                           UNDEFINED_CONTEXT}));
}

// A process known only from a report on EM is not one the process manager
// started: a start of the application sends the start request as for a
// stopped one, and the process manager's report then replaces the EM pid.
TEST_F(AppGraphStopTest, AnApplicationKnownOnlyFromEmIsStartedOnRequest) {
    InitWith({Config("rm", false, 256, "on-failure")});
    graph_.ProcChangeCallBack({IAMAppInfo{"rm", 1, getgid(), RUNNING_NORMAL_START, 0}}, EXECUTION_MANAGER);
    ASSERT_EQ(StateOf("rm"), WAIT_RUNNING_SIGNAL);
    std::set<std::string> out;
    auto start = std::async(std::launch::async, [&] { return graph_.StartApps({"rm"}, out, 5000); });
    EXPECT_EQ(NextPiece(), "0:1#rm#0#") << "no start request for a process only EM reported";
    Report("rm", RUNNING_NORMAL_START, 0, kLive);
    ASSERT_TRUE(WaitState("rm", WAIT_RUNNING_SIGNAL));
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return log_.Has(Graph(5, "rm's state=RUNNING_NORMAL_START report of pid=4242 from PROCMGR replaces its "
                                       "live pid 1, which ends.\n")); },
        std::chrono::seconds(5)));
    EXPECT_EQ(Ready("rm", 1), -ESTALE) << "the ready of the replaced pid";
    EXPECT_EQ(Ready("rm", kLive), 0);
    ASSERT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(start.get(), 0);
    EXPECT_EQ(out, (std::set<std::string>{"rm"}));
    // Now the process manager's: a start asks for nothing.
    EXPECT_EQ(graph_.StartApps({"rm"}, out, 1000), 0);
    EXPECT_EQ(NextPiece(300), "");
    AppGraph::CleanResMgrResource("rm", kLive);
}

// Who speaks for a process is settled by the process manager's report, in
// either order: once it reported the process EM reported first (a start or a
// restart report, before or after that process's ready), a start of the
// running application asks for nothing and it stays RUNNING.
TEST_F(AppGraphStopTest, TheProcessManagersReportOfAProcessEmReportedFirstMakesItItsOwn) {
    struct Row {
        const char *name;
        uint32_t report;           // the process manager's report of the same pid
        bool readyBeforeTheReport;  // the process declared itself ready in between
    };
    const Row rows[] = {{"em0", RUNNING_NORMAL_START, true},
                        {"em1", RUNNING_NORMAL_START, false},
                        {"em2", RUNNING_NORMAL_RESTART, true}};
    std::vector<ParaStruct> configs;
    for (const Row &row : rows) configs.push_back(Config(row.name, false, 256, "on-failure"));
    InitWith(configs);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        graph_.ProcChangeCallBack({IAMAppInfo{row.name, kLive, getgid(), RUNNING_NORMAL_START, 0}},
                                  EXECUTION_MANAGER);
        if (row.readyBeforeTheReport) {
            EXPECT_EQ(Ready(row.name, kLive), 0);
        }
        graph_.ProcChangeCallBack({IAMAppInfo{row.name, kLive, getgid(), row.report, 0}}, PROCESS_MANAGER);
        if (!row.readyBeforeTheReport) {
            EXPECT_EQ(Ready(row.name, kLive), 0);
        }
        ASSERT_EQ(StateOf(row.name), RUNNING);
        std::set<std::string> out;
        EXPECT_EQ(graph_.StartApps({row.name}, out, 1000), 0);
        EXPECT_EQ(NextPiece(300), "") << "a start request for a process the process manager reported";
        EXPECT_EQ(StateOf(row.name), RUNNING);
        EXPECT_EQ(Ready(row.name, kLive), 0) << "its next ready";
        EXPECT_EQ(StateOf(row.name), RUNNING);
        AppGraph::CleanResMgrResource(row.name, kLive);
    }
}

// A start request the process manager leaves unanswered is on its way only
// until its wait runs out: a later restart's stop finds nothing on its way,
// its start request goes out at once, and the first process reported after
// it is the restarted one, whose crash before its ready follows the policy.
TEST_F(AppGraphStopTest, AnUnansweredStartIsNoLongerOnItsWayOnceItsWaitRanOut) {
    InitWith({Config("slow", false, 256, "on-failure")});
    std::set<std::string> out;
    auto start = std::async(std::launch::async, [&] { return graph_.StartApps({"slow"}, out, 300); });
    EXPECT_EQ(NextPiece(), "0:1#slow#0#");
    ASSERT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(start.get(), 0);
    auto restart = std::async(std::launch::async, [&] {
        std::set<std::string> result;
        return graph_.RestartApp({"slow"}, result, 5000);
    });
    EXPECT_EQ(NextPiece(), "2:1#slow#");
    EXPECT_EQ(NextPiece(1500), "0:1#slow#0#") << "the restart's stop waited for the start that was never answered";
    Report("slow", RUNNING_NORMAL_START, 0, kLive);
    ASSERT_TRUE(WaitState("slow", WAIT_RUNNING_SIGNAL));
    Report("slow", TERMINATED_ABNORMAL_EXIT, 0, kLive);
    EXPECT_EQ(NextPiece(), "0:1#slow#0#") << "the restarted process's crash did not follow the policy";
    StartAndReady("slow", kOther);
    ASSERT_EQ(restart.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(restart.get(), 0);
    AppGraph::CleanResMgrResource("slow", kOther);
}

// A restart of an application that was stopped, or that failed after its
// policy refused, has nothing on its way: the first start report after its
// start request is the restarted process, whose crash before its ready
// follows the restart policy; the policy's process then ends the restart's
// wait with its ready.
TEST_F(AppGraphStopTest, ARestartOfAStoppedOrFailedApplicationFollowsThePolicyForItsNewProcess) {
    enum Before { STOPPED, FAILED_BY_POLICY };
    const Before rows[] = {STOPPED, FAILED_BY_POLICY};
    InitWith({Config("r0", false, 256, "on-failure"), Config("r1", false, 256, "on-failure")});
    for (Before before : rows) {
        const std::string name = before == STOPPED ? "r0" : "r1";
        SCOPED_TRACE(name);
        if (before == STOPPED) {
            StartAndReady(name);
            std::set<std::string> out;
            ASSERT_EQ(Stop(name, TERMINATED_NORMAL_EXIT, kLive, 5000, out), 0);
        } else {
            ASSERT_NO_FATAL_FAILURE(CrashUntilThePolicyRefuses(name, kLive + 10));
        }
        std::set<std::string> out;
        auto restart = std::async(std::launch::async, [&] { return graph_.RestartApp({name}, out, 5000); });
        EXPECT_EQ(NextPiece(), "2:1#" + name + "#");
        EXPECT_EQ(NextPiece(), "0:1#" + name + "#0#");
        Report(name, RUNNING_NORMAL_START, 0, kOther);
        Report(name, TERMINATED_ABNORMAL_EXIT, 0, kOther);  // before its ready
        if (before == STOPPED) {
            EXPECT_EQ(NextPiece(), "0:1#" + name + "#0#") << "the restarted process's crash was not restarted";
            StartAndReady(name, kOther + 1);
            ASSERT_EQ(restart.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            EXPECT_EQ(restart.get(), 0);
            AppGraph::CleanResMgrResource(name, kOther + 1);
        } else {
            // Its window is still full: the policy refuses, and the restart
            // ends failed at once instead of waiting for a start that never comes.
            EXPECT_EQ(NextPiece(300), "");
            ASSERT_EQ(restart.wait_for(std::chrono::seconds(2)), std::future_status::ready);
            EXPECT_EQ(restart.get(), -1);
            EXPECT_EQ(StateOf(name), FAIL);
        }
    }
}

// A priority application that ends while the boot waits for it ends the wait
// as a failed one does: the boot fails and the others get no start request.
TEST_F(AppGraphStopTest, APriorityApplicationThatEndsEndsTheBootWait) {
    InitWith({Config("prio", true, 10), Config("plain", true)});
    std::set<std::string> started;
    auto boot = std::async(std::launch::async, [&] { return graph_.StartAllApps(started); });
    Report("prio", RUNNING_NORMAL_START, 0, kLive);
    ASSERT_TRUE(WaitState("prio", WAIT_RUNNING_SIGNAL));
    Report("prio", TERMINATED_NORMAL_EXIT, 0, kLive);
    ExpectTheBootFailedOnPrio(boot, "the boot still waits for an application that ended");
    AppGraph::CleanResMgrResource("prio", kLive);
}

// A restart during the boot that gives up after its stop (another
// application of the same restart outlives its term request) leaves the
// stopped priority application ended for good: the boot's wait, which went on
// through the restart's stop, ends as for any end instead of hanging.
TEST_F(AppGraphStopTest, ARestartThatGivesUpAfterItsStopEndsTheBootWait) {
    InitWith({Config("prio", true, 10), Config("other", false), Config("plain", true)});
    StartAndReady("other");
    std::set<std::string> started;
    auto boot = std::async(std::launch::async, [&] { return graph_.StartAllApps(started); });
    Report("prio", RUNNING_NORMAL_START, 0, kLive);
    ASSERT_TRUE(WaitState("prio", WAIT_RUNNING_SIGNAL));
    auto restart = std::async(std::launch::async, [&] {
        std::set<std::string> out;
        return graph_.RestartApp({"other", "prio"}, out, 500);
    });
    EXPECT_EQ(NextPiece(), "2:2#prio#other#");  // the shorter item first
    Report("prio", TERMINATED_NORMAL_EXIT, 0, kLive);
    ASSERT_TRUE(WaitState("prio", TERM));
    EXPECT_EQ(boot.wait_for(milliseconds(200)), std::future_status::timeout)
        << "the boot took the restart's stop for the end of prio";
    ASSERT_EQ(restart.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(restart.get(), -1);
    ExpectTheBootFailedOnPrio(boot, "the boot still waits for an application whose restart gave up");
    EXPECT_EQ(StateOf("other"), RUNNING);
    AppGraph::CleanResMgrResource("prio", kLive);
    AppGraph::CleanResMgrResource("other", kLive);
}

// A restart during the boot whose stop finds no process known: the process
// manager had started the priority application and its start report was on
// the way. The stop awaits that process: its start (the process manager is
// asked again to end it, since the first term request found none), its ready
// (taken as any ready during a stop: it counts if the process outlives the
// stop) and its end; only then does the restart's start request go out. The
// restart and the boot wait on for the new process's ready, and the boot
// goes on.
TEST_F(AppGraphStopTest, ARestartWhoseStopFoundNoProcessWaitsForTheEndOfTheOneOnItsWay) {
    InitWith({Config("prio", true, 10, "on-failure"), Config("plain", true)});
    std::set<std::string> started;
    auto boot = std::async(std::launch::async, [&] { return graph_.StartAllApps(started); });
    auto restart = std::async(std::launch::async, [&] {
        std::set<std::string> out;
        return graph_.RestartApp({"prio"}, out, 5000);
    });
    EXPECT_EQ(NextPiece(), "2:1#prio#");
    EXPECT_EQ(NextPiece(200), "") << "the restart's start request went out before the process on its way ended";
    Report("prio", RUNNING_NORMAL_START, 0, kLive);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            AppRunningInfo info;
            return graph_.GetAppInfo("prio", info) && info.processAlive && info.channelsOpen;
        },
        std::chrono::seconds(5), milliseconds(2)));
    EXPECT_EQ(NextPiece(), "2:1#prio#") << "the process that came was not asked to end";
    EXPECT_EQ(Ready("prio", kLive), 0) << "the ready of the process being stopped was refused";
    EXPECT_EQ(StateOf("prio"), INIT);
    EXPECT_EQ(NextPiece(100), "");
    Report("prio", TERMINATED_NORMAL_EXIT, 0, kLive);
    EXPECT_EQ(NextPiece(), "0:1#prio#0#");
    EXPECT_EQ(restart.wait_for(milliseconds(200)), std::future_status::timeout)
        << "the restart took the end of the process its stop ended for the restarted one's";
    EXPECT_EQ(boot.wait_for(milliseconds(0)), std::future_status::timeout) << "the boot took it for the end of prio";
    StartAndReady("prio", kOther);
    ASSERT_EQ(restart.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(restart.get(), 0);
    EXPECT_EQ(NextPiece(), "0:1#plain#0#") << "the boot did not go on";
    StartAndReady("plain");
    ASSERT_EQ(boot.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(boot.get(), 0);
    EXPECT_FALSE(log_.Has(Graph(3, "APP prio start/restart/term fail.\n")));
    AppGraph::CleanResMgrResource("prio", kOther);
    AppGraph::CleanResMgrResource("plain", kLive);
}

// A start whose wait runs out ends only its own request's "on its way": the
// policy's newer request, sent after the started process crashed, is still
// on its way, so a restart right after awaits that process instead of
// taking it for its own (and asks the process manager for no second start
// before it ended).
TEST_F(AppGraphStopTest, AStartWaitThatRunsOutLeavesANewerRequestOnItsWay) {
    InitWith({Config("rm", false, 256, "on-failure")});
    auto start = std::async(std::launch::async, [&] {
        std::set<std::string> out;
        return graph_.StartApps({"rm"}, out, 400);
    });
    EXPECT_EQ(NextPiece(), "0:1#rm#0#");
    Report("rm", RUNNING_NORMAL_START, 0, kLive);
    ASSERT_TRUE(WaitState("rm", WAIT_RUNNING_SIGNAL));
    Report("rm", TERMINATED_ABNORMAL_EXIT, 0, kLive);
    EXPECT_EQ(NextPiece(), "0:1#rm#0#") << "the policy's start request";
    ASSERT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(start.get(), -ETIMEDOUT);
    AppRunningInfo info;
    ASSERT_TRUE(graph_.GetAppInfo("rm", info));
    EXPECT_TRUE(info.startOnItsWay) << "the policy's request stopped counting with the older one's wait";

    auto restart = std::async(std::launch::async, [&] {
        std::set<std::string> out;
        return graph_.RestartApp({"rm"}, out, 5000);
    });
    EXPECT_EQ(NextPiece(), "2:1#rm#");
    EXPECT_EQ(NextPiece(200), "") << "the restart took the policy's process for its own";
    Report("rm", RUNNING_NORMAL_START, 0, kOther);  // the policy's process
    EXPECT_EQ(NextPiece(), "2:1#rm#") << "the process that came was not asked to end";
    Report("rm", TERMINATED_NORMAL_EXIT, 0, kOther);
    EXPECT_EQ(NextPiece(), "0:1#rm#0#") << "no start request after the awaited process ended";
    StartAndReady("rm", kOther + 1);
    ASSERT_EQ(restart.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(restart.get(), 0);
    EXPECT_EQ(NextPiece(200), "");
    AppGraph::CleanResMgrResource("rm", kOther + 1);
}

// The link's wait at start-up: a clock whose first sleep holds until opened.
class GateClock : public ClockSeam {
  public:
    SteadyTime Now() override { return std::chrono::steady_clock::now(); }
    void SleepFor(milliseconds) override {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        cond_.notify_all();
        cond_.wait(lock, [this] { return open_; });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cond_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool entered_ = false;
    bool open_ = false;
};

// A resource manager reported started and ready while Init still waits for
// the process-manager link: the ready is taken, not dropped.
TEST_F(AppGraphStopTest, AReadyWhileInitWaitsForTheLinkIsTaken) {
    if (PMHandler::GetInstance().ProcMgrFd() >= 0) {
        GTEST_SKIP() << "the link was opened by an earlier test of this process; ctest runs each test alone";
    }
    GateClock gate;
    SetClockForTest(&gate);
    setenv("PIPELINK_FAIL_OPEN", "PROCMGR=-5", 1);  // the link waits, polling the clock
    auto init = std::async(std::launch::async, [&] { return graph_.Init({Config("rm", true, 10)}); });
    ASSERT_TRUE(gate.WaitEntered());
    graph_.ProcChangeCallBack({IAMAppInfo{"rm", static_cast<uint32_t>(kLive), getgid(), RUNNING_NORMAL_START, 0}},
                              PROCESS_MANAGER);
    ASSERT_EQ(StateOf("rm"), WAIT_RUNNING_SIGNAL);
    Ready("rm", kLive);
    EXPECT_EQ(StateOf("rm"), RUNNING);
    gate.Open();  // from now on every sleep returns at once: the link gives up
    EXPECT_EQ(init.get(), -1);
    unsetenv("PIPELINK_FAIL_OPEN");
    SetClockForTest(nullptr);
    AppGraph::CleanResMgrResource("rm", kLive);
}

}  // namespace
