// The process-manager stand-in, met as warden meets it: a Python peer of the
// pipes (its own piece encoder and decoder) serves "PROCMGR", sends requests
// and reads the state lists that come back; the applications are real
// processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "python_peer.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/procmgr_run.h"
#include "testsupport/temp_dir.h"

extern char **environ;

namespace {

using testsupport::ProcMgrRun;

class ProcMgrStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(config_) << R"({"apps": [
  {"name": "boot", "cmd": ["/bin/sleep", "30"], "boot": true},
  {"name": "zero", "cmd": ["/bin/sh", "-c", "exit 0"]},
  {"name": "eio", "cmd": ["/bin/sh", "-c", "exit 5"]},
  {"name": "seven", "cmd": ["/bin/sh", "-c", "exit 7"]},
  {"name": "args", "cmd": ["/bin/sh", "-c", "echo \"$WARDEN_PROC_NAME $PIPELINK_SELF_NAME $PULSECHECK_SELF_NAME $*\" > )" +
                                  (dir_ / "args.out") + R"(; exec sleep 30", "sh"]},
  {"name": "so_a", "cmd": ["/bin/sleep"], "so": true, "args": ["31"]},
  {"name": "so_b", "cmd": ["/bin/sleep"], "so": true, "args": ["32"]},
  {"name": "stubborn", "cmd": ["/bin/sh", "-c", "trap '' TERM; exec sleep 30"], "term_timeout_ms": 300}
]})";
        std::string pipes = dir_ / "pipes/";
        warden_ = std::make_unique<PythonPeer>(PeerEnv{{"PIPELINK_DIR", pipes}});
        ASSERT_EQ(warden_->Command("listen PROCMGR 1"), "ok");
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; e++) env.push_back(*e);
        env.push_back("PIPELINK_DIR=" + pipes);
        pm_ = std::make_unique<ProcMgrRun>(config_, events_, std::vector<std::string>{}, env);
        ASSERT_EQ(warden_->Command("accept 10000"), "ok");
    }
    void TearDown() override { pm_->Stop(); }

    // Sends a piece and returns nothing; the stand-in answers with lists.
    void Send(int type, const std::string &text) {
        ASSERT_EQ(warden_->Command("piece " + std::to_string(type) + " " + text).rfind("ok", 0), 0u);
    }
    // The next state list "4:TEXT" that reached the peer.
    std::string NextList() { return PeerPieceOf(warden_->Command("recv 10000", 12000)); }
    // "1#NAME#<pid>#<gid>#STATE#REASON#" with the pid of the last start of NAME.
    std::string List(const std::string &name, int state, int reason, pid_t pid = 0) {
        if (pid == 0) {
            pid = LastPid(name);
        }
        return "4:1#" + name + "#" + std::to_string(pid) + "#" + std::to_string(getgid()) + "#" +
               std::to_string(state) + "#" + std::to_string(reason) + "#";
    }
    static bool IgnoresTerm(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("SigIgn:", 0) == 0) {
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
            }
        }
        return false;
    }
    pid_t LastPid(const std::string &name) {
        pid_t pid = 0;
        for (long at = 0; (at = pm_->Find("^started " + name + " pid=", at)) >= 0; ++at) {
            pid = pm_->StartedPid(name, at);
        }
        return pid;
    }

    testsupport::TempDir dir_;
    std::string config_ = dir_ / "pm.json";
    std::string events_ = dir_ / "events";
    std::unique_ptr<PythonPeer> warden_;
    std::unique_ptr<ProcMgrRun> pm_;
};

TEST_F(ProcMgrStandIn, StartsBootAppsOnConfigurationLoadedAndReportsExitsByStatus) {
    Send(6, "1#");
    std::string first = NextList();
    EXPECT_EQ(first, List("boot", 0, 0));
    EXPECT_TRUE(pm_->Find("^recv type=6 text=1#$") >= 0);

    // Exit status 0 is a normal exit, 5 an I/O error, anything else abnormal.
    struct Case {
        std::string name;
        int state;
        int reason;
    } cases[] = {{"zero", 3, 0}, {"eio", 4, 1}, {"seven", 4, 0}};
    for (const auto &c : cases) {
        Send(0, "1#" + c.name + "#0#");
        std::string started = NextList();
        EXPECT_EQ(started, List(c.name, 0, 0)) << c.name;
        std::string ended = NextList();
        EXPECT_EQ(ended, List(c.name, c.state, c.reason)) << c.name;
    }
    // A start of a running application changes nothing.
    Send(0, "1#boot#0#");
    EXPECT_TRUE(pm_->WaitFor("^ignored boot running", 5000) >= 0);
    EXPECT_EQ(pm_->Count("^started boot "), 1u);
}

