// The system-state handler in a running warden: the process-manager
// stand-in starts warden and the resource managers (tests/warden/support/
// ss_resmgr.py, which record every byte they receive), and the operator's
// client (platform/statebroker/tools/ss_client.py) drives the system-state
// service's control endpoint.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipelink.h"
#include "python_peer.h"
#include "testsupport/broker_call.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/procmgr_run.h"
#include "testsupport/temp_dir.h"
#include "warden_run.h"
#include "warden_test_support.h"

namespace {

struct App {
    std::string name;
    std::string yaml;                 // the lines under the name
    std::vector<std::string> options;  // ss_resmgr.py's
    bool pmBoots = false;              // the process manager starts it by itself
};

class SsHandlerProcessTest : public ::testing::Test {
  protected:
    void Start(const std::vector<App> &apps) {
        std::string yaml;
        std::vector<wardentest::PmApp> pmApps;
        for (const App &a : apps) {
            yaml += a.name + ":\n  bin_path: /usr/bin/" + a.name + "\n" + a.yaml;
            std::vector<std::string> cmd = {"/usr/bin/python3",
                                            std::string(SOURCE_ROOT) + "/tests/warden/support/ss_resmgr.py"};
            cmd.insert(cmd.end(), a.options.begin(), a.options.end());
            pmApps.push_back({a.name, cmd, a.pmBoots, false, {}, 1000});
        }
        pm_ = wardentest::StartWardenOnTree(dir_, yaml, pmApps);
    }
    testsupport::ChildProcess::Env Env() const { return {{"WARDEN_FS_ROOT", dir_.path()}}; }
    std::string Client(const std::vector<std::string> &args) const {
        return testsupport::RunStateClient(args, Env()).second;
    }
    bool LogHas(const std::string &text) const {
        return testsupport::ReadFile(dir_ / "warden.log").find(text) != std::string::npos;
    }
    // Waits (bounded) until the log holds text: warden may write a line after
    // the answer or report that follows from it.
    bool WaitLog(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        return testsupport::WaitFor([&] { return LogHas(text); }, timeout);
    }
    long LogCount(const std::string &text) const {
        std::string log = testsupport::ReadFile(dir_ / "warden.log");
        long count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    // Waits until the service's endpoint answers a query.
    bool WaitForService() {
        return testsupport::WaitFor([&] { return Client({"query"}).rfind("1 ", 0) == 0; });
    }
    long EventCount(const std::string &pattern) const { return static_cast<long>(pm_->Count(pattern)); }
    // Waits (bounded) until name's process can take a stop: ss_resmgr.py sets
    // its SIGTERM handler before it says "ready". A SIGTERM before that would
    // kill it instead of ending it as the test means.
    bool WaitStoppable(const std::string &name) {
        return pm_->WaitFor("^ss " + name + " ready$", 10000) >= 0;
    }

    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ProcMgrRun> pm_;
};

std::string Sorted(std::string answer) {
    std::istringstream in(answer);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    std::sort(words.begin() + (words.empty() ? 0 : 1), words.end());
    std::string out;
    for (const auto &w : words) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

int OpenBroker(const std::string &root) {
    setenv("WARDEN_FS_ROOT", root.c_str(), 1);
    return testsupport::OpenBroker();
}

std::string Call(int fd, const std::string &text) {
    return testsupport::BrokerCall(fd, text);
}

size_t OpenDescriptors(pid_t pid) {
    return wardentest::FootprintOf(pid).fds;
}

const char *const kBoot = "  is_auto_boot: true\n  restart: on-failure\n";
const char *const kOnDemand = "  is_auto_boot: false\n  restart: no\n";

// Delivery and application changes in one warden run (its boot takes a while):
// A answers 1; B answers 0, then two bytes; C subscribed but never ready.
TEST_F(SsHandlerProcessTest, StatesReachRunningSubscribersAndChangesReachTheProcessManager) {
    Start({{"ssa", kBoot, {"--ready", "--subscribe"}},
           {"ssb", kBoot, {"--ready", "--subscribe", "--answers", "00,0102"}},
           {"ssc", kOnDemand, {"--subscribe"}},
           {"ssd", kOnDemand, {"--ready"}},
           {"sse", kOnDemand, {"--exit-after", "50", "--exit-code", "5"}},
           {"ssu", "  is_auto_boot: false\n  restart: on-until-succeed\n", {"--ready"}}});
    ASSERT_TRUE(WaitForService());
    ASSERT_GE(pm_->WaitFor("^ss ssb ready"), 0);
    ASSERT_TRUE(WaitLog("IAM get RegAllSystemState req ssb"));
    EXPECT_EQ(Sorted(Client({"query"})), "1 ssa ssb ssc ssd sse ssu");

    // Start C, which never declares itself ready: it fails after the stage's
    // 5 s, the restart stage is skipped, and C stays subscribed but not running.
    long restartsBefore = EventCount("^recv type=2 text=1#ssa#");
    EXPECT_EQ(Client({"change", "--start", "ssc", "--restart", "ssa"}), "0 ssc:2");
    EXPECT_EQ(EventCount("^recv type=2 text=1#ssa#"), restartsBefore) << "ssa was restarted";
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return LogHas("IAM get RegAllSystemState req ssc"); }, std::chrono::seconds(5)));

