// The application table under racing callers: state reports from the
// process-manager pipe and directly from other threads, ready messages, and
// start and stop requests with their waits. Run under ThreadSanitizer too.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "app_graph_fixture.h"
#include "testsupport/hex.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/channels/SyncProcMgr.h"
#include "warden/core/AppGraphTestHooks.h"

using namespace VuIam;
using namespace wardentest;
using std::chrono::milliseconds;

namespace {

class AppGraphConcurrency : public AppGraphFixture {};

TEST_F(AppGraphConcurrency, ReportsReadiesAndRequestsRace) {
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    std::vector<ParaStruct> configs;
    for (const auto &name : names) configs.push_back(Config(name, false, 256, "on-forever", false, {}, 1));
    InitWith(configs);

    std::atomic<bool> stop{false};
    // The process manager's reader: drains every request so sends never block.
    std::thread drain([&] {
        while (!stop) pm_.Command("recv 20", 2000);
    });
    std::vector<std::thread> threads;
    const auto pid = static_cast<uint32_t>(getpid());
    for (int t = 0; t < 2; ++t) {
        // Reports of every kind, as the two pipes deliver them; the reports of
        // one process come in order on one pipe.
        threads.emplace_back([&, t] {
            for (int i = 0; !stop && i < 200; ++i) {
                const std::string &name = names[static_cast<size_t>(t + 2 * (i % 2))];
                uint32_t state = static_cast<uint32_t>((i * 7 + t) % 5);
                // Now and then a report of another process of that name.
                uint32_t reportPid = pid + static_cast<uint32_t>(i % 3 == 0);
                graph_.ProcChangeCallBack({IAMAppInfo{name, reportPid, 0, state, static_cast<uint32_t>(i % 2)}},
                                          t == 0 ? PROCESS_MANAGER : EXECUTION_MANAGER);
            }
        });
    }
    threads.emplace_back([&] {  // ready messages
        for (int i = 0; !stop && i < 400; ++i) {
            (void)CallBackForResourceMgr(names[static_cast<size_t>(i) % names.size()], pid + static_cast<uint32_t>(i % 2));
        }
    });
    threads.emplace_back([&] {  // set operations with short waits
        for (int i = 0; !stop && i < 30; ++i) {
            std::set<std::string> result;
            std::set<std::string> some = {names[static_cast<size_t>(i) % names.size()], "d"};
            switch (i % 3) {
                case 0:
                    (void)graph_.StartApps(some, result, 20);
                    break;
                case 1:
                    (void)graph_.StopApps(some, result, 20);
                    break;
                default:
                    (void)graph_.RestartApp(some, result, 20);
                    break;
            }
        }
    });
    threads.emplace_back([&] {  // queries
        for (int i = 0; !stop && i < 400; ++i) {
            std::vector<std::string> all;
            (void)graph_.GetAllAppNames(all);
            (void)graph_.IsAppRunning("a");
            (void)graph_.IsAppExitByEio("b");
            (void)graph_.CountAutoBootApps();
        }
    });
    for (auto &t : threads) t.join();
    stop = true;
    drain.join();

    // Every entry is in a state the table knows, and the waits still work.
    for (const auto &name : names) {
        EXPECT_LE(static_cast<uint32_t>(StateOf(name)), static_cast<uint32_t>(FAIL)) << name;
    }
    ASSERT_EQ(graph_.LoadResMgrConfig(configs), 0);
    EXPECT_EQ(graph_.WaitResponse({"a"}, RUNNING, 0), -ETIMEDOUT);
    // Close the channels the start reports opened, so none of their threads outlives the test.
    for (const auto &name : names) {
        AppGraph::CleanResMgrResource(name, pid);
        AppGraph::CleanResMgrResource(name, pid + 1);
    }
}

// The peer's processes come and go on the peer pipe's thread while one of
// them talks on every channel it can reach, then the link goes: the channels
// open and close in the synchroniser's deliveries, and none is left, nor a
// record, nor a descriptor.
TEST_F(AppGraphConcurrency, PeerChannelsEndWithThePeerWhileItsProcessesTalk) {
    const std::string peerPipes = dir_ / "peerpipes/";
    setenv("PIPELINK_PEER_DIR", peerPipes.c_str(), 1);
    InitWith({Config("rm", false)});
    const PeerEnv env{{"PIPELINK_DIR", peerPipes}, {"PIPELINK_PEER_DIR", peerPipes}};
    PythonPeer peer(env);
    PythonPeer talker(env);
    ASSERT_EQ(peer.Command("listen sea_warden 2"), "ok");
    const Footprint before = FootprintOf(getpid());
    constexpr int kNames = 40;
    const std::string pid = std::to_string(talker.pid());
    const std::string gid = std::to_string(getgid());
    // An unregister command (3) with no item: answered at once with an error.
    std::string header(32, '\0');
    const auto talkerPid = static_cast<uint32_t>(talker.pid());
    const uint32_t unregister = 3;
    memcpy(&header[0], &talkerPid, 4);
    memcpy(&header[4], &unregister, 4);
    const std::string hex = testsupport::Hex(header);
    {
        const std::string cmdline = dir_ / "cmdline";
        WriteFile(cmdline, "qelmode=kernel_utils\n");
        SyncProcMgr sync(SyncProcMgr::Settings{1, false, cmdline}, SyncProcMgr::Hooks{});
        sync.ReadCmdlineSyncSwitch();
        sync.RegRemoteProcChangeCallBack(
            [this](const std::vector<IAMSyncProcInfo> &procs) { graph_.RemoteProcChangeCallBack(procs); });
        ASSERT_EQ(sync.Start(), 0);
        ASSERT_EQ(peer.Command("accept 10000"), "ok");
        for (int i = 0; i < 20 && peer.Command("answer 300").rfind("request ", 0) == 0; i++) {
        }
        std::atomic<bool> done{false};
        std::thread talking([&] {
            for (int k = 0; !done; k = (k + 1) % kNames) {
                if (talker.Command("connect c" + std::to_string(k) + "__" + pid + "__10000 2 0") == "ok") {
                    talker.Command("call " + hex + " 200");
                }
            }
        });
        for (int k = 0; k < kNames; ++k) {
            const std::string name = "c" + std::to_string(k);
            EXPECT_NE(peer.Command("callpiece 4 1#" + name + "#x_t#" + pid + "#" + gid + "#0#").find(" hex=31"),
                      std::string::npos);
            // The even ones end; the odd ones hear of the end of another pid
            // of their name, which leaves them running.
            const std::string ended = k % 2 == 0 ? pid : std::to_string(k + 1);
            EXPECT_NE(
                peer.Command("callpiece 4 1#" + name + "#x_t#" + ended + "#" + gid + "#3#").find(" hex=31"),
                std::string::npos);
        }
        ASSERT_EQ(peer.Command("close"), "ok");  // the odd ones still run
        EXPECT_TRUE(testsupport::WaitFor([&] { return ChannelPipesIn(peerPipes).empty(); },
                                         std::chrono::milliseconds(10000)));
        done = true;
        talking.join();
        talker.Command("close");
        sync.Stop();
    }
    EXPECT_TRUE(ChannelPipesIn(peerPipes).empty());
    for (int k = 0; k < kNames; ++k) EXPECT_EQ(genProcMgr.CheckProcUnique("c" + std::to_string(k)), -ENOENT) << k;
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            Footprint now = FootprintOf(getpid());
            return now.fds <= before.fds && now.threads <= before.threads;
        },
        std::chrono::milliseconds(5000)));
    unsetenv("PIPELINK_PEER_DIR");
}

