// Reports of a process whose end warden already took, with warden as a
// process of its own: Python peers play the process manager ("PROCMGR") and
// the execution manager ("EM") on warden's real pipes, so that reports come
// in any order, even a crash of a pid never reported started (which the
// process-manager stand-in cannot send). The processes the reports name are
// Python peers too: the one that serves an application declares itself ready
// on its real base-service channel, registers its path on its VFS channel and
// answers the open a client process sends there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channel_requests.h"
#include "python_peer.h"
#include "testsupport/broker_call.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "warden_run.h"
#include "warden_test_support.h"

namespace {

using namespace wardentest;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The states of a report.
constexpr uint32_t kStarted = 0;
constexpr uint32_t kExited = 3;
constexpr uint32_t kCrashed = 4;

const char *StateName(uint32_t state) {
    switch (state) {
        case kStarted:
            return "RUNNING_NORMAL_START";
        case kExited:
            return "TERMINATED_NORMAL_EXIT";
        default:
            return "TERMINATED_ABNORMAL_EXIT";
    }
}

enum class Pipe { PROCMGR, EM };

// The process a report names: P is the one whose end is taken, Q the
// application's next one.
enum class Who { P, Q };

struct App {
    std::string name;
    std::string restart;
};

// What warden logs after each message of the two pipes.
const char *const kDelivered = "Get privilege msg end.";

class WardenEndedPids : public ::testing::Test {
  protected:
    void TearDown() override {
        if (warden_ <= 0) return;
        // warden lived through the test and ends by the signal, as it should.
        EXPECT_EQ(kill(warden_, SIGTERM), 0) << "warden is gone";
        int status = 0;
        if (!testsupport::WaitExit(warden_, seconds(10), &status)) {
            ADD_FAILURE() << "warden did not end on SIGTERM";
            testsupport::KillAndReap(warden_);
            return;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "warden's wait status " << status;
    }

    // warden on apps (none boots), each the manager of the path PathOf(its
    // name); both managers connected and the boot over.
    void Start(const std::vector<App> &apps) {
        std::ofstream entry(dir_ / "entry.yaml");
        entry << "startup_path_list:\n  - " << (dir_ / "apps.yaml") << "\n";
        std::ofstream yaml(dir_ / "apps.yaml");
        std::string resources;
        for (const App &a : apps) {
            yaml << a.name << ":\n  bin_path: /usr/bin/" << a.name
                 << "\n  is_auto_boot: false\n  restart: " << a.restart << "\n";
            resources += PathOf(a.name) + " -q x_t -agent -single_service " + a.name + "\n";
        }
        yaml.close();
        entry.close();
        WriteFile(dir_ / "etc/kvt/base-plat/resconfig/resource_config.fc", resources);
        testsupport::EnvOverrides env = Env();
        env.push_back({"WARDEN_LOG_FILE", log_});
        env.push_back({"PULSECHECK_DIR", dir_ / "heartbeats/"});
        testsupport::Stdio stdio;
        stdio.out = dir_ / "warden.out";
        pm_.Post("connect PROCMGR 1 10000");
        warden_ = testsupport::StartProcess(kWardenProgram, {kWardenProgram, dir_ / "entry.yaml"},
                                            testsupport::EnvironmentWith(env), stdio);
        ASSERT_GT(warden_, 0);
        ASSERT_EQ(pm_.ReadLine(15000), "ok");
        ASSERT_EQ(em_.Command("connect EM 1 10000"), "ok");
        // Configuration loaded, initialising, then all running.
        ASSERT_TRUE(WaitForPiece("3:1#2#", 20000)) << "the boot did not end";
    }

    testsupport::EnvOverrides Env() const { return {{"WARDEN_FS_ROOT", dir_.path()}}; }
    static std::string PathOf(const std::string &app) { return "/res/" + app; }
    std::string Pipes() const { return dir_ / "dev/shm/iam/pipelink/"; }
    static std::string VfsPipe(const std::string &app, pid_t pid) {
        return app + "__" + std::to_string(pid) + "__10000";
    }
    // Waits (bounded) until pid's VFS channel is there, or is not; whether it came to that.
    bool VfsChannelIs(bool there, const std::string &app, pid_t pid) const {
        return testsupport::WaitFor(
            [&] { return (ChannelPipesIn(Pipes()).count(VfsPipe(app, pid)) == 1) == there; }, seconds(5));
    }

    long LogCount(const std::string &text) const {
        const std::string log = testsupport::ReadFile(log_);
        long count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    bool WaitForLog(const std::string &text, milliseconds bound = seconds(10)) const {
        return testsupport::WaitFor([&] { return LogCount(text) > 0; }, bound);
    }
    // What warden says of a report that changed nothing, and the line the
    // log file holds.
    static std::string EndedAlreadyText(const std::string &app, pid_t pid, uint32_t state) {
        return "Ignore " + app + "'s state=" + StateName(state) + " report of pid=" + std::to_string(pid) +
               ", whose end was already taken.\n";
    }
    static std::string EndedAlready(const std::string &app, pid_t pid, uint32_t state) {
        return Logged(4, 0, "AppGraph", EndedAlreadyText(app, pid, state));
    }
    size_t CountLine(const std::string &line) const {
        const std::vector<std::string> lines = LogSummary(log_);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // A process of app, played by a Python peer under the application's name.
    std::unique_ptr<PythonPeer> NewProcess(const std::string &app) const {
        auto process =
            std::make_unique<PythonPeer>(PeerEnv{{"PIPELINK_DIR", Pipes()}, {"PIPELINK_SELF_NAME", app}});
        EXPECT_GT(process->pid(), 0);
        return process;
    }

    static std::string StateEntry(const std::string &app, pid_t pid, uint32_t state) {
        return app + "#" + std::to_string(pid) + "#" + std::to_string(getgid()) + "#" +
               std::to_string(state) + "#0#";
    }
    PythonPeer &PeerOf(Pipe pipe) { return pipe == Pipe::PROCMGR ? pm_ : em_; }
    // One report on a pipe, once warden took it.
    void Report(Pipe pipe, const std::string &app, pid_t pid, uint32_t state) {
        const long before = LogCount(kDelivered);
        ASSERT_EQ(PeerOf(pipe).Command("piece 4 1#" + StateEntry(app, pid, state)).rfind("ok", 0), 0u);
        ASSERT_TRUE(testsupport::WaitFor([&] { return LogCount(kDelivered) > before; }, seconds(10)))
            << "the report of " << app << "'s pid=" << pid << " was not taken";
    }

    // The next piece the process manager got ("TYPE:TEXT"), "" after timeoutMs.
    std::string NextPiece(int timeoutMs = 5000) {
        return PeerPieceOf(pm_.Command("recv " + std::to_string(timeoutMs), timeoutMs + 5000));
    }
    bool WaitForPiece(const std::string &piece, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (NextPiece(500) == piece) return true;
        }
        return false;
    }
    static std::string StartRequest(const std::string &app) { return "0:1#" + app + "#0#"; }
    // The pieces the process manager gets: every one until count came (each
    // waited for up to 5 s), and any that follows within a second more.
    std::vector<std::string> PiecesUntil(size_t count) {
        std::vector<std::string> pieces;
        for (std::string piece; pieces.size() < count && !(piece = NextPiece(5000)).empty();)
            pieces.push_back(piece);
        for (std::string piece; !(piece = NextPiece(1000)).empty();) pieces.push_back(piece);
        return pieces;
    }

    // A client process outside the table, with its VFS channel: it sends the opens.
    void StartClient() {
        client_ = NewProcess("client");
        Report(Pipe::PROCMGR, "client", client_->pid(), kStarted);
        ASSERT_EQ(client_->Command("connect " + VfsPipe("client", client_->pid()) + " 1 5000"), "ok");
    }

    // process serves app: its ready is taken and the application runs; it
    // registers the application's path on its VFS channel, and the client's
    // open of that path reaches it and its answer (the byte "1") comes back.
    void ExpectServedBy(PythonPeer &process, const std::string &app) {
        ASSERT_EQ(DeclareReady(process, app), "00") << "the ready of the process that serves " << app;
        EXPECT_TRUE(WaitForLog("ServiceHandler set msg app " + app + " RUNNING."));
        ASSERT_EQ(process.Command("connect " + VfsPipe(app, process.pid()) + " 1 2000"), "ok");
        EXPECT_EQ(ReplyResult(process.Command("call " + RegisterRequestHex(process.pid(), app, PathOf(app)) +
                                              " 5000"),
                              kHeaderResultOffset),
                  0)
            << "the registration of " << PathOf(app);
        process.Post("answer 5000");
        const std::string answer =
            client_->Command("call " + OpenRequestHex(client_->pid(), PathOf(app), 1) + " 5000", 10000);
        EXPECT_NE(answer.find(" size=1 hex=31"), std::string::npos)
            << "the open of " << PathOf(app) << " got " << ReplyResult(answer) << ": " << answer;
        EXPECT_EQ(process.ReadLine(6000).rfind("request kind=call ", 0), 0u) << "the open did not reach it";
    }

    TempDir dir_;
    std::string log_ = dir_ / "warden.log";
    PythonPeer pm_{PeerEnv{{"PIPELINK_DIR", Pipes()}}};
    PythonPeer em_{PeerEnv{{"PIPELINK_DIR", Pipes()}}};
    std::unique_ptr<PythonPeer> client_;
    pid_t warden_ = 0;
};

// One report of a row, and whether warden takes it or ignores it as the
// report of an ended pid.
struct RowReport {
    Pipe pipe;
    Who who;
    uint32_t state;
    bool endedAlready;
};

struct Row {
    std::string what;
    std::string app;  // the row's own application
    std::vector<RowReport> reports;
    size_t policyStarts;      // the start requests the reports bring
    bool startThroughClient;  // the next process comes on a start through the system-state client
    Who serves;               // the process that serves the application in the end
};

// Each row on its own application; a failed step ends its row only.
class WardenEndedPidsRows : public WardenEndedPids {
  protected:
    void RunRow(const Row &row) {
        const std::string &app = row.app;
        std::unique_ptr<PythonPeer> p = NewProcess(app);
        std::unique_ptr<PythonPeer> q = NewProcess(app);
        auto pidOf = [&](Who who) { return (who == Who::P ? p : q)->pid(); };
        for (const RowReport &r : row.reports) {
            const std::string line = EndedAlready(app, pidOf(r.who), r.state);
            const size_t before = CountLine(line);
            Report(r.pipe, app, pidOf(r.who), r.state);
            if (r.endedAlready) {
                EXPECT_TRUE(testsupport::WaitFor([&] { return CountLine(line) > before; }, seconds(5)))
                    << "no line " << line;
            } else {
                EXPECT_EQ(CountLine(line), before) << "a report of a live process was ignored";
            }
        }
        EXPECT_EQ(PiecesUntil(row.policyStarts),
                  std::vector<std::string>(row.policyStarts, StartRequest(app)))
            << "the start requests of the reports";
        // Only the process that serves the application has its channels.
        const bool pServes = row.serves == Who::P;
        EXPECT_TRUE(VfsChannelIs(pServes, app, p->pid())) << "P's VFS channel";
        if (!pServes) {
            EXPECT_NE(p->Command("connect warden 0 300"), "ok") << "P has a base-service channel";
        }

        std::future<std::pair<int, std::string>> start;
        if (row.startThroughClient) {
            start = std::async(std::launch::async, [&] {
                return testsupport::RunStateClient({"change", "--start", app}, Env());
            });
            const std::string request = NextPiece(10000);
            EXPECT_EQ(request, StartRequest(app)) << "the start sent no start request";
            if (request.empty()) {
                EXPECT_EQ(start.get().second, "1 " + app + ":0");
                return;
            }
        }
        if (row.serves == Who::Q) {
            Report(Pipe::PROCMGR, app, q->pid(), kStarted);
            EXPECT_TRUE(VfsChannelIs(true, app, q->pid())) << "Q's VFS channel";
        }
        ExpectServedBy(row.serves == Who::P ? *p : *q, app);
        if (row.startThroughClient) {
            EXPECT_EQ(start.get().second, "1 " + app + ":0");
        }
    }
};

TEST_F(WardenEndedPidsRows, AReportOfAnEndedPidChangesNothingUntilTheNextProcess) {
    const std::vector<Row> rows = {
        // The crash is read first: it is the end of that process, the policy
        // restarts the application once, and the late start changes nothing.
        {"a crash before its own start on the other pipe",
         "cbs",
         {{Pipe::PROCMGR, Who::P, kCrashed, false}, {Pipe::EM, Who::P, kStarted, true}},
         1,
         false,
         Who::Q},
        // An older start report of the ended process does not bring the
        // application back: a start asks the process manager for a process.
        {"a start of an ended pid from PROCMGR",
         "sep",
         {{Pipe::PROCMGR, Who::P, kStarted, false},
          {Pipe::PROCMGR, Who::P, kExited, false},
          {Pipe::PROCMGR, Who::P, kStarted, true}},
         0,
         true,
         Who::Q},
        {"a start of an ended pid from EM",
         "see",
         {{Pipe::PROCMGR, Who::P, kStarted, false},
          {Pipe::PROCMGR, Who::P, kExited, false},
          {Pipe::EM, Who::P, kStarted, true}},
         0,
         true,
         Who::Q},
        // The memory lasts until the application's next process is taken: a
        // reused pid is accepted again after that.
        {"a reused pid after the application's next process",
         "rup",
         {{Pipe::PROCMGR, Who::P, kStarted, false},
          {Pipe::PROCMGR, Who::P, kExited, false},
          {Pipe::EM, Who::P, kStarted, true},
          {Pipe::PROCMGR, Who::Q, kStarted, false},
          {Pipe::PROCMGR, Who::Q, kExited, false},
          {Pipe::PROCMGR, Who::P, kStarted, false}},
         0,
         false,
         Who::P},
    };
    std::vector<App> apps;
    for (const Row &row : rows) apps.push_back({row.app, "on-failure"});
    Start(apps);
    StartClient();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RunRow(row);
    }
}

class WardenEndedPidsConcurrency : public WardenEndedPids {
  protected:
    static constexpr int kOthers = 11;
    static std::string OtherName(int k) { return "other" + std::to_string(k); }