    // 258 reaches A and B as the four bytes "2", "#", 0x02, "#"; nothing reaches C.
    EXPECT_EQ(Client({"state", "258"}), "0");
    EXPECT_EQ(EventCount("^ss ssa got 32230223$"), 1);
    EXPECT_EQ(EventCount("^ss ssb got 32230223$"), 1);
    EXPECT_EQ(EventCount("^ss ssc (connected|got)"), 0) << "a subscriber that is not running was sent the state";
    EXPECT_TRUE(WaitLog("ResMgr ssc is terminated now, so cannot set SystemState 258."));
    EXPECT_TRUE(WaitLog("ssb set system state 258 failed."));
    EXPECT_TRUE(WaitLog("Warden deliver system state 258 result:ret=3."));
    // B's two-byte answer fails as well; every delivery's pipe is closed after it.
    EXPECT_EQ(Client({"state", "35"}), "0");
    EXPECT_EQ(EventCount("^ss ssa got 32232323$"), 1);
    EXPECT_TRUE(WaitLog("Ret=0, resp.size=2 bytes."));
    EXPECT_TRUE(pm_->WaitCount("^ss ssa hangup", 2, 5000));
    // A negative state is refused before any connection.
    long connections = EventCount(" connected$");
    EXPECT_EQ(Client({"state", "-1"}), "0");
    EXPECT_EQ(EventCount(" connected$"), connections);
    EXPECT_TRUE(WaitLog("Receive wrong system state, ss = -1."));

    // Every delivery opens a pipe per resource manager and closes it again:
    // warden's descriptors stay flat over 50 deliveries.
    int fd = OpenBroker(dir_.path());
    ASSERT_GT(fd, 0);
    pid_t warden = pm_->StartedPid("warden");
    ASSERT_GT(warden, 0);
    size_t before = OpenDescriptors(warden);
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(Call(fd, "S " + std::to_string(i % 3)), "0");  // B keeps failing
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return OpenDescriptors(warden) <= before; }, std::chrono::seconds(3)))
        << "descriptors of warden: " << before << " before 50 deliveries, " << OpenDescriptors(warden) << " after";

    EzcomClose(fd);

    // Application changes, answered with the bool and each application's code.
    long stops = EventCount("^recv type=2 ");
    struct Case {
        std::vector<std::string> args;
        std::string answer;
    };
    const Case cases[] = {
        {{"change"}, "1"},
        {{"change", "--stop", "nosuch"}, "0"},
        {{"change", "--stop", "ssu"}, "0"},
        {{"change", "--start", "ssd,ssd"}, "1 ssd:0"},
        {{"change", "--stop", "ssd"}, "1 ssd:0"},
        {{"change", "--start", "sse"}, "0 sse:6"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : c.args[0]);
        EXPECT_EQ(Client(c.args), c.answer);
    }
    EXPECT_EQ(EventCount("^recv type=0 text=1#ssd#"), 1) << "a repeated name was started twice";
    // The stop's answer may come before the stand-in has read the last term request.
    EXPECT_TRUE(pm_->WaitCount("^recv type=2 text=1#ssd#", 1, 5000));
    EXPECT_TRUE(WaitLog("Input repeated app ssd, now ignore later one."));
    EXPECT_EQ(EventCount("^recv type=2 text=1#ssd#"), 1);
    EXPECT_EQ(EventCount("^recv type=2 "), stops + 1) << "a refused stop reached the process manager";
    EXPECT_TRUE(WaitLog("Input an invalid appName nosuch."));
    EXPECT_TRUE(WaitLog("Input an non-resident appName ssu, can't start or stop it dynamically."));
    EXPECT_TRUE(WaitLog("Start app sse failed, reason is eio."));

    // With every subscriber stopped nobody is left to tell: true, nothing sent.
    EXPECT_EQ(Client({"change", "--stop", "ssa,ssb,ssc"}), "1 ssa:0 ssb:0 ssc:0");
    long got = EventCount(" got ");
    EXPECT_EQ(Client({"state", "4"}), "1");
    EXPECT_EQ(EventCount(" got "), got);
    EXPECT_TRUE(WaitLog("No ResMgr Subscribe SystemState now."));
}

