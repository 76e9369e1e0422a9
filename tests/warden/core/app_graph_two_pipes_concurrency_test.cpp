// Reports of one resource manager that the process manager ("PROCMGR") and
// the execution manager ("EM") send at the same moment, each on its own pipe
// and so on its own thread, to the application table in this process. Both
// managers are Python peers on the real pipes; the reported processes are
// Python peers too, and each declares itself ready on its real base-service
// channel, which admits only the process it was opened for. Whichever report
// is taken first, the process manager's process is left live with its
// channels, once, and nothing of the process it replaced or that ended stays.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_graph_fixture.h"
#include "channel_requests.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/core/ReportHeartBeatEventDC.h"

using namespace VuIam;
using namespace wardentest;

namespace {

const char *const kName = "duo";
constexpr int kRounds = 16;
constexpr int kStartTimeoutMs = 3000;
// How much later (in microseconds) the process manager's report leaves than EM's, round
// after round. The faults need EM's decision first and its steps still
// running when the process manager's is taken; how long the steps take
// varies, so the rounds sweep the gap, with the other order now and then.
constexpr int kStaggerUs[] = {0, 200, 400, 700, 1000, 1500, 2500, -300};

// A resource manager's process: a Python peer, whose pid the reports name.
struct Process {
    explicit Process(const PeerEnv &env) : peer(env), pid(peer.pid()) {}
    PythonPeer peer;
    pid_t pid;
};

std::string StateList(pid_t pid, uint32_t state) {
    return "1#" + std::string(kName) + "#" + std::to_string(pid) + "#" + std::to_string(getgid()) + "#" +
           std::to_string(state) + "#0#";
}

std::string VfsPipeOf(pid_t pid) {
    return std::string(kName) + "__" + std::to_string(pid) + "__10000";
}

void SpinUntil(std::chrono::steady_clock::time_point when) {
    while (std::chrono::steady_clock::now() < when) {
    }
}

class AppGraphTwoPipesConcurrency : public AppGraphChannelFixture {
  protected:
    // The table with the one application, both managers connected.
    void InitBoth(const std::string &restart) {
        InitWith({Config(kName, false, 256, restart, false, {}, 7)});
        ASSERT_EQ(em_.Command("connect EM 1 10000"), "ok");
        baseline_ = ChannelPipesIn(pipes_);
    }

    std::unique_ptr<Process> NewProcess() {
        auto process =
            std::make_unique<Process>(PeerEnv{{"PIPELINK_DIR", pipes_}, {"PIPELINK_SELF_NAME", kName}});
        EXPECT_GT(process->pid, 0);
        return process;
    }

    // How many deliveries of the two pipes have ended since the log was cleared.
    int DeliveriesDone() const {
        int done = 0;
        for (const auto &line : log_.Lines())
            done += line.find("Get privilege msg end.") != std::string::npos;
        return done;
    }

    // One report on the process manager's pipe, once the table took it.
    void ReportOnProcMgr(pid_t pid, uint32_t state) {
        log_.Clear();
        ASSERT_EQ(pm_.Command("piece 4 " + StateList(pid, state)).rfind("ok", 0), 0u);
        ASSERT_TRUE(testsupport::WaitFor([&] { return DeliveriesDone() >= 1; }, std::chrono::seconds(5)));
    }

    // EM's and the process manager's reports, each sent from a thread of its
    // own, both released together (the process manager's staggerUs later);
    // returns once the table took both.
    void Collide(const std::string &emList, const std::string &pmList, int staggerUs) {
        log_.Clear();
        std::atomic<int> arrived{0};
        std::atomic<bool> go{false};
        std::chrono::steady_clock::time_point start;
        std::string emAnswer;
        std::string pmAnswer;
        auto send = [&](PythonPeer &manager, const std::string &list, int delayUs, std::string &answer) {
            arrived++;
            while (!go) {
            }
            SpinUntil(start + std::chrono::microseconds(delayUs > 0 ? delayUs : 0));
            answer = manager.Command("piece 4 " + list);
        };
        std::thread em([&] { send(em_, emList, -staggerUs, emAnswer); });
        std::thread pm([&] { send(pm_, pmList, staggerUs, pmAnswer); });
        while (arrived < 2) {
        }
        start = std::chrono::steady_clock::now();
        go = true;
        em.join();
        pm.join();
        EXPECT_EQ(emAnswer.rfind("ok", 0), 0u) << emAnswer;
        EXPECT_EQ(pmAnswer.rfind("ok", 0), 0u) << pmAnswer;
        EXPECT_TRUE(testsupport::WaitFor([&] { return DeliveriesDone() >= 2; }, std::chrono::seconds(5)));
    }

    // p declares itself ready on the base-service channel: the answer byte
    // ("00": taken), or why it got none.
    static std::string Ready(Process &p) { return DeclareReady(p.peer, kName); }

    // The VFS channel pipes opened since the test began.
    std::set<std::string> NewVfsPipes() const {
        std::set<std::string> now = ChannelPipesIn(pipes_);
        for (const auto &old : baseline_) now.erase(old);
        return now;
    }