// Closing a channel waits for its callbacks. A ready is held in its callback
// while the unit of the same process's crash runs and closes that channel:
// the ready is judged under the table's lock alone and never waits for the
// unit, so both end. The unit's last step, the policy's start request, goes
// out, and the resource manager gets its answer or sees its channel close.
TEST_F(AppGraphConcurrency, AReadyHeldInItsCallbackWhileTheTableClosesItsChannel) {
    InitWith({Config("rm", false, 256, "on-failure")});
    PythonPeer client{PeerEnv{{"PIPELINK_DIR", dir_ / "pipes/"}, {"PIPELINK_SELF_NAME", "rm"}}};
    ASSERT_GT(client.pid(), 0);
    Report("rm", RUNNING_NORMAL_START, 0, client.pid());
    ASSERT_TRUE(WaitState("rm", WAIT_RUNNING_SIGNAL));
    // The channel's pipe is named after the serving end: this program.
    ASSERT_EQ(client.Command(std::string("connect ") + program_invocation_short_name + " 0 2000"), "ok");

    std::promise<void> entered;
    std::atomic<bool> enteredOnce{false};
    SetReadyHookForTest([&](const std::string &, uint32_t) {
        if (enteredOnce.exchange(true)) return;
        entered.set_value();
        // Held until the crash's unit is in its steps (its status
        // registrations went, its channels go next), and a while longer, so
        // that the unit's close meets this callback.
        (void)testsupport::WaitFor(
            [&] {
                for (const auto &line : hooks_.Take()) {
                    if (line == "unregisterResourceStatus rm all") return true;
                }
                return false;
            },
            std::chrono::seconds(5), milliseconds(2));
        std::this_thread::sleep_for(milliseconds(200));
    });
    struct ClearHook {
        ~ClearHook() { SetReadyHookForTest(nullptr); }
    } clearHook;
    hooks_.Take();
    client.Post("call " + testsupport::Hex(std::vector<uint8_t>{4, 'r', 'm'}) + " 10000");
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    Report("rm", TERMINATED_ABNORMAL_EXIT, 0, client.pid());
    EXPECT_EQ(NextPiece(), "0:1#rm#0#") << "the crash's unit never finished";
    EXPECT_NE(client.ReadLine(10000), "") << "the held ready got no end";
    EXPECT_EQ(StateOf("rm"), INIT);
    EXPECT_TRUE(log_.Has(Graph(6, "Ignore rm's ready of pid=" + std::to_string(client.pid()) +
                                      ", state=WAIT_RUNNING_SIGNAL, live pid=0.\n")) ||
                log_.Has(Graph(6, "Ignore rm's ready of pid=" + std::to_string(client.pid()) +
                                      ", state=INIT, live pid=0.\n")))
        << "the held ready was judged against the process that ended";
}

}  // namespace