// A priority application stopped through the service while the boot waits
// for it ends that wait as a failed one does: the boot fails, the others get
// no start request, and warden keeps serving.
TEST_F(SsHandlerProcessTest, APriorityApplicationStoppedDuringTheBootEndsTheBootWait) {
    Start({{"ssp", "  is_auto_boot: true\n  restart: no\n  startup_priority: 10\n", {}, true},
           {"ssq", kBoot, {"--ready"}}});
    ASSERT_TRUE(WaitForService());
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogHas("PROCMGR start app ssp success, now wait signal."); },
                                     std::chrono::seconds(10)));
    ASSERT_TRUE(WaitStoppable("ssp"));
    EXPECT_EQ(Client({"change", "--stop", "ssp"}), "1 ssp:0");
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return LogHas("Priority startup 1 apps failed, actually start 0 apps success, ret=-1."); },
        std::chrono::seconds(5)));
    EXPECT_TRUE(testsupport::WaitFor([&] { return LogHas("warden stage one is not success"); },
                                     std::chrono::seconds(5)));
    EXPECT_EQ(EventCount("^recv type=0 "), 0) << "a non-priority application was started";
    EXPECT_EQ(Sorted(Client({"query"})), "1 ssp ssq");
}

// A priority application restarted through the service while the boot waits
// for it to be ready: the restart's stop is not its end, so the boot waits on
// through it, takes the restarted process's ready and starts the
// non-priority group. The restart takes a second application along whose
// end report the process manager holds: the restart's start cannot come
// before the boot's wait has seen the priority application stopped.
TEST_F(SsHandlerProcessTest, ARestartOfAPriorityApplicationDuringTheBootLetsTheBootGoOn) {
    // bp's first process (the process manager's boot) is never ready; the
    // restart's start request carries --ready.
    Start({{"bp", "  is_auto_boot: true\n  restart: on-failure\n  startup_priority: 10\n  arguments: [\"--ready\"]\n",
            {},
            true},
           {"bq", kOnDemand, {"--ready"}, true},
           {"bn1", kBoot, {"--ready"}},
           {"bn2", kBoot, {"--ready"}}});
    ASSERT_TRUE(WaitForService());
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogHas("PROCMGR start app bp success, now wait signal."); },
                                     std::chrono::seconds(10)));
    ASSERT_TRUE(WaitStoppable("bp"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogHas("ServiceHandler set msg app bq RUNNING."); },
                                     std::chrono::seconds(10)));
    ASSERT_EQ(pm_->Command("hold bq"), "ok");

    auto restart = std::async(std::launch::async, [&] { return Client({"change", "--restart", "bp,bq"}); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogHas("PROCMGR term app bp success, and needn't wait app signal."); },
                                     std::chrono::seconds(5)));
    ASSERT_GE(pm_->WaitFor("^exited bq ", 5000), 0);
    // bp stands stopped, and its restart's start waits for bq's end report.
    EXPECT_FALSE(testsupport::WaitFor([&] { return LogHas("Priority startup"); }, std::chrono::milliseconds(500)))
        << "the boot took the restart's stop for the end of bp";
    ASSERT_EQ(pm_->Command("release bq"), "ok");

    EXPECT_EQ(restart.get(), "1 bp:0 bq:0");
    EXPECT_GE(pm_->WaitFor("^recv type=0 text=2#bn1#0#bn2#0#$", 10000), 0) << "the non-priority group got no start";
    EXPECT_TRUE(testsupport::WaitFor([&] { return LogHas("Start 3 App success."); }, std::chrono::seconds(10)));
    EXPECT_FALSE(LogHas("Priority startup"));
    EXPECT_FALSE(LogHas("APP bp start/restart/term fail."));
}

