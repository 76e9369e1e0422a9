// Registrations of "all" and of single resources race with services being
// registered and withdrawn in the router table and with the peer's
// reports under a table mutex of its own, as in warden. Under a watchdog; the
// ThreadSanitizer pass reports any lock-order inversion.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../core/warden_test_support.h"
#include "resource_world.h"
#include "warden/channels/ResourceCenter.h"
#include "warden/channels/RouterTable.h"
#include "warden/channels/VfsComm.h"
#include "warden/channels/outbox.h"

using namespace VuIam;

namespace {

// Local resources come and go through the router table, remote ones through a set with its own
// mutex, so the center is fed along two lock paths.
const std::vector<std::string> kLocal = {"dp:/res/l0", "dp:/res/l1", "dp:/res/l2"};
const std::vector<std::string> kRemote = {"dp:/res/r0", "dp:/res/r1"};
const std::vector<std::string> kApps = {"app0", "app1", "app2", "app3"};

// Aborts the process unless it is destroyed within the limit. Deadlocked threads could never be
// joined, so an ordinary test failure would not end the run.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate covers a destructor that sets done_ before this thread waits, and
              // wakeups without a cause.
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the resource center is stuck\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    // Declared last: members are built in this order, and the thread uses mutex_, cv_ and done_ as
    // soon as it starts.
    std::thread thread_;
};

TEST(ResourceCenterConcurrency, RegistrationsRaceWithReadinessWithoutDeadlockOrLostChanges) {
    // Each application depends on all five resources, so one missing resource is enough to keep it
    // from "all ready".
    std::string yaml = "APP:\n";
    for (const auto &app : kApps) {
        yaml += "  " + app + ": [dp:/res/l0, dp:/res/l1, dp:/res/l2, dp:/res/r0, dp:/res/r1]\n";
    }
    resourcetest::ResourceWorld world(yaml);
    std::mutex peerTableMutex;
    std::set<std::string> remote;  // guarded by peerTableMutex
    std::mutex lastMutex;
    std::map<std::string, uint32_t> lastAll;
    auto lookups = world.Lookups();
    lookups.isLocalResource = [](const std::string &res) { return GetRouterItem(res) != nullptr; };
    lookups.isRemoteResource = [&](const std::string &res) {
        std::lock_guard<std::mutex> guard(peerTableMutex);
        return remote.count(res) != 0;
    };
    lookups.sender = [&](bool all, const std::string &, const std::string &app, uint32_t status, int,
                         int64_t &echo) {
        if (all) {
            std::lock_guard<std::mutex> guard(lastMutex);
            lastAll[app] = status;
        }
        // An echo equal to the status counts as delivered. Only the "all" statuses are kept, the
        // last one per application.
        echo = status;
        return 0;
    };
    ResourceCenter center(lookups);

    RouteHooks hooks;
    hooks.resourceReady = [&center](const std::string &res) { center.ResourceReady(res); };
    hooks.resourceFail = [&center](const std::string &res) { center.ResourceFail(res); };
    SetRouteHooks(hooks);
    // Each local resource has a manager of its own, which registers and withdraws it.
    auto setLocal = [&](size_t i, bool ready) {
        // The checks at the end do not wait, so they rely on a change's statuses being out when
        // setLocal returns.
        RouterTableLock lock{RouterTableLock::AwaitOwnStatuses{}};
        if (ready) {
            Routes().AddRouterItem(RouterItem{kLocal[i], "mgr" + std::to_string(i)});
        } else {
            RemoveRouterItemsOfResMgr("mgr" + std::to_string(i));
        }
    };
    Outbox peerOutbox{"peer"};
    auto setRemote = [&](const std::string &res, bool ready) {
        {
            std::lock_guard<std::mutex> guard(peerTableMutex);
            // True only if the set really changed: withdrawing an absent resource erases 0 entries
            // and reports nothing.
            if (ready ? remote.insert(res).second : remote.erase(res) != 0) {
                // Recorded under the mutex so that reports queue in the order of the changes.
                peerOutbox.Record([&center, res, ready] {
                    ready ? center.ResourceReady(res) : center.ResourceFail(res);
                });
            }
        }
        // Delivered with the mutex released, because a registration in the center may be calling
        // isRemoteResource, which takes it.
        peerOutbox.Deliver();
    };

    Watchdog watchdog(std::chrono::seconds(60));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // Fixed seeds repeat the sequence of choices on every run, while the interleaving
            // still varies.
            std::mt19937 random(static_cast<unsigned>(t));
            while (!stop.load()) {
                const std::string &app = kApps[random() % kApps.size()];
                center.RegisterAllResourceStatus(app, 1);
                center.RegisterResourceStatus(app, kLocal[random() % kLocal.size()], 1);
                if (random() % 8 == 0) center.UnregisterResourceStatus(app, false);
            }
        });
    }
    threads.emplace_back([&] {
        std::mt19937 random(7);
        for (int i = 0; i < 600; ++i) setLocal(random() % kLocal.size(), random() % 2 == 0);
    });
    threads.emplace_back([&] {
        std::mt19937 random(11);
        for (int i = 0; i < 600; ++i) setRemote(kRemote[random() % kRemote.size()], random() % 2 == 0);
    });
    // The two changing threads end by themselves after 600 steps each; threads 0 and 1 loop until
    // stop is set, so they are joined last.
    threads[3].join();
    threads[2].join();
    stop.store(true);
    threads[1].join();
    threads[0].join();

    // Quiet now: every application registers once more, then everything
    // becomes ready. Whatever raced before, each must end on "all ready".
    for (const auto &app : kApps) center.RegisterAllResourceStatus(app, 1);
    for (size_t i = 0; i < kLocal.size(); ++i) setLocal(i, true);
    for (const auto &res : kRemote) setRemote(res, true);
    for (const auto &app : kApps) {
        std::lock_guard<std::mutex> guard(lastMutex);
        EXPECT_EQ(lastAll[app], 0u) << app;
    }
    // Losing one resource must turn every application to 1, which also shows that each is still
    // subscribed.
    setRemote(kRemote[0], false);
    for (const auto &app : kApps) {
        std::lock_guard<std::mutex> guard(lastMutex);
        EXPECT_EQ(lastAll[app], 1u) << app;
    }
    // The hooks refer to center, a local, so they are cleared before it goes out of scope.
    SetRouteHooks(RouteHooks{});
}

}  // namespace
