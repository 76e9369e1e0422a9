// Two live processes of one name outside the application table: process B
// starts while A of the same name lives, and then A ends, on one pipe or,
// with A's end held by the table's test seam between its decision and its
// removals, with B's start arriving on the other pipe meanwhile. B keeps its
// status subscriptions (it still hears a later withdrawal and registration
// of the resource), its shared-memory file, the synchroniser's record of it
// (a reconnect still announces it) and, on the other side of the peer link,
// its channel; a lone process of a name is cleaned up as before.
//
// The application table, the channels, the resource center and the peer
// tables run in this process; the process manager, the execution manager,
// the processes and the resource manager are Python peers on the real pipes.
// The peer's side is this warden too: what its synchroniser would have sent
// reaches its own peer tables, once the local processes of the name are gone
// (a name is either this domain's or the peer's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../channels/routing_fixture.h"
#include "app_graph_fixture.h"
#include "warden/access/permission_manager.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/channels/ResourceCenter.h"
#include "warden/channels/RouterTable.h"
#include "warden/channels/sync_state_tables.h"
#include "warden/core/AppGraphTestHooks.h"

using namespace VuIam;
using namespace wardentest;

namespace {

const char *const kName = "worker";
const char *const kResMgr = "xmgr";
const char *const kResource = "dp:/res/x";

// How B comes while A lives.
enum class Mode {
    LONE,       // no B: A ends alone
    ONE_PIPE,   // the process manager reports B started, B settles, then A's end
    TWO_PIPES,  // A's end (process manager) held after its decision; B's start (EM) meanwhile
};

// A process: a Python peer, whose pid the reports name.
struct Process {
    explicit Process(const PeerEnv &env) : peer(env), pid(peer.pid()) {}
    PythonPeer peer;
    pid_t pid;
};

std::string StateList(const std::string &name, pid_t pid, uint32_t state) {
    return "1#" + name + "#" + std::to_string(pid) + "#" + std::to_string(getgid()) + "#" +
           std::to_string(state) + "#0#";
}

std::string ChannelOf(const std::string &name, pid_t pid) {
    return name + "__" + std::to_string(pid) + "__10000";
}

// Holds the end of one process at the table's seam until released (or for
// 20 s at most); the seam's copy of the hook keeps what it waits on.
class EndHold {
  public:
    explicit EndHold(pid_t pid) : state_(std::make_shared<State>()) {
        SetLastOfNameHookForTest([state = state_, pid](const std::string &name, uint32_t ended) {
            if (name != kName || ended != static_cast<uint32_t>(pid)) return;
            std::unique_lock<std::mutex> lock(state->mutex);
            state->held = true;
            state->changed.notify_all();
            state->changed.wait_for(lock, std::chrono::seconds(20), [&state] { return state->released; });
        });
    }
    ~EndHold() {
        SetLastOfNameHookForTest(nullptr);
        Release();
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10), [this] { return state_->held; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

class ProcessesOfOneNameConcurrency : public AppGraphFixture {
  protected:
    void SetUp() override {
        AppGraphFixture::SetUp();
        setenv("PIPELINK_PEER_DIR", peerPipes_.c_str(), 1);
        const std::string config = dir_ / "etc/kvt/base-plat/resconfig/";
        WriteFile(
            config + "resource_config.fc",
            std::string(kResource) + " -q system_u:object_r:x_t:s0 -agent -single_service " + kResMgr + "\n");
        // Read once per process, at the first subscription.
        WriteFile(config + "dependency.yaml", "APP:\n  " + std::string(kName) + ": [" + kResource + "]\n");
        PermissionManager::GetInstance()->LoadResourceConfig();
        RouteHooks routes;
        routes.resourceReady = [](const std::string &res) {
            ResourceCenter::GetInstance().ResourceReady(res);
        };
        routes.resourceFail = [](const std::string &res) { ResourceCenter::GetInstance().ResourceFail(res); };
        SetRouteHooks(routes);
        // The resource center and the synchroniser's tables as warden has them.
        AppGraphHooks hooks;
        hooks.unregisterResourceStatus = [this](const std::string &name, bool all) {
            hooks_.Add("unregisterResourceStatus " + name);
            return ResourceCenter::GetInstance().UnregisterResourceStatus(name, all);
        };
        hooks.reportLocalProcChange = [this](const IAMAppInfo &app, const std::string &context) {
            sent_.ReportLocalProcChange(app, context);
        };
        graph_.SetHooks(hooks);
        sent_.Enable();
        heard_.SetRemoteProcCallback(
            [this](const std::vector<IAMSyncProcInfo> &procs) { graph_.RemoteProcChangeCallBack(procs); });
    }
    void TearDown() override {
        SetLastOfNameHookForTest(nullptr);
        SetRouteHooks(RouteHooks{});
        AppGraphFixture::TearDown();
        unsetenv("PIPELINK_PEER_DIR");
    }

    // Both managers connected, and the resource manager serving the resource.
    void Begin() {
        InitWith({Config("tabled", false)});
        ASSERT_EQ(em_.Command("connect EM 1 10000"), "ok");
        xmgr_ = NewProcess(kResMgr);
        Report(pm_, kResMgr, xmgr_->pid, RUNNING_NORMAL_START);
        ASSERT_TRUE(Attach(*xmgr_, kResMgr, 5000));
        xmgr_->peer.Post("call " + Hex(RegisterPacket(Pid(*xmgr_), kResMgr, kResource)) + " 8000");
        ASSERT_EQ(ReplyResultOf(xmgr_->peer.ReadLine(), dir_.path()), "0");
    }

    std::unique_ptr<Process> NewProcess(const std::string &name) {
        auto process = std::make_unique<Process>(PeerEnv{
            {"PIPELINK_DIR", pipes_}, {"PIPELINK_PEER_DIR", peerPipes_}, {"PIPELINK_SELF_NAME", name}});
        EXPECT_GT(process->pid, 0);
        return process;
    }
    static uint32_t Pid(const Process &p) { return static_cast<uint32_t>(p.pid); }

    // How many deliveries of the two pipes ended.
    int DeliveriesDone() const {
        int done = 0;
        for (const auto &line : log_.Lines())
            done += line.find("Get privilege msg end.") != std::string::npos;
        return done;
    }
    bool WaitDeliveries(int count) const {
        return testsupport::WaitFor([&] { return DeliveriesDone() >= count; }, std::chrono::seconds(10));
    }
    // One report on manager's pipe; once waitTaken, the table took it.
    void Report(PythonPeer &manager, const std::string &name, pid_t pid, uint32_t state,
                bool waitTaken = true) {
        const int before = DeliveriesDone();
        ASSERT_EQ(manager.Command("piece 4 " + StateList(name, pid, state)).rfind("ok", 0), 0u);
        if (waitTaken) {
            ASSERT_TRUE(WaitDeliveries(before + 1)) << name << " " << pid << " state " << state;
        }
    }
    // p connects to its channel within ms.
    static bool Attach(Process &p, const std::string &name, int ms) {
        return p.peer.Command("connect " + ChannelOf(name, p.pid) + " 1 " + std::to_string(ms)) == "ok";
    }

    // The next status p hears within ms, answered with its echo: "" when
    // none came, else as the decoder reads it.
    std::string Hear(Process &p, uint32_t echo, int ms = 3000) {
        std::string request = NextRequest(p.peer, ms);
        if (request.empty()) return "";
        Answer(p.peer, request, Hex(U32(echo)));
        return StatusRequestOf(request, dir_.path());
    }

    std::string ShmFileOf(pid_t pid) const {
        return dir_ / ("dev/shm/iam/iam_" + std::string(kName) + "_" + std::to_string(pid));
    }
    static bool Exists(const std::string &path) { return std::filesystem::exists(path); }

    // What an attached process of the name does: its shared-memory file, and
    // a subscription to the resource, which is provided: it hears "ready".
    void Settle(Process &p) {
        WriteFile(ShmFileOf(p.pid), "");
        EXPECT_EQ(p.peer.Command("send " + Hex(SubscribeList(Pid(p), 1, {kResource}))).rfind("ok", 0), 0u);
        EXPECT_EQ(Hear(p, 0), OneStatus(kResource, 0)) << "pid " << p.pid << " subscribed";
    }

    // One message per push, as the synchroniser's worker takes them.
    void Push() {
        for (std::vector<IAMSyncProcInfo> message; sent_.DrainPendingProcs(message); message.clear()) {
            pushes_.push_back(message);
        }
        sent_.ClearTerminatedProcs();
    }
    // What a reconnect announces of the name: "pid/state" per record.
    std::set<std::string> AnnouncedOnReconnect() {
        sent_.RequeueLocalProcInfo(true);
        std::set<std::string> announced;
        for (std::vector<IAMSyncProcInfo> message; sent_.DrainPendingProcs(message); message.clear()) {
            for (const auto &record : message) {
                if (record.name == kName)
                    announced.insert(std::to_string(record.pid) + "/" + std::to_string(record.state));
            }
        }
        return announced;
    }

    // The resource manager withdraws the resource, then registers it again:
    // what p hears of each.
    std::vector<std::string> WithdrawAndRegister(Process &p) {
        std::vector<std::string> heard;
        xmgr_->peer.Post("call " + Hex(VfsPacket(Pid(*xmgr_), 3, {})) + " 8000");
        heard.push_back(Hear(p, 1));
        EXPECT_EQ(ReplyResultOf(xmgr_->peer.ReadLine(), dir_.path()), "1");
        xmgr_->peer.Post("call " + Hex(RegisterPacket(Pid(*xmgr_), kResMgr, kResource)) + " 8000");
        heard.push_back(Hear(p, 0));
        EXPECT_EQ(ReplyResultOf(xmgr_->peer.ReadLine(), dir_.path()), "0");
        return heard;
    }

    // B's start on EM while A's end on the process manager's pipe is held
    // after its decision: B attaches and settles as soon as it can.
    void StartWhileTheEndIsHeld(Process &a, Process &b) {
        EndHold hold(a.pid);
        const int before = DeliveriesDone();
        Report(pm_, kName, a.pid, TERMINATED_NORMAL_EXIT, false);
        ASSERT_TRUE(hold.WaitHeld());
        Report(em_, kName, b.pid, RUNNING_NORMAL_START, false);
        // B's report reached the table: it opens B's channel now, unless it
        // must wait for A's end.
        const std::string arrived =
            Graph(5, "Warden receive process info=" + std::string(kName) + ", pid=" + std::to_string(b.pid) +
                         ", gid=" + std::to_string(getgid()) +
                         ", state=RUNNING_NORMAL_START, reason=NORMAL_REASON.\n");
        ASSERT_TRUE(testsupport::WaitFor([&] { return log_.Has(arrived); }, std::chrono::seconds(5)));
        const bool early = Attach(b, kName, 500);
        if (early) Settle(b);
        hold.Release();
        ASSERT_TRUE(WaitDeliveries(before + 2));
        if (!early) {
            ASSERT_TRUE(Attach(b, kName, 5000));
            Settle(b);
        }
    }

    // What the name's processes leave on the peer's side: the channels that
    // the peer's tables, hearing every push, hold open under the name.
    std::set<std::string> PeerChannelsAfterThePushes() {
        for (const auto &message : pushes_) heard_.ApplyRemoteProcInfo(message);
        std::set<std::string> channels;
        for (const auto &pipe : ChannelPipesIn(peerPipes_)) {
            if (pipe.rfind(std::string(kName) + "__", 0) == 0) channels.insert(pipe);
        }
        return channels;
    }

    std::string pipes_ = dir_ / "pipes/";
    std::string peerPipes_ = dir_ / "peerpipes/";
    PythonPeer em_{PeerEnv{{"PIPELINK_DIR", dir_ / "pipes/"}}};
    std::unique_ptr<Process> xmgr_;
    SyncStateTables sent_{SyncStateTables::Calls{}};
    SyncStateTables heard_{SyncStateTables::Calls{}};
    std::vector<std::vector<IAMSyncProcInfo>> pushes_;
};

TEST_F(ProcessesOfOneNameConcurrency, AnEndTakesOnlyWhatIsItsOwnProcesss) {
    Begin();
    struct Case {
        const char *what;
        Mode mode;
    };
    const Case cases[] = {
        {"a lone process ends", Mode::LONE},
        {"one pipe: B started, then A's end", Mode::ONE_PIPE},
        {"two pipes: B's start (EM) while A's end (process manager) is held", Mode::TWO_PIPES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(genProcMgr.CheckProcUnique(kName), -ENOENT) << "a fresh name";
        Push();  // what an earlier case left queued is not this one's
        pushes_.clear();
        auto a = NewProcess(kName);
        Report(pm_, kName, a->pid, RUNNING_NORMAL_START);
        ASSERT_TRUE(Attach(*a, kName, 5000));
        Settle(*a);
        Push();
        std::unique_ptr<Process> b;
        if (c.mode == Mode::LONE) {
            hooks_.Take();
            Report(pm_, kName, a->pid, TERMINATED_NORMAL_EXIT);
            Push();
            // As before: its status registrations, its file and the
            // synchroniser's record go, and the peer closes its channel.
            EXPECT_EQ(hooks_.Take(),
                      std::vector<std::string>{"unregisterResourceStatus " + std::string(kName)});
            EXPECT_FALSE(Exists(ShmFileOf(a->pid)));
            EXPECT_EQ(AnnouncedOnReconnect(), std::set<std::string>{});
            EXPECT_EQ(PeerChannelsAfterThePushes(), std::set<std::string>{});
        } else {
            b = NewProcess(kName);
            if (c.mode == Mode::ONE_PIPE) {
                Report(pm_, kName, b->pid, RUNNING_NORMAL_START);
                ASSERT_TRUE(Attach(*b, kName, 5000));
                Settle(*b);
                Push();
                Report(pm_, kName, a->pid, TERMINATED_NORMAL_EXIT);
            } else {
                StartWhileTheEndIsHeld(*a, *b);
            }
            Push();
            EXPECT_EQ(genProcMgr.GetProcPid(kName), b->pid) << "B's channel alone";
            // B keeps its subscriptions, its file and the synchroniser's record.
            EXPECT_EQ(WithdrawAndRegister(*b),
                      (std::vector<std::string>{OneStatus(kResource, 1), OneStatus(kResource, 0)}))
                << "B's subscription";
            EXPECT_TRUE(Exists(ShmFileOf(b->pid))) << "B's shared-memory file";
            EXPECT_EQ(AnnouncedOnReconnect(), std::set<std::string>{std::to_string(b->pid) + "/0"})
                << "the synchroniser's record of B";
            // The peer hears the pushes once the name is free here.
            Report(pm_, kName, b->pid, TERMINATED_NORMAL_EXIT);
            EXPECT_EQ(PeerChannelsAfterThePushes(), std::set<std::string>{ChannelOf(kName, b->pid)})
                << "the peer's channel of B";
        }
        // The link goes: the peer's channels of the name close, and the
        // name is left to the next case with nothing of it.
        heard_.ReportRemoteProcsLost();
        EXPECT_EQ(genProcMgr.CheckProcUnique(kName), -ENOENT);
        for (const auto &file : EntriesOf(dir_ / "dev/shm/iam/")) {
            EXPECT_EQ(file.find("_" + std::string(kName) + "_"), std::string::npos) << file;
        }
    }
}

}  // namespace