// A priority application restarted through the service while the boot waits
// for it, whose process declares itself ready only once its term request
// came: a ready late for the stop, which the process manager's hold keeps
// before the end report. It is not a failure: the restart goes on with its
// start, the restarted process's ready is taken and the boot goes on.
TEST_F(SsHandlerProcessTest, ALateReadyOfThePriorityApplicationBeingRestartedLetsTheBootGoOn) {
    Start({{"bp", "  is_auto_boot: true\n  restart: on-failure\n  startup_priority: 10\n  arguments: [\"--ready\"]\n",
            {"--ready-on-term"},
            true},
           {"bn1", kBoot, {"--ready"}}});
    ASSERT_TRUE(WaitForService());
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogHas("PROCMGR start app bp success, now wait signal."); },
                                     std::chrono::seconds(10)));
    // bp's ready comes from its SIGTERM handler: the restart's term may only
    // come once that is set.
    ASSERT_TRUE(WaitStoppable("bp"));
    ASSERT_EQ(pm_->Command("hold bp"), "ok");

    auto restart = std::async(std::launch::async, [&] { return Client({"change", "--restart", "bp"}); });
    ASSERT_GE(pm_->WaitFor("^ss bp ready on term", 5000), 0);
    ASSERT_GE(pm_->WaitFor("^exited bp ", 5000), 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogHas("App bp is ready while it is being stopped."); },
                                     std::chrono::seconds(5)));
    EXPECT_FALSE(LogHas("In CallBackForResourceMgr, app bp state=INIT."));
    ASSERT_EQ(pm_->Command("release bp"), "ok");

    EXPECT_EQ(restart.get(), "1 bp:0");
    EXPECT_GE(pm_->WaitFor("^recv type=0 text=1#bn1#0#$", 10000), 0) << "the non-priority group got no start";
    EXPECT_TRUE(testsupport::WaitFor([&] { return LogHas("Start 2 App success."); }, std::chrono::seconds(10)));
    EXPECT_FALSE(LogHas("Priority startup"));
    EXPECT_FALSE(LogHas("APP bp start/restart/term fail."));
}

