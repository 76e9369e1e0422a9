// The process-manager link used from several threads at once while state
// lists arrive: every piece reaches the process manager whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <thread>

#include "python_peer.h"
#include "warden/core/PMHandler.h"
#include "warden_test_support.h"

using namespace VuIam;
using wardentest::TempDir;

namespace {

TEST(PMHandlerConcurrency, RequestsFromSeveralThreadsWhileListsArrive) {
    TempDir dir;
    setenv("PIPELINK_DIR", (dir / "pipes/").c_str(), 1);
    PythonPeer pm(PeerEnv{{"PIPELINK_DIR", dir / "pipes/"}});
    PMHandler &link = PMHandler::GetInstance();
    auto lists = std::make_shared<std::atomic<int>>(0);
    link.RegAppStateChangeCallBack([lists](const std::vector<IAMAppInfo> &, SourceProcess) { ++*lists; });
    pm.Post("connect PROCMGR 1 10000");
    ASSERT_TRUE(link.IsOk());
    ASSERT_EQ(pm.ReadLine(), "ok");

    constexpr int kLists = 20;
    for (int i = 0; i < kLists; i++) {
        pm.Post("piece 4 1#app" + std::to_string(i) + "#1#1#0#0#");
    }
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&link, t] {
            for (int i = 0; i < kEach; i++) {
                EXPECT_TRUE(link.ReportBaseServiceState(static_cast<uint32_t>(t)));
                EXPECT_TRUE(link.StartApp({{"t" + std::to_string(t), {std::to_string(i)}}}));
            }
        });
    }
    // Re-registering the callback races with deliveries; each list still reaches one of them.
    link.RegAppStateChangeCallBack([lists](const std::vector<IAMAppInfo> &, SourceProcess) { ++*lists; });
    // Read while the senders run: the pipe holds only part of their pieces.
    for (int i = 0; i < kThreads * kEach * 2; i++) {
        pm.Post("recv");
    }
    for (int i = 0; i < kLists; i++) {
        EXPECT_EQ(pm.ReadLine(), "ok id=" + std::to_string(i + 1));
    }
    std::map<std::string, int> types;
    for (int i = 0; i < kThreads * kEach * 2; i++) {
        std::string piece = PeerPieceOf(pm.ReadLine());
        if (piece.empty()) {
            ADD_FAILURE() << "piece " << i << " missing";
            pm.Kill(SIGKILL);  // the senders then fail instead of blocking
            break;
        }
        types[piece.substr(0, 2)]++;
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(types["0:"], kThreads * kEach);
    EXPECT_EQ(types["3:"], kThreads * kEach);
    EzcomClose(link.ProcMgrFd());  // ends the pipe's dispatch thread: every list is in
    EzcomClose(link.EmFd());
    EXPECT_EQ(lists->load(), kLists);
}

}  // namespace