TEST_F(ProcMgrStandIn, PassesNamesAndArgumentsAndPicksSoAppsByArguments) {
    // Two items in one piece, as a packed start request carries them.
    Send(0, "2##1#32#args#2#one#two#");
    std::vector<std::string> lists;
    lists.push_back(NextList());
    lists.push_back(NextList());
    EXPECT_EQ(lists, (std::vector<std::string>{List("so_b", 0, 0), List("args", 0, 0)}));
    // The line is whole once its newline is there.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            std::ifstream partial(dir_ / "args.out");
            std::string text((std::istreambuf_iterator<char>(partial)), std::istreambuf_iterator<char>());
            return !text.empty() && text.back() == '\n';
        },
        std::chrono::seconds(5)));
    std::ifstream in(dir_ / "args.out");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "args args args one two");
    EXPECT_EQ(pm_->Count("^started so_a "), 0u);
}

TEST_F(ProcMgrStandIn, StopsOnRequestAndKillsAfterTheTimeOut) {
    Send(0, "2#boot#0#stubborn#0#");
    NextList();
    NextList();
    pid_t stubborn = LastPid("stubborn");
    // Stop it only once it ignores SIGTERM (bit 15 of its ignored set).
    ASSERT_TRUE(testsupport::WaitFor([&] { return IgnoresTerm(stubborn); }, std::chrono::seconds(5)));
    Send(2, "2#boot#stubborn#");
    std::vector<std::string> got;
    for (int i = 0; i < 3; i++) got.push_back(NextList());
    // boot ends on SIGTERM: asked for, so normal; stubborn ignores it, is
    // reported as timed out, killed, and then reported stopped.
    EXPECT_EQ(got, (std::vector<std::string>{List("boot", 3, 0), List("stubborn", 2, 0, stubborn),
                                             List("stubborn", 3, 0, stubborn)}));
}

TEST_F(ProcMgrStandIn, HeldReportsWaitForTheirRelease) {
    EXPECT_EQ(pm_->Command("hold nosuch"), "error unknown-app");
    EXPECT_EQ(pm_->Command("hold zero"), "ok");
    Send(0, "1#zero#0#");
    ASSERT_GE(pm_->WaitFor("^exited zero ", 5000), 0);
    EXPECT_EQ(PeerPieceOf(warden_->Command("recv 300", 5000)), "") << "a held report was sent";
    EXPECT_EQ(pm_->Count("^report zero "), 0u);
    EXPECT_EQ(pm_->Command("release zero"), "ok");
    std::string started = NextList();
    std::string ended = NextList();
    EXPECT_EQ(started, List("zero", 0, 0));
    EXPECT_EQ(ended, List("zero", 3, 0));
    // Released: reports go out at once again.
    Send(0, "1#zero#0#");
    std::string again = NextList();
    EXPECT_EQ(again, List("zero", 0, 0));
}

TEST_F(ProcMgrStandIn, KillCommandEndsAnAppAbnormallyAndQuitEndsTheRest) {
    Send(6, "1#");
    NextList();
    pid_t boot = LastPid("boot");
    EXPECT_EQ(pm_->Command("kill boot"), "ok pid=" + std::to_string(boot));
    std::string killed = NextList();
    EXPECT_EQ(killed, List("boot", 4, 0, boot));
    EXPECT_EQ(pm_->Command("kill boot"), "error not-running");

    Send(0, "1#boot#0#");
    NextList();
    pid_t again = LastPid("boot");
    ASSERT_NE(again, boot);
    pm_->Stop();
    EXPECT_NE(kill(again, 0), 0) << "children end with the stand-in";
}

