// A resource manager's ready against a running warden, with real processes:
// the process-manager stand-in starts warden and the test resource managers
// (which declare themselves ready through the client library), and holds an
// application's reports when a case needs a ready to come before its start
// report is taken. A ready that warden cannot take yet is asked again until
// warden takes it; one that warden never takes fails within the time the
// README states.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "python_peer.h"
#include "testsupport/broker_call.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/procmgr_run.h"
#include "warden_run.h"
#include "warden_test_support.h"

namespace {

// What the README states a refused caller waits per call of IAMResMgrReady,
// and what a loaded machine may add to it.
constexpr long long kStatedMsPerCall = 5000;
constexpr long long kSlackMs = 1000;
// The calls of a resource manager that asks as kmsgd does.
constexpr int kCalls = 3;

const char *const kBoot = "  is_auto_boot: true\n  restart: on-failure\n";
const char *const kOnDemand = "  is_auto_boot: false\n  restart: no\n";

// The base-service channel's opens in a resource manager's journal that
// warden refused.
size_t RefusedOpens(const std::string &journal) {
    size_t refused = 0;
    for (const auto &line : testsupport::ReadLinesStartingWith(journal, "pipelink EzcomOpen name=warden server=0 ")) {
        refused += line.size() >= 7 && line.compare(line.size() - 7, 7, " rc=-13") == 0 ? 1 : 0;
    }
    return refused;
}

struct App {
    std::string name;
    std::string yaml;  // the lines under the name
    std::map<std::string, std::string> env;
};

class ReadyAskAgainProcess : public ::testing::Test {
  protected:
    void Start(const std::vector<App> &apps) {
        std::string yaml;
        std::vector<wardentest::PmApp> pmApps;
        wardentest::PmAppEnv appEnv;
        for (const App &a : apps) {
            yaml += a.name + ":\n  bin_path: /usr/bin/" + a.name + "\n" + a.yaml;
            pmApps.push_back({a.name, {wardentest::kTestResMgr}, false, false, {}, 2000});
            appEnv[a.name] = a.env;
        }
        pm_ = wardentest::StartWardenOnTree(dir_, yaml, pmApps, appEnv);
    }
    testsupport::ChildProcess::Env Env() const { return {{"WARDEN_FS_ROOT", dir_.path()}}; }
    std::string Pipes() const { return dir_ / "dev/shm/iam/pipelink/"; }
    std::string Client(const std::vector<std::string> &args) const {
        return testsupport::RunStateClient(args, Env()).second;
    }
    bool LogHas(const std::string &text) const {
        return testsupport::ReadFile(dir_ / "warden.log").find(text) != std::string::npos;
    }
    bool WaitLog(const std::string &text, int timeoutMs = 10000) const {
        return testsupport::WaitFor([&] { return LogHas(text); }, std::chrono::milliseconds(timeoutMs));
    }
    // Waits until the boot is over and the operator's service answers.
    bool WaitBooted() {
        return WaitLog("Warden starting finished.") &&
               testsupport::WaitFor([&] { return Client({"query"}).rfind("1 ", 0) == 0; });
    }

    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ProcMgrRun> pm_;
};

// An application is started through the operator's service while the process
// manager holds its reports, so its resource manager asks before its start
// report is taken; then the reports go out. The resource manager's one ready
// is taken once warden has its channel ready for it:
// - the channel is still a stray process's (the execution manager reported
//   one under the name): the connection is refused until the process
//   manager's report replaces that process;
// - there is no channel yet: the ready waits for it longer than one open of
//   the channel used to.
TEST_F(ReadyAskAgainProcess, AReadyBeforeItsStartReportIsTakenOnceTheReportLands) {
    const std::string rrJournal = dir_ / "rr.journal";
    Start({{"bn1", kBoot, {}},
           {"rr", kOnDemand, {{"STUB_JOURNAL", rrJournal}}},
           {"rt", kOnDemand, {}}});
    ASSERT_TRUE(WaitBooted());
    PythonPeer em(PeerEnv{{"PIPELINK_DIR", Pipes()}});
    ASSERT_GT(em.pid(), 0);
    ASSERT_EQ(em.Command("connect EM 1 5000"), "ok");

    struct Case {
        const char *what;
        std::string name;
        bool strayChannel;  // the execution manager reported a stray process of the name first
    } cases[] = {
        {"a refused connection, then success", "rr", true},
        {"no channel yet, then success", "rt", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.strayChannel) {
            // The stray is the execution manager's peer process: alive, and never asking.
            ASSERT_EQ(em.Command("piece 4 1#" + c.name + "#" + std::to_string(em.pid()) + "#0#0#0#").rfind("ok", 0),
                      0u);
            ASSERT_TRUE(WaitLog("Register base service:" + std::to_string(c.name.size()) + " " + c.name + ", "));
        }
        ASSERT_EQ(pm_->Command("hold " + c.name), "ok");
        auto start = std::async(std::launch::async, [&] { return Client({"change", "--start", c.name}); });
        ASSERT_GE(pm_->WaitFor("^asking-ready " + c.name + " pid=", 10000), 0);
        const pid_t pid = pm_->StartedPid(c.name);
        ASSERT_GT(pid, 0);
        if (c.strayChannel) {
            ASSERT_TRUE(testsupport::WaitFor([&] { return RefusedOpens(rrJournal) > 0; }, std::chrono::seconds(5)))
                << "its connection was not refused";
        } else {
            // Longer than one open of the channel used to wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        EXPECT_LT(pm_->Find("^ready " + c.name + " "), 0) << "it gave up before its start report was taken";
        ASSERT_EQ(pm_->Command("release " + c.name), "ok");

        const std::string ready = "^ready " + c.name + " pid=" + std::to_string(pid) + " rc=";
        ASSERT_GE(pm_->WaitFor(ready, 8000), 0);
        EXPECT_GE(pm_->Find(ready + "0$"), 0) << pm_->Events()[static_cast<size_t>(pm_->Find(ready))];
        EXPECT_EQ(start.get(), "1 " + c.name + ":0");
        EXPECT_TRUE(LogHas("ServiceHandler set msg app " + c.name + " RUNNING."));
        if (c.strayChannel) {
            EXPECT_TRUE(LogHas(c.name + "'s state=RUNNING_NORMAL_START report of pid=" + std::to_string(pid) +
                               " from PROCMGR replaces its live pid " + std::to_string(em.pid()) + ", which ends."));
        }
    }
}

// One "ready N rc=R errno=E ms=T" line of the kmsgd-like client.
struct ReadyLine {
    int rc = 1;
    long long ms = -1;
};

bool ParseReadyLine(const std::string &line, int call, ReadyLine *out) {
    std::smatch m;
    if (!std::regex_match(line, m, std::regex("ready ([0-9]+) rc=(-?[0-9]+) errno=[0-9]+ ms=([0-9]+)")) ||
        std::stoi(m[1]) != call) {
        return false;
    }
    out->rc = std::stoi(m[2]);
    out->ms = std::stoll(m[3]);
    return true;
}

// Callers that warden never takes, each asking as kmsgd does (three calls
// without a pause), all at once: every call fails after the stated time,
// with the refusal it met.
TEST_F(ReadyAskAgainProcess, TrulyRefusedCallersFailWithinTheStatedTime) {
    Start({{"bn1", kBoot, {}}, {"rs", kOnDemand, {}}});
    ASSERT_TRUE(WaitBooted());
    ASSERT_EQ(Client({"change", "--start", "rs"}), "1 rs:0");
    ASSERT_EQ(Client({"change", "--stop", "rs"}), "1 rs:0");

    struct Case {
        const char *what;
        std::string name;
        int rc;
    } cases[] = {
        {"a name of no application", "nosuch", -ETIMEDOUT},
        {"a stray process under a running application's name", "bn1", -EACCES},
        {"a stopped application's process", "rs", -ETIMEDOUT},
    };
    std::vector<std::unique_ptr<testsupport::ChildProcess>> callers;
    for (const auto &c : cases) {
        callers.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{READY_THRICE_BIN},
            testsupport::ChildProcess::Env{{"PIPELINK_DIR", Pipes()},
                                           {"PIPELINK_SELF_NAME", c.name},
                                           {"WARDEN_PROC_NAME", c.name}}));
    }
    for (size_t i = 0; i < callers.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        testsupport::ChildProcess &caller = *callers[i];
        ASSERT_GT(caller.pid(), 0);
        ASSERT_EQ(caller.ReadLine(5000), "asking");
        long long total = 0;
        for (int call = 1; call <= kCalls; ++call) {
            std::string line = caller.ReadLine(static_cast<int>(kStatedMsPerCall * kCalls + kSlackMs));
            ReadyLine ready;
            ASSERT_TRUE(ParseReadyLine(line, call, &ready)) << line;
            EXPECT_EQ(ready.rc, cases[i].rc) << line;
            EXPECT_GE(ready.ms, kStatedMsPerCall - 300) << line << " (it gave up early)";
            EXPECT_LE(ready.ms, kStatedMsPerCall + kSlackMs) << line;
            total += ready.ms;
        }
        EXPECT_LE(total, kCalls * kStatedMsPerCall + kSlackMs);
        int status = caller.Wait(5000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
    // The running application's process keeps its channel and runs on.
    EXPECT_FALSE(LogHas("Disconnect Signal from ResMgr bn1"));
    EXPECT_EQ(pm_->Count("^exited bn1 "), 0u);
}

}  // namespace
