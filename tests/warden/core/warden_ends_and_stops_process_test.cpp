// What warden does with a process nobody wants any more, run as the card runs
// it: the process-manager stand-in starts warden and the applications, and
// holds an application's reports when told to, so that a start is on its way
// while a stop or a restart comes. Clients are real processes: ready_thrice
// (the client library, asking as kmsgd does) and ss_resmgr.py.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "python_peer.h"
#include "testsupport/broker_call.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/procmgr_run.h"
#include "testsupport/temp_dir.h"
#include "warden_run.h"
#include "warden_test_support.h"

namespace {

using std::chrono::seconds;

struct App {
    std::string name;
    std::string yaml;              // the lines under the name
    std::vector<std::string> cmd;  // the process manager's command
    bool pmBoots = false;          // the process manager starts it by itself
};

// Long enough that the stand-in never kills a process that ignores its
// SIGTERM while a test runs.
constexpr int kTermTimeoutMs = 60000;

class WardenEndsAndStops : public ::testing::Test {
  protected:
    void Start(const std::vector<App> &apps) {
        std::string yaml;
        std::vector<wardentest::PmApp> pmApps;
        for (const App &a : apps) {
            yaml += a.name + ":\n  bin_path: /usr/bin/" + a.name + "\n" + a.yaml;
            pmApps.push_back({a.name, a.cmd, a.pmBoots, false, {}, kTermTimeoutMs});
        }
        pm_ = wardentest::StartWardenOnTree(dir_, yaml, pmApps);
    }
    testsupport::ChildProcess::Env Env() const { return {{"WARDEN_FS_ROOT", dir_.path()}}; }
    std::string Client(const std::vector<std::string> &args) const {
        return testsupport::RunStateClient(args, Env()).second;
    }
    long LogCount(const std::string &text) const {
        std::string log = testsupport::ReadFile(dir_ / "warden.log");
        long count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    bool LogHas(const std::string &text) const { return LogCount(text) > 0; }
    bool WaitForLog(const std::string &text, seconds bound = seconds(10)) const {
        return testsupport::WaitFor([&] { return LogHas(text); }, bound);
    }
    bool WaitForService() {
        return testsupport::WaitFor([&] { return Client({"query"}).rfind("1 ", 0) == 0; });
    }
    long EventCount(const std::string &pattern) const { return static_cast<long>(pm_->Count(pattern)); }
    // The pid of the n-th process (from 1) the stand-in started for name; 0 when none came within the bound.
    pid_t StartedPid(const std::string &name, long n = 1) {
        if (!pm_->WaitCount("^started " + name + " pid=", n, 10000)) return 0;
        long at = -1;
        for (long i = 0; i < n; ++i) at = pm_->WaitFor("^started " + name + " pid=", 0, at + 1);
        return pm_->StartedPid(name, at);
    }
    std::string PipeDir() const { return dir_ / "dev/shm/iam/pipelink/"; }
    bool HasVfsChannel(const std::string &name, pid_t pid) const {
        return wardentest::ChannelPipesIn(PipeDir()).count(name + "__" + std::to_string(pid) + "__10000") ==
               1;
    }
    // A client of the library that ignores SIGTERM and lives on after its
    // readies; its lines go to ready.PID in the test's folder.
    std::vector<std::string> StayingReadyClient() const {
        return {"/bin/sh", "-c", "exec \"$0\" --stay > \"$1\".$$", READY_THRICE_BIN, dir_ / "ready"};
    }
    std::string ReadyLines(pid_t pid) const {
        return testsupport::ReadFile(dir_ / ("ready." + std::to_string(pid)));
    }
    // The pid of name's first process once it ignores SIGTERM and asks its
    // ready (line "asking"); 0 when that did not come within the bound.
    pid_t AskingProcess(const std::string &name) {
        const pid_t pid = StartedPid(name);
        bool asking =
            pid > 0 && testsupport::WaitFor(
                           [&] { return ReadyLines(pid).find("asking") != std::string::npos; }, seconds(5));
        return asking ? pid : 0;
    }
    std::string SsResMgr() const { return std::string(SOURCE_ROOT) + "/tests/warden/support/ss_resmgr.py"; }

    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ProcMgrRun> pm_;
};

const char *const kPriority = "  is_auto_boot: true\n  restart: on-failure\n  startup_priority: 10\n";
const char *const kBoot = "  is_auto_boot: true\n  restart: on-failure\n";
const char *const kOnDemand = "  is_auto_boot: false\n  restart: on-failure\n";

// A restart of the priority application at the boot while its first start is
// on its way: the restart's stop awaits that process, whose start report the
// stand-in holds. The process ignores the term request and asks ready through
// the client library three times without a pause. Once its report lands,
// warden asks the process manager again to end it; it outlives the stop, so
// the restart fails, but its ready counts: the application runs on that
// process with its channels, no ready call times out, and the boot goes on.
TEST_F(WardenEndsAndStops, TheAwaitedProcessOutlivesTheStop) {
    Start({{"prio", kPriority, StayingReadyClient(), true},
           {"bn1", kBoot, {"/usr/bin/python3", SsResMgr(), "--ready"}}});
    ASSERT_EQ(pm_->Command("hold prio"), "ok");
    ASSERT_TRUE(WaitForService());
    const pid_t prio = AskingProcess("prio");
    ASSERT_GT(prio, 0);

    auto restart = std::async(std::launch::async, [&] { return Client({"change", "--restart", "prio"}); });
    ASSERT_TRUE(pm_->WaitCount("^recv type=2 text=1#prio#$", 1, 5000))
        << "the restart's term request did not come";
    ASSERT_EQ(pm_->Command("release prio"), "ok");
    EXPECT_TRUE(pm_->WaitCount("^recv type=2 text=1#prio#$", 2, 5000))
        << "the awaited process's start report did not ask the process manager again to end it";
    EXPECT_TRUE(WaitForLog("App prio's pid=" + std::to_string(prio) + " came after its term request"));

    const std::string answer = restart.get();
    EXPECT_EQ(answer.rfind("0 ", 0), 0u)
        << "the process outlived the stop, so the restart failed: " << answer;
    EXPECT_TRUE(testsupport::WaitFor([&] { return ReadyLines(prio).find(" rc=0 ") != std::string::npos; },
                                     seconds(10)))
        << ReadyLines(prio);
    EXPECT_EQ(ReadyLines(prio).find("rc=-"), std::string::npos) << ReadyLines(prio);
    EXPECT_TRUE(WaitForLog("Start 2 App success.")) << "the boot did not finish";
    EXPECT_FALSE(LogHas("Priority startup"));
    EXPECT_EQ(EventCount("^started prio pid="), 1) << "a restarted process was started beside the live one";
    EXPECT_EQ(kill(prio, 0), 0) << "the process did not outlive the stop";
    EXPECT_TRUE(HasVfsChannel("prio", prio)) << "the live process's channel was closed";
    EXPECT_FALSE(LogHas("Ignore prio's ready"));
    EXPECT_FALSE(LogHas("IAM recv a Disconnect Signal from ResMgr prio"));
    EXPECT_TRUE(LogHas("App prio is ready while it is being stopped."));
}

// A start whose wait runs out while the process manager holds the start
// report, then a plain stop: the stop found nothing alive nor on its way, so
// the application is stopped at once. The late start report is answered with
// a term request, and the application stays stopped: no channel, no RUNNING,
// and a later start asks the process manager anew.
TEST_F(WardenEndsAndStops, ALateStartReportOfAStoppedApplicationIsAskedToEnd) {
    Start({{"pl", kOnDemand, StayingReadyClient()},
           {"bn1", kBoot, {"/usr/bin/python3", SsResMgr(), "--ready"}}});
    ASSERT_TRUE(WaitForService());
    ASSERT_TRUE(WaitForLog("Start 1 App success."));
    ASSERT_EQ(pm_->Command("hold pl"), "ok");

    auto start = std::async(std::launch::async, [&] { return Client({"change", "--start", "pl"}); });
    const pid_t pl = AskingProcess("pl");
    ASSERT_GT(pl, 0);
    EXPECT_EQ(start.get().rfind("0 ", 0), 0u) << "the start's wait ran out";
    EXPECT_EQ(Client({"change", "--stop", "pl"}), "1 pl:0");
    ASSERT_TRUE(pm_->WaitCount("^recv type=2 text=1#pl#$", 1, 5000)) << "the stop sent no term request";
    ASSERT_EQ(pm_->Command("release pl"), "ok");
    EXPECT_TRUE(pm_->WaitCount("^recv type=2 text=1#pl#$", 2, 5000))
        << "the late process got no term request";
    EXPECT_TRUE(WaitForLog("App pl's pid=" + std::to_string(pl) + " came after its term request"));

    EXPECT_FALSE(WaitForLog("ServiceHandler set msg app pl RUNNING.", seconds(2)))
        << "the stopped application runs";
    EXPECT_FALSE(HasVfsChannel("pl", pl)) << "the stopped application's late process got a channel";
    ASSERT_EQ(pm_->Command("kill pl").rfind("ok", 0), 0u);
    ASSERT_GE(pm_->WaitFor("^exited pl ", 5000), 0);

    // Stopped, not started: a start asks the process manager for a process.
    EXPECT_EQ(Client({"change", "--start", "pl"}), "1 pl:0");
    EXPECT_EQ(EventCount("^recv type=0 text=1#pl#0#$"), 2);
}

// A plain stop of the priority application at the boot while its first start
// is on its way (the stand-in holds the report): the stop awaits that
// process, asks again to end it once it is reported, and answers after its
// end. The application stays stopped, without RUNNING or channel.
TEST_F(WardenEndsAndStops, APlainStopDuringAStartOnItsWayAwaitsTheProcess) {
    Start({{"pl", kPriority, StayingReadyClient(), true},
           {"bn1", kBoot, {"/usr/bin/python3", SsResMgr(), "--ready"}}});
    ASSERT_EQ(pm_->Command("hold pl"), "ok");
    ASSERT_TRUE(WaitForService());
    const pid_t pl = AskingProcess("pl");
    ASSERT_GT(pl, 0);

    auto stop = std::async(std::launch::async, [&] { return Client({"change", "--stop", "pl"}); });
    ASSERT_TRUE(pm_->WaitCount("^recv type=2 text=1#pl#$", 1, 5000)) << "the stop sent no term request";
    EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the stop answered while the process on its way was not reported";
    ASSERT_EQ(pm_->Command("release pl"), "ok");
    EXPECT_TRUE(pm_->WaitCount("^recv type=2 text=1#pl#$", 2, 5000))
        << "the late process got no term request";
    // It ignores SIGTERM; once the process manager kills it, the stop is over.
    ASSERT_EQ(pm_->Command("kill pl").rfind("ok", 0), 0u);
    ASSERT_GE(pm_->WaitFor("^exited pl ", 5000), 0);
    EXPECT_EQ(stop.get(), "1 pl:0");
    EXPECT_FALSE(LogHas("ServiceHandler set msg app pl RUNNING.")) << "the stopped application ran";
    EXPECT_FALSE(HasVfsChannel("pl", pl));
    EXPECT_TRUE(WaitForLog("Priority startup 1 apps failed")) << "the boot's wait did not end with the stop";
}

}  // namespace