// A stand-in run in the background (--no-stdin), its stdout and stderr in
// files; ended with SIGTERM (and reaped) when the test is over.
class BackgroundStandIn {
  public:
    BackgroundStandIn(const testsupport::TempDir &dir, const std::string &tag, const std::vector<std::string> &args,
                      const std::vector<std::string> &env)
        : err_(dir / (tag + ".err")) {
        std::vector<std::string> argv = {testsupport::kPython3,
                                         std::string(SOURCE_ROOT) + "/platform/procmgr/procmgr.py", "--no-stdin"};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::Stdio stdio;
        stdio.in = "/dev/null";
        stdio.out = dir / (tag + ".out");
        stdio.err = err_;
        pid_ = testsupport::StartProcess(argv[0], argv, env, stdio);
    }
    ~BackgroundStandIn() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            if (!testsupport::WaitExit(pid_, std::chrono::seconds(10), &status)) testsupport::KillAndReap(pid_);
        }
    }
    BackgroundStandIn(const BackgroundStandIn &) = delete;
    BackgroundStandIn &operator=(const BackgroundStandIn &) = delete;

    // Its exit status once it ended within timeoutMs; -1 while it runs.
    int Wait(int timeoutMs) {
        int status = 0;
        if (pid_ <= 0 || !testsupport::WaitExit(pid_, std::chrono::milliseconds(timeoutMs), &status)) return -1;
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Err() const { return testsupport::ReadFile(err_); }

  private:
    std::string err_;
    pid_t pid_ = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pid in the first event line that starts with prefix ("started warden pid="), 0 when none.
pid_t PidOfEvent(const std::string &events, const std::string &prefix) {
    for (const auto &line : testsupport::ReadLines(events)) {
        if (line.rfind(prefix, 0) == 0) return static_cast<pid_t>(std::stol(line.substr(prefix.size())));
    }
    return 0;
}

size_t CountEvents(const std::string &events, const std::string &prefix) {
    size_t n = 0;
    for (const auto &line : testsupport::ReadLines(events)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

const std::vector<std::string> kDropped = {"STUB_", "TROVE_", "PIPELINK_", "PULSECHECK_", "WARDEN_", "PROCMGR_"};

// The example start-up tree staged as dir/root, and dir/pm.json naming the
// test resource manager for each of its applications.
void StageExampleRoot(const testsupport::TempDir &dir) {
    ASSERT_EQ(std::system((std::string(SOURCE_ROOT) + "/examples/warden/stage.sh " + (dir / "root")).c_str()), 0);
    const std::string rm = std::string(PROGRAM_DIR) + "/test_resmgr";
    std::ofstream(dir / "pm.json") << R"({"apps": [{"name": "devmgr", "cmd": [")" << rm << R"("], "boot": true},
  {"name": "netmgr", "cmd": [")" << rm << R"("]},
  {"name": "sensormgr", "cmd": [")" << rm << R"("]},
  {"name": "logmgr", "cmd": [")" << rm << R"("], "so": true}]})";
}

// The line of a stand-in that leaves the PROCMGR pipe of root to another
// warden; the pid is named when that warden serves the pipe already.
std::string InUseLine(const std::string &root, pid_t server) {
    return "procmgr: PROCMGR pipe " + root + "/dev/shm/iam/pipelink/PROCMGR is in use" +
           (server > 0 ? " by pid " + std::to_string(server) : std::string()) +
           ": another warden runs on this root (WARDEN_FS_ROOT=" + root + ")\n";
}