// A priority application restarted through the service while the boot still
// waits for its first start report: the process manager holds bp's reports,
// so the restart's stop finds no process but one on its way. The stop waits
// for that process: no start request goes out while its reports are held.
// Released, they come in one go: the first process's start, its ready (the
// old process's, refused and no failure of bp) and its end; only then does
// the restart's start request go out, and the restarted process's ready lets
// the restart and the boot go on. The restart takes bq along, whose held end
// report keeps its own stop open meanwhile.
TEST_F(SsHandlerProcessTest, ARestartedPriorityApplicationsEarlyReadyLetsTheBootGoOn) {
    Start({{"bp", "  is_auto_boot: true\n  restart: on-failure\n  startup_priority: 10\n  arguments: [\"--ready\"]\n",
            {},
            true},
           {"bq", kOnDemand, {"--ready"}, true},
           {"bn1", kBoot, {"--ready"}}});
    ASSERT_EQ(pm_->Command("hold bp"), "ok");
    ASSERT_TRUE(WaitForService());
    ASSERT_GE(pm_->WaitFor("^started bp pid=", 10000), 0);
    ASSERT_TRUE(WaitStoppable("bp"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogHas("ServiceHandler set msg app bq RUNNING."); },
                                     std::chrono::seconds(10)));
    ASSERT_EQ(pm_->Command("hold bq"), "ok");

    auto restart = std::async(std::launch::async, [&] { return Client({"change", "--restart", "bp,bq"}); });
    ASSERT_GE(pm_->WaitFor("^exited bp ", 5000), 0);
    ASSERT_GE(pm_->WaitFor("^exited bq ", 5000), 0);
    ASSERT_EQ(pm_->Command("release bq"), "ok");
    EXPECT_FALSE(pm_->WaitCount("^started bp pid=", 2, 1000))
        << "the restart's start request went out before the process on its way was reported ended";
    ASSERT_EQ(pm_->Command("release bp"), "ok");
    ASSERT_TRUE(pm_->WaitCount("^started bp pid=", 2, 5000)) << "the restart's start request did not come";

    EXPECT_EQ(restart.get(), "1 bp:0 bq:0");
    EXPECT_GE(pm_->WaitFor("^recv type=0 text=1#bn1#0#$", 10000), 0) << "the non-priority group got no start";
    EXPECT_TRUE(testsupport::WaitFor([&] { return LogHas("Start 2 App success."); }, std::chrono::seconds(10)));
    EXPECT_FALSE(LogHas("Priority startup"));
    EXPECT_FALSE(LogHas("In CallBackForResourceMgr, app bp"));
    EXPECT_FALSE(LogHas("APP bp start/restart/term fail."));
    EXPECT_EQ(LogCount("ServiceHandler set msg app bp RUNNING."), 1);
}

// A restart of a stopped application has nothing on its way: the first
// process the process manager reports after the restart's start request is
// the restarted one, and its crash before its ready follows the restart
// policy, whose process then ends the restart well.
TEST_F(SsHandlerProcessTest, ARestartOfAStoppedApplicationKeepsItsRestartPolicy) {
    const std::string marker = dir_ / "crashed";
    testsupport::WriteFile(marker, "");  // the first process runs
    Start({{"rm", "  is_auto_boot: false\n  restart: on-failure\n", {"--ready", "--crash-once", marker}},
           {"bn1", kBoot, {"--ready"}}});
    ASSERT_TRUE(WaitForService());
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogHas("Start 1 App success."); }, std::chrono::seconds(10)));
    EXPECT_EQ(Client({"change", "--start", "rm"}), "1 rm:0");
    EXPECT_EQ(Client({"change", "--stop", "rm"}), "1 rm:0");
    ASSERT_EQ(unlink(marker.c_str()), 0);  // the restarted process crashes before its ready

    EXPECT_EQ(Client({"change", "--restart", "rm"}), "1 rm:0");
    EXPECT_EQ(EventCount("^ss rm crash$"), 1);
    EXPECT_EQ(EventCount("^recv type=0 text=1#rm#0#$"), 3) << "the start, the restart's and the policy's";
    EXPECT_TRUE(testsupport::WaitFor([&] { return LogCount("ServiceHandler set msg app rm RUNNING.") == 2; },
                                     std::chrono::seconds(5)))
        << LogCount("ServiceHandler set msg app rm RUNNING.") << " RUNNING lines";
}