    // One round of the other applications: their start reports in one list,
    // then, once each has its channel, their end reports in one list, until
    // none has; false when a wait ran out.
    bool OthersRound(PythonPeer &em, pid_t firstPid) {
        std::string starts = std::to_string(kOthers) + "#";
        std::string ends = starts;
        std::set<std::string> pipes;
        for (int k = 0; k < kOthers; ++k) {
            starts += StateEntry(OtherName(k), firstPid + k, kStarted);
            ends += StateEntry(OtherName(k), firstPid + k, kExited);
            pipes.insert(VfsPipe(OtherName(k), firstPid + k));
        }
        auto opened = [&] {
            size_t n = 0;
            for (const std::string &pipe : ChannelPipesIn(Pipes())) n += pipes.count(pipe);
            return n;
        };
        return em.Command("piece 4 " + starts).rfind("ok", 0) == 0 &&
               testsupport::WaitFor([&] { return opened() == pipes.size(); }, seconds(10)) &&
               em.Command("piece 4 " + ends).rfind("ok", 0) == 0 &&
               testsupport::WaitFor([&] { return opened() == 0; }, seconds(10));
    }
};

// Pid after pid of one application crashes, each crash read before its own
// start, while the eleven other applications are reported in lists of all
// eleven on a second EM connection. Each crash is taken and restarted by
// policy, each late start changes nothing; afterwards the application's next
// process is taken and runs, and its crash is restarted too. warden's
// descriptors and threads are back where they were.
TEST_F(WardenEndedPidsConcurrency, CrashesBeforeTheirStartsBesideOtherReportsLeaveNothingBehind) {
    constexpr int kPairs = 400;
    constexpr pid_t kFirstPid = 800000;
    constexpr pid_t kOthersFirstPid = 900000;
    constexpr int kEndedPidsWaitedFor = 4;  // below what warden remembers
    const std::string app = "flood";
    std::vector<App> apps{{app, "on-forever"}};
    for (int k = 0; k < kOthers; ++k) apps.push_back({OtherName(k), "no"});
    Start(apps);
    const std::set<std::string> ownChannels = ChannelPipesIn(Pipes());  // warden's own endpoint
    PythonPeer others{PeerEnv{{"PIPELINK_DIR", Pipes()}}};
    ASSERT_EQ(others.Command("connect EM 1 10000"), "ok");
    // What warden makes once for channels and reports is there before the
    // level is taken. The application's process crashed: the application is
    // not one that ended, so the policy restarts it after each crash.
    ASSERT_TRUE(OthersRound(others, kOthersFirstPid));
    Report(Pipe::PROCMGR, app, kFirstPid - 1, kStarted);
    Report(Pipe::PROCMGR, app, kFirstPid - 1, kCrashed);
    ASSERT_EQ(NextPiece(10000), StartRequest(app));
    const FootprintAtRest rest = FootprintAtRestOf(warden_);
    const Footprint before = rest.figures;

    std::atomic<bool> flooding{true};
    std::atomic<int> rounds{0};
    std::atomic<bool> roundsFailed{false};
    std::thread reporting([&] {
        for (pid_t first = kOthersFirstPid + kOthers; flooding; first += kOthers) {
            if (!OthersRound(others, first)) {
                roundsFailed = true;
                return;
            }
            ++rounds;
        }
    });
    int pairs = 0;
    for (; pairs < kPairs; ++pairs) {
        const pid_t pid = kFirstPid + pairs;
        if (pm_.Command("piece 4 1#" + StateEntry(app, pid, kCrashed)).rfind("ok", 0) != 0) break;
        const std::string request = NextPiece(10000);
        if (request != StartRequest(app)) {
            ADD_FAILURE() << "pair " << pairs << ": the crash of pid=" << pid << " brought " << request;
            break;
        }
        if (em_.Command("piece 4 1#" + StateEntry(app, pid, kStarted)).rfind("ok", 0) != 0) break;
        // The starts are taken in order: waiting for every few keeps the
        // pids not yet taken within what warden remembers.
        if (pairs % kEndedPidsWaitedFor == kEndedPidsWaitedFor - 1 || pairs == kPairs - 1) {
            const std::string text = EscapeLogText(EndedAlreadyText(app, pid, kStarted));
            if (!WaitForLog(text)) {
                ADD_FAILURE() << "pair " << pairs << ": no line " << text;
                break;
            }
        }
    }
    flooding = false;
    reporting.join();
    EXPECT_EQ(pairs, kPairs);
    EXPECT_FALSE(roundsFailed) << "a round of the other applications did not end";
    EXPECT_GT(rounds.load(), 0);
    EXPECT_TRUE(testsupport::WaitFor([&] { return ChannelPipesIn(Pipes()) == ownChannels; }, seconds(10)))
        << "channels left after the flood";

    // The application's next process is taken and runs; its crash is
    // restarted by policy.
    std::unique_ptr<PythonPeer> next = NewProcess(app);
    Report(Pipe::PROCMGR, app, next->pid(), kStarted);
    EXPECT_TRUE(VfsChannelIs(true, app, next->pid()));
    EXPECT_EQ(DeclareReady(*next, app), "00");
    EXPECT_TRUE(WaitForLog("ServiceHandler set msg app " + app + " RUNNING."));
    Report(Pipe::PROCMGR, app, next->pid(), kCrashed);
    EXPECT_EQ(NextPiece(10000), StartRequest(app)) << "the crash of the next process was not restarted";
    EXPECT_TRUE(testsupport::WaitFor([&] { return ChannelPipesIn(Pipes()) == ownChannels; }, seconds(10)))
        << "the next process's channel was left";

    Footprint after{};
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            after = FootprintOf(warden_);
            return after.fds <= before.fds && after.threads <= before.threads;
        },
        seconds(10)))
        << "before: " << before.fds << " descriptors, " << before.threads << " threads\n"
        << rest.fds << "after: " << after.fds << " descriptors, " << after.threads << " threads\n"
        << DescribeFds(warden_);
    RecordProperty("pairs", pairs);
    RecordProperty("other_rounds", rounds.load());
    RecordProperty("footprint", "before fds=" + std::to_string(before.fds) +
                                    " threads=" + std::to_string(before.threads) + ", after fds=" +
                                    std::to_string(after.fds) + " threads=" + std::to_string(after.threads));
}

}  // namespace