// Two stand-ins with real wardens on one root, the second started while the
// first runs: the second leaves the first's pipe alone, says why in one line
// and ends at once, without starting its warden; the first keeps its link,
// its events file and the start requests of its warden.
TEST(ProcMgrOneWardenPerPipe, SecondStandInOnARootEndsAndTheFirstKeepsItsWarden) {
    testsupport::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(StageExampleRoot(dir));
    const std::string root = dir / "root";
    const std::string config = dir / "pm.json";
    const std::string log = dir / "warden.log";
    const std::string events = dir / "events";
    auto env = testsupport::EnvironmentWith(
        testsupport::EnvOverrides{{"WARDEN_FS_ROOT", root}, {"WARDEN_LOG_FILE", log}}, kDropped);
    const std::string warden = std::string(PROGRAM_DIR) + "/warden";
    BackgroundStandIn first(dir, "first", {"--config", config, "--events", events, "--", warden}, env);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::ReadFile(log).find("Warden starting finished.") != std::string::npos; },
        std::chrono::seconds(30)))
        << testsupport::ReadFile(log);
    const pid_t firstWarden = PidOfEvent(events, "started warden pid=");
    ASSERT_GT(firstWarden, 0);

    // Into the same events file, as one folder's commands run twice would.
    auto start = std::chrono::steady_clock::now();
    BackgroundStandIn second(dir, "second", {"--config", config, "--events", events, "--", warden}, env);
    EXPECT_EQ(second.Wait(10000), 1);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(second.Err(), InUseLine(root, firstWarden));
    EXPECT_EQ(CountEvents(events, "started warden "), 1u) << "the second stand-in started a warden";

    // The first warden's requests still reach the first stand-in. The restart
    // stops netmgr: only once it is ready (test_resmgr has its SIGTERM handler
    // before its first line).
    ASSERT_TRUE(testsupport::WaitFor([&] { return CountEvents(events, "ready netmgr ") > 0; },
                                     std::chrono::seconds(10)));
    const size_t netmgrStarts = CountEvents(events, "started netmgr ");
    auto restart = testsupport::RunProcess(
        {testsupport::kPython3, std::string(SOURCE_ROOT) + "/platform/statebroker/tools/ss_client.py", "change",
         "--restart", "netmgr"},
        env, "", 30000);
    EXPECT_EQ(restart.out, "1 netmgr:0\n") << restart.err;
    EXPECT_EQ(CountEvents(events, "started netmgr "), netmgrStarts + 1);
    EXPECT_EQ(CountEvents(events, "disconnected PROCMGR"), 0u);
    EXPECT_EQ(first.Wait(0), -1) << first.Err();
}

// Two stand-ins with real wardens started at the same moment on one root,
// round after round: exactly one starts its warden, the other says why in
// one line and ends before its warden opens anything, so the one warden
// holds every pipe of the root: a report on EM reaches it.
TEST(ProcMgrOneWardenPerPipeConcurrency, OfTwoStartedAtOnceOneRunsAndItsWardenHoldsEm) {
    constexpr int kRounds = 16;
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        testsupport::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(StageExampleRoot(dir));
        const std::string root = dir / "root";
        const std::string warden = std::string(PROGRAM_DIR) + "/warden";
        // Each its own log and events, so that whose warden did what shows.
        auto standIn = [&](const std::string &tag) {
            auto env = testsupport::EnvironmentWith(
                testsupport::EnvOverrides{{"WARDEN_FS_ROOT", root}, {"WARDEN_LOG_FILE", dir / (tag + ".log")}},
                kDropped);
            return std::make_unique<BackgroundStandIn>(
                dir, tag, std::vector<std::string>{"--config", dir / "pm.json", "--events", dir / (tag + ".events"), "--", warden},
                env);
        };
        std::unique_ptr<BackgroundStandIn> standIns[2] = {standIn("a"), standIn("b")};
        int status[2] = {-1, -1};
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                for (int i = 0; i < 2; i++) status[i] = status[i] < 0 ? standIns[i]->Wait(0) : status[i];
                return status[0] >= 0 || status[1] >= 0;
            },
            std::chrono::seconds(10)))
            << "neither stand-in ended";
        const int loser = status[0] >= 0 ? 0 : 1;
        const int survivor = 1 - loser;
        const std::string tags[2] = {"a", "b"};
        const std::string survivorLog = dir / (tags[survivor] + ".log");
        EXPECT_EQ(status[loser], 1);
        EXPECT_EQ(CountEvents(dir / (tags[loser] + ".events"), "started warden "), 0u)
            << "the stand-in that ended had started its warden";
        // The survivor's warden serves the pipe by the time the line is read, or soon after.
        const std::string err = standIns[loser]->Err();
        EXPECT_TRUE(err == InUseLine(root, 0) ||
                    err == InUseLine(root, PidOfEvent(dir / (tags[survivor] + ".events"), "started warden pid=")))
            << err;

        const std::string emLinked = "Warden register handler to EM(2)";
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return testsupport::ReadFile(survivorLog).find(emLinked) != std::string::npos; },
            std::chrono::seconds(30)))
            << testsupport::ReadFile(survivorLog);
        PythonPeer em(PeerEnv{{"PIPELINK_DIR", root + "/dev/shm/iam/pipelink/"}});
        ASSERT_EQ(em.Command("connect EM 1 5000"), "ok");
        EXPECT_EQ(em.Command("piece 4 1#someapp#103#0#3#0#"), "ok id=1");
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                return testsupport::ReadFile(survivorLog).find("Get an app name=someapp from EM/PROCMGR") !=
                       std::string::npos;
            },
            std::chrono::seconds(10)))
            << testsupport::ReadFile(survivorLog);
        EXPECT_EQ(testsupport::ReadFile(survivorLog).find("open pipe to EM, ret="), std::string::npos);
        EXPECT_EQ(standIns[survivor]->Wait(0), -1) << standIns[survivor]->Err();
    }
}

