// The synchroniser's tables and worker under threads that report, push, hear
// the peer and lose the link at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "channel_fixture.h"
#include "warden/channels/SyncProcMgr.h"
#include "warden/channels/sync_state_tables.h"
#include "warden/channels/xpc_access.h"

using namespace VuIam;

// Two tests. The first lets four threads share one SyncStateTables: one reports local changes, one
// drains and pushes, one applies the peer's words and one reports the link lost. After the threads
// end, a final process and loss check what the tables tell the callback. The second runs a real
// SyncProcMgr against the Python peer and counts the worker's wakes through its log, before and
// after Stop.
TEST(SyncConcurrency, TablesServeReportsPushesAndThePeerAtOnce) {
    // These four are declared before the tables, so they outlive the callbacks that refer to them.
    std::mutex heardMutex;
    std::vector<std::vector<IAMSyncProcInfo>> heard;
    std::atomic<int> ready{0};
    std::atomic<int> fail{0};
    SyncStateTables tables(SyncStateTables::Calls{[&](const std::string &) { ++ready; },
                                                  [&](const std::string &) { ++fail; }, [] {}});
    tables.Enable();
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (uint32_t i = 1; i <= 400; ++i) {
            tables.ReportLocalProcChange(IAMAppInfo{"a" + std::to_string(i % 5), i, 0, i % 2 ? 0U : 4U, 0}, "t");
            // Names recur every three rounds and the status every two, so each report of a
            // resource flips it: r1 gets 1 at i=1 and 0 at i=4.
            tables.ReportLocalResStatus({"dp:/r" + std::to_string(i % 3), i % 2});
        }
    });
    threads.emplace_back([&] {
        while (!done.load()) {
            std::vector<IAMSyncProcInfo> procs;
            tables.DrainPendingProcs(procs);
            tables.ClearTerminatedProcs();
            std::vector<SyncResStatus> res;
            // Only a successful collect is finished; odd and even batch sizes exercise both
            // outcomes.
            if (tables.CollectPendingResStatus(res)) tables.FinishResPush(res.size() % 2 == 0);
        }
    });
    threads.emplace_back([&] {
        for (uint32_t i = 1; i <= 200; ++i) {
            tables.ApplyRemoteProcInfo({{"p" + std::to_string(i % 4), i, 0, i % 3 ? 0U : 3U, "t"}});
            tables.ApplyRemoteResStatus({{"sea:/y" + std::to_string(i % 2), i % 2}});
            (void)tables.IsRemoteResource("sea:/y0");
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            tables.ReportRemoteProcsLost();
            if (i == 10) {
                // Registered in round 10, so setting the callback itself races with the other
                // threads.
                tables.SetRemoteProcCallback([&](const std::vector<IAMSyncProcInfo> &procs) {
                    std::lock_guard<std::mutex> guard(heardMutex);
                    heard.push_back(procs);
                });
            }
            std::this_thread::yield();
        }
    });
    threads[0].join();
    threads[2].join();
    threads[3].join();
    // The draining thread loops until this flag is set; joining it earlier would hang.
    done.store(true);
    threads[1].join();

    // The last word is the table's: a process heard, then the link lost.
    tables.ApplyRemoteProcInfo({{"last", 9, 0, 0, "t"}});
    tables.ReportRemoteProcsLost();
    // Locked only after the loss was reported, because the callback takes this same non-recursive
    // mutex.
    std::lock_guard<std::mutex> guard(heardMutex);
    ASSERT_FALSE(heard.empty());
    bool lastLost = false;
    for (const auto &p : heard.back()) lastLost = lastLost || (p.name == "last" && p.state == 4);
    EXPECT_TRUE(lastLost);
    EXPECT_FALSE(tables.IsRemoteResource("sea:/y0"));
    EXPECT_GE(ready.load(), fail.load());
}

class SyncWorkerConcurrency : public ChannelFixture {};

TEST_F(SyncWorkerConcurrency, ExtensionChangeWakesTheWorker) {
    PythonPeer peer(Env());
    ASSERT_EQ(peer.Command("listen sea_warden 2"), "ok");
    auto xpc = std::make_shared<XpcEnhance>();
    SyncProcMgr sync(SyncProcMgr::Settings{1, false, root + "/absent"},
                     SyncProcMgr::Hooks{nullptr, nullptr, [xpc] { return xpc; }});
    ASSERT_EQ(sync.Start(), 0);
    ASSERT_EQ(peer.Command("accept 3000"), "ok");
    EXPECT_NE(peer.Command("answer 3000").find("type=8 "), std::string::npos);
    EXPECT_NE(peer.Command("answer 3000").find("text=1#warden#"), std::string::npos);
    auto wakes = [this] { return CountLogged("End sem_wait, ret=0."); };
    auto waitWakes = [&](int atLeast) {
        testsupport::WaitFor([&] { return wakes() >= atLeast; }, std::chrono::milliseconds(3000),
                             std::chrono::milliseconds(10));
        return wakes();
    };
    // Any count satisfies 0, so this returns at once with the baseline.
    int before = waitWakes(0);
    std::thread firing([] { XpcEnhanceFireChange(); });
    firing.join();
    EXPECT_GE(waitWakes(before + 1), before + 1);
    sync.Stop();
    // Read after Stop, so wakes logged during Stop belong to the baseline.
    int after = wakes();
    XpcEnhanceFireChange();  // unregistered by Stop
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(wakes(), after);
}
