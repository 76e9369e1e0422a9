// Route changes from several threads: every hook runs with no lock of
// warden's held (it may read the table), and each service's reports arrive
// in the order its changes were made.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "warden/channels/RouterTable.h"
#include "warden/channels/VfsComm.h"

using namespace VuIam;

namespace {

TEST(RoutingConcurrency, ReportsKeepTheOrderOfChanges) {
    std::mutex mutex;
    std::map<std::string, std::vector<IAMResourceStatus>> seen;
    RouteHooks hooks;
    hooks.reportLocalResStatus = [&](const std::string &service, IAMResourceStatus status) {
        (void)GetRouterItem(service);  // takes the VFS channel mutex: none may be held here
        std::lock_guard<std::mutex> guard(mutex);
        seen[service].push_back(status);
    };
    SetRouteHooks(hooks);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            std::string manager = "rm" + std::to_string(t);
            for (int i = 0; i < 200; i++) {
                RouterTableLock lock;
                if (i % 2 == 0) {
                    Routes().AddRouterItem(RouterItem{"/res/" + std::to_string(i % 6), manager});
                } else {
                    RemoveRouterItemsOfResMgr(manager);
                }
            }
        });
    }
    for (auto &thread : threads) thread.join();
    {
        RouterTableLock lock;
        for (int t = 0; t < 4; t++) RemoveRouterItemsOfResMgr("rm" + std::to_string(t));
    }
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_FALSE(seen.empty());
    for (const auto &entry : seen) {
        // A service is ready, then failed, then ready again: never twice in a row.
        for (size_t i = 0; i < entry.second.size(); i++) {
            EXPECT_EQ(entry.second[i], i % 2 == 0 ? RES_STATUS_READY : RES_STATUS_FAILED) << entry.first << " " << i;
        }
        EXPECT_EQ(entry.second.back(), RES_STATUS_FAILED) << entry.first;
    }
    SetRouteHooks(RouteHooks{});
}

}  // namespace