// A pipe whose server appears only after the stand-in started its warden, in
// a process its warden did not start: the stand-in connects, sees the
// server's pid, hangs up without a word, stops its warden (SIGKILL when it
// ignores SIGTERM) and ends. A server its warden started is served as usual.
TEST(ProcMgrOneWardenPerPipe, AServerItsWardenDidNotStartIsLeftWithoutAWord) {
    struct Case {
        bool foreign;
    } cases[] = {{true}, {false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.foreign ? "another process serves" : "a child of its warden serves");
        testsupport::TempDir dir;
        const std::string pipes = dir / "pipes/";
        const std::string events = dir / "events";
        std::ofstream(dir / "pm.json") << R"({"apps": []})";
        auto env = testsupport::EnvironmentWith(testsupport::EnvOverrides{{"PIPELINK_DIR", pipes}}, kDropped);
        const std::string peer = std::string(SOURCE_ROOT) + "/platform/pipelink/tools/pipelink_peer.py";
        // The stand-in for warden: ignores SIGTERM, or (not through exec, so
        // the server is its child) serves the pipe.
        std::vector<std::string> warden =
            c.foreign ? std::vector<std::string>{"/bin/sh", "-c", "trap '' TERM; exec sleep 30"}
                      : std::vector<std::string>{"/bin/sh", "-c",
                                                 "(echo 'listen PROCMGR 1'; echo 'accept 10000'; sleep 30) | " +
                                                     std::string(testsupport::kPython3) + " " + peer + "; :"};
        std::vector<std::string> args = {"--config", dir / "pm.json", "--events", events, "--"};
        args.insert(args.end(), warden.begin(), warden.end());
        BackgroundStandIn standIn(dir, "pm", args, env);
        ASSERT_TRUE(testsupport::WaitFor([&] { return PidOfEvent(events, "started warden pid=") > 0; },
                                         std::chrono::seconds(10)));
        const pid_t fakeWarden = PidOfEvent(events, "started warden pid=");
        if (!c.foreign) {
            EXPECT_TRUE(testsupport::WaitFor([&] { return CountEvents(events, "connected PROCMGR") == 1; },
                                             std::chrono::seconds(10)));
            EXPECT_EQ(standIn.Wait(300), -1) << standIn.Err();
            EXPECT_EQ(standIn.Err(), "");
            continue;
        }
        PythonPeer other(PeerEnv{{"PIPELINK_DIR", pipes}});
        ASSERT_EQ(other.Command("listen PROCMGR 1"), "ok");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(other.Command("accept 10000", 12000), "closed") << "no silent connection, or a hello was sent";
        EXPECT_EQ(standIn.Wait(10000), 1);
        double took = SecondsSince(start);
        EXPECT_GE(took, 1.9) << "its warden was not given time to end on SIGTERM";
        EXPECT_LT(took, 5.0);
        EXPECT_EQ(standIn.Err(), "procmgr: PROCMGR pipe " + pipes + "PROCMGR is in use by pid " +
                                     std::to_string(other.pid()) +
                                     ": another warden uses this pipe folder (PIPELINK_DIR=" + pipes + ")\n");
        EXPECT_NE(kill(fakeWarden, 0), 0) << "its warden was left running";
        EXPECT_EQ(CountEvents(events, "connected PROCMGR"), 0u);
    }
}