    // q is live and holds the only channels: its VFS channel, the base-service
    // channel (q's ready is taken and it runs; gone's may not connect), its
    // sensor node; nothing of gone's is left.
    void ExpectServedBy(Process &q, Process &gone, const std::string &round) {
        AppRunningInfo info;
        ASSERT_TRUE(graph_.GetAppInfo(kName, info));
        EXPECT_TRUE(info.processAlive && static_cast<pid_t>(info.pid) == q.pid)
            << round << "live pid " << (info.processAlive ? std::to_string(info.pid) : "none");
        EXPECT_EQ(NewVfsPipes(), std::set<std::string>{VfsPipeOf(q.pid)}) << round << "VFS channel pipes";
        EXPECT_EQ(genProcMgr.CheckProcUnique(kName), 0) << round;
        EXPECT_EQ(genProcMgr.GetProcPid(kName), static_cast<int>(q.pid)) << round;
        log_.Clear();
        ReportHeartBeatEvent(kName, strlen(kName), 0, 0);
        EXPECT_FALSE(log_.Has(
            Logged(3, 0, "ReportHeartBeatEventDC", std::string("Resmgr ") + kName + " is not registered.\n")))
            << round << "no sensor node";
        EXPECT_NE(gone.peer.Command("connect warden 0 300"), "ok")
            << round << "a channel of the replaced pid";
        EXPECT_EQ(Ready(q), "00") << round << "the ready of the process manager's process";
        EXPECT_EQ(StateOf(kName), RUNNING) << round;
    }

    // Ends whatever lives through the process manager, and checks that no
    // channel is left; the requests the process manager got meanwhile.
    std::vector<std::string> EndRound(const std::string &round) {
        for (int i = 0; i < 3; ++i) {
            AppRunningInfo info;
            if (!graph_.GetAppInfo(kName, info) || !info.processAlive) break;
            ReportOnProcMgr(static_cast<pid_t>(info.pid), TERMINATED_NORMAL_EXIT);
        }
        EXPECT_EQ(StateOf(kName), TERM) << round;
        EXPECT_EQ(NewVfsPipes(), std::set<std::string>{}) << round << "VFS channel pipes left";
        EXPECT_EQ(genProcMgr.CheckProcUnique(kName), -ENOENT) << round;
        std::vector<std::string> requests;
        for (std::string piece = NextPiece(50); !piece.empty(); piece = NextPiece(50))
            requests.push_back(piece);
        // A leftover must not spoil the next round.
        baseline_ = ChannelPipesIn(pipes_);
        return requests;
    }

    std::string pipes_ = dir_ / "pipes/";
    PythonPeer em_{PeerEnv{{"PIPELINK_DIR", dir_ / "pipes/"}}};
    std::set<std::string> baseline_;
};

std::string RoundName(int round, int staggerUs) {
    return "round " + std::to_string(round) + " (PROCMGR " + std::to_string(staggerUs) + " us after EM): ";
}

// After a start request, EM reports the application started under F while
// the process manager reports it started under Q: Q is the process.
TEST_F(AppGraphTwoPipesConcurrency, StartReportsOfTwoPidsAfterAStartRequest) {
    InitBoth("no");
    const std::string startRequest = "0:1#" + std::string(kName) + "#0#";
    for (int round = 0; round < kRounds; ++round) {
        const int stagger = kStaggerUs[round % (sizeof(kStaggerUs) / sizeof(kStaggerUs[0]))];
        const std::string name = RoundName(round, stagger);
        auto f = NewProcess();
        auto q = NewProcess();
        std::set<std::string> started;
        auto start = std::async(std::launch::async,
                                [&] { return graph_.StartApps({kName}, started, kStartTimeoutMs); });
        EXPECT_EQ(NextPiece(), startRequest) << name;
        Collide(StateList(f->pid, RUNNING_NORMAL_START), StateList(q->pid, RUNNING_NORMAL_START), stagger);
        ExpectServedBy(*q, *f, name);
        // The start's wait ends with Q's ready, before Q ends.
        ASSERT_EQ(start.wait_for(std::chrono::milliseconds(kStartTimeoutMs + 2000)),
                  std::future_status::ready)
            << name;
        EXPECT_EQ(start.get(), 0) << name;
        EXPECT_EQ(EndRound(name), std::vector<std::string>{}) << name << "requests nobody asked for";
    }
}

// EM reports the live process P crashed while the process manager reports Q
// started: Q is the process; the crash asks the process manager for a start
// at most once (when it is taken first), and Q counts as that start.
TEST_F(AppGraphTwoPipesConcurrency, CrashOfTheLiveProcessAndStartOfAnother) {
    InitBoth("on-forever");
    const std::string startRequest = "0:1#" + std::string(kName) + "#0#";
    for (int round = 0; round < kRounds; ++round) {
        const int stagger = kStaggerUs[round % (sizeof(kStaggerUs) / sizeof(kStaggerUs[0]))];
        const std::string name = RoundName(round, stagger);
        auto p = NewProcess();
        auto q = NewProcess();
        ReportOnProcMgr(p->pid, RUNNING_NORMAL_START);
        ASSERT_EQ(Ready(*p), "00") << name;
        ASSERT_TRUE(WaitState(kName, RUNNING)) << name;
        Collide(StateList(p->pid, TERMINATED_ABNORMAL_EXIT), StateList(q->pid, RUNNING_NORMAL_START),
                stagger);
        ExpectServedBy(*q, *p, name);
        const std::vector<std::string> requests = EndRound(name);
        EXPECT_TRUE(requests.empty() || requests == std::vector<std::string>{startRequest})
            << name << requests.size() << " requests";
    }
}

}  // namespace
