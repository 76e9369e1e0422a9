// The application table under racing callers: state reports from the
// process-manager pipe and directly from other threads, ready messages, and
// start and stop requests with their waits. Run under ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <thread>

#include "app_graph_fixture.h"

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
        for (int i = 0; !stop && i < 400; ++i) CallBackForResourceMgr(names[static_cast<size_t>(i) % names.size()]);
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

}  // namespace