// Warden's log line of a PROCMGR pipe in use, written after the stand-in
// started its warden while no process of its own serves the pipe, ends the
// stand-in; the same line from before its warden started does not.
TEST(ProcMgrOneWardenPerPipe, WardensLogOfThePipeInUseEndsItWhenNothingOfItsOwnServes) {
    const std::string line = "3 0 PMHandler 80 Warden register failed: open pipe to PROCMGR, ret=-98.";
    struct Case {
        bool lineBeforeStart;
        int exitStatus;  // -1: still running
    } cases[] = {{true, -1}, {false, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lineBeforeStart ? "an earlier run's line" : "its warden's line");
        testsupport::TempDir dir;
        const std::string pipes = dir / "pipes/";
        const std::string log = dir / "warden.log";
        std::ofstream(dir / "pm.json") << R"({"apps": []})";
        if (c.lineBeforeStart) std::ofstream(log) << line << "\n";
        auto env = testsupport::EnvironmentWith(
            testsupport::EnvOverrides{{"PIPELINK_DIR", pipes}, {"WARDEN_LOG_FILE", log}}, kDropped);
        std::string warden =
            c.lineBeforeStart ? "exec sleep 30" : "echo '" + line + "' >> \"$WARDEN_LOG_FILE\"; exec sleep 30";
        BackgroundStandIn standIn(dir, "pm",
                                  {"--config", dir / "pm.json", "--events", dir / "events", "--", "/bin/sh", "-c",
                                   warden},
                                  env);
        EXPECT_EQ(standIn.Wait(c.exitStatus < 0 ? 1000 : 10000), c.exitStatus);
        EXPECT_EQ(standIn.Err(), c.exitStatus < 0 ? ""
                                                  : "procmgr: PROCMGR pipe " + pipes +
                                                        "PROCMGR is in use: another warden uses this pipe folder "
                                                        "(PIPELINK_DIR=" +
                                                        pipes + ")\n");
    }
}