// A stray report on the execution manager's pipe, while no process of a
// resource manager is known, names pid 1; the process manager then starts
// the real process. Its start report is taken (the stray pid is replaced):
// the real process gets its channels, declares itself ready, and its later
// crash is restarted by policy.
TEST_F(SsHandlerProcessTest, AStrayReportOnEmDoesNotLockOutTheProcessTheProcessManagerStarts) {
    Start({{"sm", "  is_auto_boot: false\n  restart: on-failure\n", {"--ready", "--subscribe"}},
           {"sn", "  is_auto_boot: false\n  restart: on-failure\n", {"--ready"}},
           {"bn1", kBoot, {"--ready"}}});
    ASSERT_TRUE(WaitForService());
    PythonPeer em(PeerEnv{{"PIPELINK_DIR", dir_ / "dev/shm/iam/pipelink/"}});
    ASSERT_EQ(em.Command("connect EM 1 5000"), "ok");
    EXPECT_EQ(em.Command("piece 4 1#sm#1#0#1#0#"), "ok id=1");
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return LogHas("Warden receive process info=sm, pid=1, gid=0, state=RUNNING_NORMAL_RESTART"); },
        std::chrono::seconds(5)));

    EXPECT_EQ(Client({"change", "--start", "sm"}), "1 sm:0");
    EXPECT_TRUE(WaitLog("from PROCMGR replaces its live pid 1, which ends."));

    // A stray start (state 0) on EM: a process known only from EM is not
    // one the process manager started, so a start still asks for one.
    EXPECT_EQ(em.Command("piece 4 1#sn#1#0#0#0#"), "ok id=2");
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return LogHas("Warden receive process info=sn, pid=1, gid=0, state=RUNNING_NORMAL_START"); },
        std::chrono::seconds(5)));
    EXPECT_EQ(Client({"change", "--start", "sn"}), "1 sn:0");
    EXPECT_EQ(EventCount("^recv type=0 text=1#sn#0#$"), 1) << "no start request for a process only EM reported";
    EXPECT_FALSE(LogHas("Refuse sm's"));
    EXPECT_EQ(pm_->Command("kill sm").rfind("ok", 0), 0u);
    EXPECT_TRUE(pm_->WaitCount("^recv type=0 text=1#sm#0#$", 2, 5000)) << "the real process's crash was not restarted";
    EXPECT_TRUE(testsupport::WaitFor([&] { return LogCount("ServiceHandler set msg app sm RUNNING.") == 2; },
                                     std::chrono::seconds(5)))
        << "the restarted process was not taken as ready";

    // A start report of the live process again, on either pipe, changes
    // nothing: it stays running and a system state reaches it.
    long restarted = pm_->WaitFor("^recv type=0 text=1#sm#0#$", 0);
    restarted = pm_->WaitFor("^recv type=0 text=1#sm#0#$", 0, restarted + 1);
    const pid_t live = pm_->StartedPid("sm", restarted);
    ASSERT_GT(live, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogCount("IAM get RegAllSystemState req sm") == 2; },
                                     std::chrono::seconds(5)));
    EXPECT_EQ(em.Command("piece 4 1#sm#" + std::to_string(live) + "#0#0#0#"), "ok id=3");
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return LogCount("Warden receive process info=sm, pid=" + std::to_string(live)) == 2; },
        std::chrono::seconds(5)));
    EXPECT_EQ(Client({"state", "5"}), "1");
    EXPECT_EQ(EventCount("^ss sm got 32230523$"), 1) << "a repeated start report took the live process for starting";
}

// Slow resource managers are served in parallel, and a silent one times out
// without holding up the others.
TEST_F(SsHandlerProcessTest, DeliveriesRunInParallelAreBoundedAndLeaveNothingOpen) {
    Start({{"slow1", kBoot, {"--ready", "--subscribe", "--delay-ms", "800"}},
           {"slow2", kBoot, {"--ready", "--subscribe", "--delay-ms", "800"}},
           {"mute", kOnDemand, {"--ready", "--subscribe", "--silent"}}});
    ASSERT_TRUE(WaitForService());
    ASSERT_GE(pm_->WaitFor("^ss slow2 ready"), 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogHas("RegAllSystemState req slow2"); }, std::chrono::seconds(5)));
    int fd = OpenBroker(dir_.path());
    ASSERT_GT(fd, 0);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(fd, "S 7"), "1");
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(1400)) << "two 800 ms resource managers were served one after the other";
    EXPECT_GE(took, std::chrono::milliseconds(800));

    EXPECT_EQ(Call(fd, "C start=mute"), "1 mute:0");
    ASSERT_TRUE(testsupport::WaitFor([&] { return LogHas("RegAllSystemState req mute"); }, std::chrono::seconds(5)));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(fd, "S 8"), "0");
    took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::milliseconds(6500));
    EXPECT_EQ(EventCount("^ss slow1 got 32230823$"), 1);
    EXPECT_EQ(EventCount("^ss slow2 got 32230823$"), 1);
    EXPECT_TRUE(WaitLog("Ret=-110, resp.size=0 bytes."));
    EXPECT_TRUE(WaitLog("mute set system state 8 failed."));
    EzcomClose(fd);
}

}  // namespace