// A configuration that cannot be used is named in one line, with status 2.
TEST(ProcMgrConfiguration, AMissingOrBadFileIsOneLine) {
    struct Case {
        const char *text;  // nullptr: no file
        std::string why;   // the end of the line; a trailing '*' allows any rest
    } cases[] = {
        {nullptr, "No such file or directory"},
        {"{\"apps\": [", "not valid JSON: *"},
        {"[1]", "not a JSON object"},
        {"{\"apps\": {}}", "\"apps\" is not a list"},
        {"{\"apps\": [{\"name\": \"a\"}]}", "apps[0] needs \"name\" (a string) and \"cmd\" (a list of strings)"},
        {"{\"apps\": [{\"name\": \"a\", \"cmd\": [\"/bin/true\"], \"term_timeout_ms\": \"soon\"}]}",
         "apps[0] (a): \"term_timeout_ms\" is not a number"},
        {"{\"apps\": [{\"name\": \"a\", \"cmd\": [\"/bin/true\"], \"env\": {\"K\": 1}}]}",
         "apps[0] (a): \"args\" must be a list of strings, \"env\" an object of strings"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::TempDir dir;
        const std::string config = dir / "pm.json";
        if (c.text != nullptr) std::ofstream(config) << c.text;
        auto run = testsupport::RunProcess({testsupport::kPython3,
                                            std::string(SOURCE_ROOT) + "/platform/procmgr/procmgr.py", "--config",
                                            config, "--no-stdin", "--", "/bin/true"},
                                           testsupport::EnvironmentWith(testsupport::EnvOverrides{}, kDropped), "",
                                           10000);
        EXPECT_EQ(run.exit_status, 2);
        std::string head = "procmgr: config " + config + ": ";
        std::string want = c.why;
        bool anyRest = !want.empty() && want.back() == '*';
        if (anyRest) want.pop_back();
        EXPECT_EQ(run.err.rfind(head + want, 0), 0u) << run.err;
        EXPECT_TRUE(anyRest || run.err == head + want + "\n") << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// A program that cannot be run, warden or an application, is named once in
// one line on stderr, however often warden asks for it; the application's
// start and its exit (127) are reported as any other.
TEST(ProcMgrPrograms, AProgramThatCannotRunIsNamedOnceInOneLine) {
    testsupport::TempDir dir;
    const std::string notExecutable = dir / "plain.sh";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    const std::string pipes = dir / "pipes/";
    const std::string events = dir / "events";
    std::ofstream(dir / "pm.json") << R"({"apps": [{"name": "ghost", "cmd": ["/nonexistent/ghost"]},
  {"name": "plain", "cmd": [")" << notExecutable << R"("]}]})";
    auto env = testsupport::EnvironmentWith(testsupport::EnvOverrides{{"PIPELINK_DIR", pipes}}, kDropped);
    PythonPeer warden(PeerEnv{{"PIPELINK_DIR", pipes}});
    ASSERT_EQ(warden.Command("listen PROCMGR 1"), "ok");
    BackgroundStandIn standIn(dir, "pm", {"--config", dir / "pm.json", "--events", events}, env);
    ASSERT_EQ(warden.Command("accept 10000"), "ok");
    for (size_t round = 1; round <= 2; round++) {
        ASSERT_EQ(warden.Command("piece 0 2#ghost#0#plain#0#").rfind("ok", 0), 0u);
        for (const char *name : {"ghost", "plain"}) {
            EXPECT_TRUE(testsupport::WaitFor(
                [&] { return CountEvents(events, std::string("exited ") + name + " ") == round; },
                std::chrono::seconds(10)))
                << name;
        }
    }
    for (const char *name : {"ghost", "plain"}) {
        for (const auto &line : testsupport::ReadLines(events)) {
            if (line.rfind(std::string("exited ") + name + " ", 0) == 0) {
                EXPECT_NE(line.find(" state=4 reason=0 code=127"), std::string::npos) << line;
            }
        }
    }
    // A line is written when its child is reaped, so the two come in the
    // order the children happen to end.
    const std::vector<std::string> want = {
        "procmgr: cannot run ghost: /nonexistent/ghost: No such file or directory",
        "procmgr: cannot run plain: " + notExecutable + ": Permission denied"};
    auto linesSaid = [&] {
        std::string err = standIn.Err();
        std::vector<std::string> lines = testsupport::SplitLines(err);
        std::sort(lines.begin(), lines.end());
        return (err.empty() || err.back() == '\n') ? lines : std::vector<std::string>{err};
    };
    EXPECT_TRUE(testsupport::WaitFor([&] { return linesSaid() == want; }, std::chrono::seconds(5)))
        << standIn.Err();

    // Warden itself, on a pipe folder of its own: the stand-in names it.
    BackgroundStandIn noWarden(
        dir, "nowarden", {"--config", dir / "pm.json", "--events", dir / "nowarden.events", "--", "/nonexistent/warden"},
        testsupport::EnvironmentWith(testsupport::EnvOverrides{{"PIPELINK_DIR", dir / "nowarden/"}}, kDropped));
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            return noWarden.Err() == "procmgr: cannot run warden: /nonexistent/warden: No such file or directory\n";
        },
        std::chrono::seconds(10)))
        << noWarden.Err();
}

// --help is an answer, not a mistake; anything unknown is.
TEST(ProcMgrConfiguration, HelpEndsWithZeroAndAnUnknownOptionWithTwo) {
    struct Case {
        const char *option;
        int exitStatus;
        bool usageOnStdout;
    } cases[] = {{"--help", 0, true}, {"-h", 0, true}, {"--hlep", 2, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        auto run = testsupport::RunProcess(
            {testsupport::kPython3, std::string(SOURCE_ROOT) + "/platform/procmgr/procmgr.py", c.option},
            testsupport::EnvironmentWith(testsupport::EnvOverrides{}, kDropped), "", 10000);
        EXPECT_EQ(run.exit_status, c.exitStatus);
        const std::string usage =
            "usage: procmgr.py --config FILE [--events FILE] [--no-stdin] [-- WARDEN_COMMAND...]\n";
        EXPECT_EQ(c.usageOnStdout ? run.out : run.err, usage);
        EXPECT_EQ(c.usageOnStdout ? run.err : run.out, "");
    }
}

}  // namespace
