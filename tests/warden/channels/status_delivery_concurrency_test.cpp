// A silent application costs only itself: status fan-outs of different
// threads overlap, a registration is answered once its own statuses went
// out (on its own channel, also while an equal status runs to an earlier
// process of its name), a throwing hook stops nothing, and under churn
// every application still hears its statuses in the order they happened.
// One resource's statuses reach an application process one at a time, in
// order, while different resources overlap; status threads run on small
// stacks and give them back as they end; statuses whose thread cannot start
// wait for one.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "resource_world.h"
#include "testsupport/proc_figures.h"
#include "routing_fixture.h"
#include "warden/channels/ResourceCenter.h"
#include "warden/channels/RouterTable.h"
#include "warden/channels/VfsComm.h"
#include "warden/channels/outbox.h"
#include "warden/channels/status_lanes.h"
#include "warden/channels/sync_state_tables.h"

using namespace VuIam;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSilentMs = 600;  // a silent application's exchange, as a time-out

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool SentContains(resourcetest::ResourceWorld &world, const std::vector<std::string> &sent, const std::string &line) {
    std::lock_guard<std::mutex> guard(world.mutex);
    for (const auto &one : sent) {
        if (one == line) return true;
    }
    return false;
}

// Route changes of this test go to center; the table is emptied at the end.
class RoutedCenter {
  public:
    explicit RoutedCenter(ResourceCenter &center) {
        RouteHooks hooks;
        hooks.resourceReady = [&center](const std::string &res) { center.ResourceReady(res); };
        hooks.resourceFail = [&center](const std::string &res) { center.ResourceFail(res); };
        SetRouteHooks(hooks);
    }
    ~RoutedCenter() { SetRouteHooks(RouteHooks{}); }
};

// Registers service for manager as a registration command does: returns
// once the registration would be answered.
void Register(const std::string &service, const std::string &manager) {
    RouterTableLock lock{RouterTableLock::AwaitOwnStatuses{}};
    Routes().AddRouterItem(RouterItem{service, manager});
}

void Withdraw(const std::string &manager) {
    RouterTableLock lock{RouterTableLock::AwaitOwnStatuses{}};
    RemoveRouterItemsOfResMgr(manager);
}

TEST(StatusDeliveryConcurrency, FanOutsWithSilentSubscribersOverlap) {
    struct Case {
        const char *what;
        std::vector<std::string> subscribers;  // of r0, r1, r2
    } cases[] = {
        {"three silent applications, one per resource", {"s0", "s1", "s2"}},
        {"one silent application of all three", {"s0", "s0", "s0"}},
    };
    for (const auto &c : cases) {
        resourcetest::ResourceWorld world("APP:\n  s0: [r0, r1, r2]\n  s1: [r1]\n  s2: [r2]\n");
        world.silentMs = kSilentMs;
        for (const auto &app : {"s0", "s1", "s2"}) world.answers[app] = resourcetest::Answer::Silent;
        ResourceCenter center(world.Lookups());
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(center.RegisterResourceStatus(c.subscribers[i], "r" + std::to_string(i), -1), 0);
        }
        Clock::time_point start = Clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&center, i] { center.ResourceReady("r" + std::to_string(i)); });
        }
        for (auto &thread : threads) thread.join();
        // One time-out, not three (with room for a loaded machine).
        EXPECT_LT(MsSince(start), 2 * kSilentMs) << c.what;
        EXPECT_EQ(world.Take().size(), 3u) << c.what;
    }
}

TEST(StatusDeliveryConcurrency, UnrelatedSubscribeIsAnsweredWhileASilentOneIsWaitedOn) {
    resourcetest::ResourceWorld world("APP:\n  silent: [dp:/res/a]\n  honest: [dp:/res/b]\n");
    world.silentMs = kSilentMs;
    world.answers["silent"] = resourcetest::Answer::Silent;
    world.Set(world.local, "dp:/res/b", true);
    ResourceCenter center(world.Lookups());
    ASSERT_EQ(center.RegisterResourceStatus("silent", "dp:/res/a", -1), 0);
    std::thread waiting([&center] { center.ResourceReady("dp:/res/a"); });
    while (!SentContains(world, world.sent, "silent dp:/res/a 0")) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Clock::time_point start = Clock::now();
    EXPECT_EQ(center.RegisterResourceStatus("honest", "dp:/res/b", 9), 0);
    EXPECT_LT(MsSince(start), kSilentMs / 2);
    waiting.join();
    EXPECT_EQ(world.Take(), (std::vector<std::string>{"silent dp:/res/a 0", "honest dp:/res/b 0 fd=9"}));
}

// A center whose resources are served through the router table, where the
// application "silent" never answers.
struct SilentRoutedWorld {
    explicit SilentRoutedWorld(const std::string &dependencyYaml)
        : world(dependencyYaml), center(Lookups(world)), routed(center) {}
    static ResourceCenter::Lookups Lookups(resourcetest::ResourceWorld &world) {
        world.silentMs = kSilentMs;
        world.answers["silent"] = resourcetest::Answer::Silent;
        auto lookups = world.Lookups();
        lookups.isLocalResource = [](const std::string &res) { return GetRouterItem(res) != nullptr; };
        return lookups;
    }
    resourcetest::ResourceWorld world;
    ResourceCenter center;
    RoutedCenter routed;
};

TEST(StatusDeliveryConcurrency, RegistrationsAreAnsweredAfterTheirOwnStatusesWithinOneTimeOut) {
    const std::vector<std::string> one = {"/res/a0"};
    const std::vector<std::string> four = {"/res/b0", "/res/b1", "/res/b2", "/res/b3"};
    SilentRoutedWorld routedWorld("APP:\n  silent: [/res/a0, /res/b0, /res/b1, /res/b2, /res/b3]\n");
    resourcetest::ResourceWorld &world = routedWorld.world;
    ResourceCenter &center = routedWorld.center;
    for (const auto &res : one) ASSERT_EQ(center.RegisterResourceStatus("silent", res, -1), 0);
    for (const auto &res : four) ASSERT_EQ(center.RegisterResourceStatus("silent", res, -1), 0);

    // Each registration: how long it took, and whether its status had gone
    // out to the silent subscriber when it was answered.
    std::mutex mutex;
    std::map<std::string, std::pair<int64_t, bool>> answered;
    auto manager = [&](const std::string &name, const std::vector<std::string> &services) {
        for (const auto &service : services) {
            Clock::time_point start = Clock::now();
            Register(service, name);
            int64_t took = MsSince(start);
            bool sentBefore = SentContains(world, world.sent, "silent " + service + " 0");
            std::lock_guard<std::mutex> guard(mutex);
            answered[service] = {took, sentBefore};
        }
    };
    std::thread first(manager, "mgrA", one);
    std::thread second(manager, "mgrB", four);
    first.join();
    second.join();
    ASSERT_EQ(answered.size(), 5u);
    for (const auto &entry : answered) {
        EXPECT_LT(entry.second.first, kSilentMs) << entry.first;
        EXPECT_TRUE(entry.second.second) << entry.first;
    }
    Withdraw("mgrA");
    Withdraw("mgrB");
}

TEST(StatusDeliveryConcurrency, AThrowingHookDoesNotStopLaterDeliveries) {
    // Route changes: the hook throws for one service.
    std::mutex mutex;
    std::vector<std::string> heard;
    RouteHooks hooks;
    hooks.resourceReady = [&](const std::string &service) {
        if (service == "/res/bad") throw std::runtime_error("hook failed");
        std::lock_guard<std::mutex> guard(mutex);
        heard.push_back(service);
    };
    SetRouteHooks(hooks);
    for (const char *service : {"/res/one", "/res/bad", "/res/two"}) {
        RouterTableLock lock;
        Routes().AddRouterItem(RouterItem{service, "thrower"});
    }
    {
        RouterTableLock lock;
        RemoveRouterItemsOfResMgr("thrower");
    }
    SetRouteHooks(RouteHooks{});
    EXPECT_EQ(heard, (std::vector<std::string>{"/res/one", "/res/two"}));

    // The peer's changes: the resource center's call throws once.
    std::vector<std::string> ready;
    SyncStateTables tables(SyncStateTables::Calls{[&](const std::string &res) {
                                                      if (res == "dp:/res/bad") throw std::runtime_error("hook failed");
                                                      ready.push_back(res);
                                                  },
                                                  nullptr, nullptr});
    tables.ApplyRemoteResStatus({{"dp:/res/one", 0}, {"dp:/res/bad", 0}});
    tables.ApplyRemoteResStatus({{"dp:/res/two", 0}});
    EXPECT_EQ(ready, (std::vector<std::string>{"dp:/res/one", "dp:/res/two"}));
}

TEST(StatusDeliveryConcurrency, ADelivererIsNotHeldUpByAStreamOfOthersChanges) {
    // Four threads record a short change and deliver, over and over: each
    // Deliver runs its own and what came before, not everything that others
    // keep recording meanwhile (a process-manager exit report or a
    // registration's answer would wait behind the whole stream).
    Outbox outbox("stream");
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::chrono::steady_clock::duration longest{};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            while (!stop) {
                outbox.Record([] { std::this_thread::sleep_for(std::chrono::microseconds(100)); });
                auto start = std::chrono::steady_clock::now();
                outbox.Deliver();
                auto took = std::chrono::steady_clock::now() - start;
                std::lock_guard<std::mutex> guard(mutex);
                longest = std::max(longest, took);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto &t : threads) t.join();
    EXPECT_LT(longest, std::chrono::milliseconds(1000));
}

TEST(StatusDeliveryConcurrency, PeerLinkDoesNotWaitForSilentSubscribers) {
    resourcetest::ResourceWorld world("APP:\n  silent: [dp:/res/p]\n");
    world.silentMs = kSilentMs;
    world.answers["silent"] = resourcetest::Answer::Silent;
    ResourceCenter center(world.Lookups());
    ASSERT_EQ(center.RegisterResourceStatus("silent", "dp:/res/p", -1), 0);
    SyncStateTables tables(SyncStateTables::Calls{[&center](const std::string &res) { center.ResourceReady(res); },
                                                  [&center](const std::string &res) { center.ResourceFail(res); },
                                                  nullptr});
    Clock::time_point start = Clock::now();
    tables.ApplyRemoteResStatus({{"dp:/res/p", 0}});
    tables.ApplyRemoteResStatus({{"dp:/res/p", 1}});
    tables.ReportRemoteProcsLost();
    EXPECT_LT(MsSince(start), kSilentMs / 2);
}

TEST(StatusDeliveryConcurrency, ASilentRecipientsLaneRunsABoundedNumberOfExchangesAndSendsEveryOtherLater) {
    std::mutex mutex;
    std::condition_variable allQueued;
    bool queued = false;
    size_t running = 0;
    size_t mostRunning = 0;
    StatusLanes lanes([&](bool, const std::string &, const std::string &, uint32_t, int, int64_t &) {
        StatusRequestGoingOut();
        std::unique_lock<std::mutex> lock(mutex);
        mostRunning = std::max(mostRunning, ++running);
        // Silent until every status was queued, so the lane is full by then.
        allQueued.wait_for(lock, std::chrono::seconds(10), [&] { return queued; });
        --running;
        return -ETIMEDOUT;
    });
    const size_t total = 4 * kLaneInFlight;
    std::map<int, size_t> results;  // guarded by mutex
    auto group = std::make_shared<FanOut>();
    for (size_t i = 0; i < total; ++i) {
        auto exchange = std::make_shared<StatusExchange>();
        // A resource each: nothing folds, and one resource's statuses go one
        // at a time anyway.
        exchange->res = "dp:/res/a" + std::to_string(i);
        exchange->target.app = "silent";
        StatusExchange *self = exchange.get();
        exchange->finished = [&mutex, &results, self] {
            std::lock_guard<std::mutex> guard(mutex);
            ++results[self->target.ret];
        };
        lanes.Queue(exchange, group);
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        queued = true;
    }
    allQueued.notify_all();
    group->WaitDone();
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_LE(mostRunning, kLaneInFlight);
    EXPECT_EQ(results[-ETIMEDOUT], total);
}

TEST(StatusDeliveryConcurrency, TwoManagersChurningKeepAllStatusesAlternating) {
    resourcetest::ResourceWorld world("APP:\n  watcher: [/res/x, /res/y]\n");
    auto lookups = world.Lookups();
    lookups.isLocalResource = [](const std::string &res) { return GetRouterItem(res) != nullptr; };
    {
        ResourceCenter center(lookups);
        RoutedCenter routed(center);
        ASSERT_EQ(center.RegisterAllResourceStatus("watcher", -1), 0);
        auto churn = [](const std::string &service, const std::string &manager) {
            for (int round = 0; round < 200; ++round) {
                Register(service, manager);
                Withdraw(manager);
            }
            Register(service, manager);
        };
        std::thread x(churn, "/res/x", "mgrX");
        std::thread y(churn, "/res/y", "mgrY");
        x.join();
        y.join();
        // A registration may be answered while its status still waits behind
        // the one before it: the center sends what is queued before it goes.
    }
    std::vector<std::string> sent = world.Take();
    ASSERT_FALSE(sent.empty());
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i], std::string("watcher all ") + (i % 2 == 0 ? "0" : "1")) << i;
    }
    EXPECT_EQ(sent.back(), "watcher all 0");
    Withdraw("mgrX");
    Withdraw("mgrY");
}

TEST(StatusDeliveryConcurrency, AWithdrawalBehindTheSameResourcesExchangeIsAnsweredAtOnceAndSentAfterIt) {
    SilentRoutedWorld routedWorld("APP:\n  silent: [/res/a]\n");
    resourcetest::ResourceWorld &world = routedWorld.world;
    ASSERT_EQ(routedWorld.center.RegisterResourceStatus("silent", "/res/a", -1), 0);

    Clock::time_point start = Clock::now();
    Register("/res/a", "mgr");  // its "ready" goes out, and is never answered
    Withdraw("mgr");            // its "fail" waits in order behind that exchange
    EXPECT_LT(MsSince(start), kSilentMs / 2);
    EXPECT_EQ(world.Take(), std::vector<std::string>{"silent /res/a 0"});
    ASSERT_TRUE(testsupport::WaitFor([&] { return SentContains(world, world.sent, "silent /res/a 1"); },
                                     std::chrono::milliseconds(5 * kSilentMs)));
    EXPECT_GE(MsSince(start), kSilentMs);  // not before the "ready" timed out
}

using testsupport::ProcFigures;

// This process's figures.
ProcFigures ReadProcFigures() {
    return testsupport::ReadProcFigures(getpid());
}

TEST(StatusDeliveryConcurrency, StatusThreadsRunOnSmallStacksAndGiveThemBackAsTheyEnd) {
    constexpr long kExchanges = 100;
    // The C library's allocator keeps an arena of 64 MiB for each thread that
    // ran beside others, up to 8 per CPU, for good: here only its main one.
    mallopt(M_ARENA_MAX, 1);
    std::thread([] {}).join();  // a sanitizer's own thread starts with the first one
    std::mutex mutex;
    std::condition_variable allIn;
    long entered = 0;
    ProcFigures peak;
    StatusLanes lanes([&](bool, const std::string &, const std::string &, uint32_t status, int, int64_t &echo) {
        StatusRequestGoingOut();
        std::unique_lock<std::mutex> lock(mutex);
        // Every exchange is running at once before any ends.
        if (++entered == kExchanges) {
            peak = ReadProcFigures();
            allIn.notify_all();
        }
        allIn.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= kExchanges; });
        echo = status;
        return 0;
    });
    ProcFigures before = ReadProcFigures();  // the lanes' watcher thread runs for good
    auto group = std::make_shared<FanOut>();
    for (long i = 0; i < kExchanges; ++i) {
        auto exchange = std::make_shared<StatusExchange>();
        exchange->res = "dp:/res/s" + std::to_string(i);
        exchange->target.app = "app" + std::to_string(i % 5);
        lanes.Queue(exchange, group);
    }
    group->WaitDone();
    ASSERT_TRUE(testsupport::WaitFor([&] { return ReadProcFigures().threads <= before.threads; },
                                     std::chrono::milliseconds(5000)));
    ProcFigures after = ReadProcFigures();
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(entered, kExchanges);
    EXPECT_GE(peak.threads, before.threads + kExchanges);
    // A small stack each (a stack the C library kept from an ended thread
    // may serve again), not the default several MiB.
    const long perThreadKb = static_cast<long>(kStatusThreadStack / 1024) + 1024;
    EXPECT_LT(peak.vmKb - before.vmKb, kExchanges * perThreadKb) << "KiB mapped with every exchange running";
    // The lanes are still there: what the ended threads keep is all they
    // keep (the C library may cache a few stacks for later threads).
    EXPECT_LT(after.vmKb - before.vmKb, 96 * 1024) << "KiB still mapped after the exchanges ended";
}

// Status requests to application processes over their real channels.
class StatusOrderConcurrency : public StartedAppsFixture {};

// Answers a heard status request with the echo of its status: the
// request's last four bytes, in one resource's status as in all's.
void Echo(PythonPeer &app, const std::string &request) {
    Answer(app, request, request.substr(request.size() - 8));
}

// Holds the first exchange between its "going out" mark and its write until
// released; the others go straight to the channel.
struct FirstHeld {
    std::mutex mutex;
    std::condition_variable released;
    bool first = true;
    bool open = false;

    void Release() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            open = true;
        }
        released.notify_all();
    }
    static StatusSender Over(std::shared_ptr<FirstHeld> hold) {
        return [hold](bool all, const std::string &res, const std::string &app, uint32_t status, int fd,
                      int64_t &echo) {
            StatusRequestGoingOut();
            {
                std::unique_lock<std::mutex> lock(hold->mutex);
                if (hold->first) {
                    hold->first = false;
                    hold->released.wait_for(lock, std::chrono::seconds(5), [&] { return hold->open; });
                }
            }
            return SendStatusOverChannel(all, res, app, status, fd, echo);
        };
    }
};

TEST_F(StatusOrderConcurrency, OneResourcesStatusesToASlowRecipientArriveInTheOrderTheyHappened) {
    resourcetest::ResourceWorld world("APP:\n  app: [dp:/res/a]\n");
    auto hold = std::make_shared<FirstHeld>();
    auto lookups = world.Lookups();
    lookups.sender = FirstHeld::Over(hold);
    ResourceCenter center(lookups);
    auto app = StartApp("app");
    ASSERT_EQ(center.RegisterResourceStatus("app", "dp:/res/a", -1), 0);  // not provided: nothing sent
    {
        FanOutScope scope(FanOutScope::Detached());
        center.ResourceReady("dp:/res/a");  // held after its mark
        center.ResourceFail("dp:/res/a");
    }
    // The application answers each status a while after it read it.
    std::vector<std::string> heard;
    auto hearSlowly = [&](int ms) {
        std::string request = NextRequest(*app, ms);
        if (request.empty()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Echo(*app, request);
        heard.push_back(StatusRequestOf(request, root));
        return true;
    };
    hearSlowly(300);  // nothing may overtake the held "ready"
    hold->Release();
    while (heard.size() < 2 && hearSlowly(3000)) {
    }
    EXPECT_EQ(heard, (std::vector<std::string>{OneStatus("dp:/res/a", 0), OneStatus("dp:/res/a", 1)}));
    EXPECT_FALSE(hearSlowly(300));
}

TEST_F(StatusOrderConcurrency, DifferentResourcesToOneSlowRecipientStillOverlap) {
    struct Case {
        const char *app;
        bool all;                          // besides dp:/res/a: to all its resources, else to dp:/res/b
        std::vector<std::string> changed;  // resources that become ready
        std::vector<std::string> expected;
    } cases[] = {
        {"app1", false, {"dp:/res/a", "dp:/res/b"}, {OneStatus("dp:/res/a", 0), OneStatus("dp:/res/b", 0)}},
        {"app2", true, {"dp:/res/a"}, {AllStatus(0), OneStatus("dp:/res/a", 0)}},
    };
    resourcetest::ResourceWorld world("APP:\n  app1: [dp:/res/a, dp:/res/b]\n  app2: [dp:/res/a]\n");
    auto lookups = world.Lookups();
    lookups.sender = SendStatusOverChannel;
    ResourceCenter center(lookups);
    for (const auto &c : cases) {
        auto app = StartApp(c.app);
        ASSERT_EQ(center.RegisterResourceStatus(c.app, "dp:/res/a", -1), 0) << c.app;
        ASSERT_EQ(c.all ? center.RegisterAllResourceStatus(c.app, -1)
                        : center.RegisterResourceStatus(c.app, "dp:/res/b", -1),
                  0)
            << c.app;
        {
            FanOutScope scope(FanOutScope::Detached());
            for (const auto &res : c.changed) center.ResourceReady(res);
        }
        // Both requests arrive while the first is still unanswered.
        std::string first = NextRequest(*app, 3000);
        std::string second = NextRequest(*app, 500);
        ASSERT_FALSE(first.empty()) << c.app;
        ASSERT_FALSE(second.empty()) << c.app;
        Echo(*app, first);
        Echo(*app, second);
        std::vector<std::string> heard = {StatusRequestOf(first, root), StatusRequestOf(second, root)};
        std::vector<std::string> expected = c.expected;
        std::sort(heard.begin(), heard.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(heard, expected) << c.app;
        center.UnregisterResourceStatus(c.app, true);
        for (const auto &res : c.changed) center.ResourceFail(res);
    }
}

// The descriptor of a process's channel, as warden logged it when it opened
// the channel; -1 when it did not.
int ChannelFdOf(const std::vector<std::string> &log, const std::string &name, const PythonPeer &process) {
    const std::string opened = "Create VFS channel: " + name + "(" + std::to_string(process.pid()) + ") fd=";
    for (const auto &line : log) {
        size_t at = line.find(opened);
        if (at != std::string::npos) return std::stoi(line.substr(at + opened.size()));
    }
    return -1;
}

// A name's earlier process still holds its channel and never answers the
// status running to it; a later process of the name registers on its own
// channel for the same status. Its registration is not folded into the
// exchange with the earlier process: the later channel hears the status once
// that exchange ended, and the registration is answered after that send.
TEST_F(StatusOrderConcurrency, ARegistrationOnANewChannelIsSentThereBehindTheNamesRunningExchange) {
    struct Case {
        const char *app;
        bool all;  // registers for all its resources, else for dp:/res/a
        std::string expected;
    } cases[] = {
        {"app1", false, OneStatus("dp:/res/a", 0)},
        {"app2", true, AllStatus(0)},
    };
    resourcetest::ResourceWorld world("APP:\n  app1: [dp:/res/a]\n  app2: [dp:/res/a]\n");
    auto lookups = world.Lookups();
    lookups.sender = SendStatusOverChannel;
    ResourceCenter center(lookups);
    for (const auto &c : cases) {
        auto registration = [&](int fd) {
            return c.all ? center.RegisterAllResourceStatus(c.app, fd)
                         : center.RegisterResourceStatus(c.app, "dp:/res/a", fd);
        };
        auto earlier = StartApp(c.app);
        ASSERT_EQ(registration(-1), 0) << c.app;  // not provided: nothing sent
        world.Set(world.local, "dp:/res/a", true);
        {
            FanOutScope scope(FanOutScope::Detached());
            center.ResourceReady("dp:/res/a");  // to the name's channel: the earlier process's
        }
        std::string unanswered = NextRequest(*earlier, 3000);
        Clock::time_point heardEarlier = Clock::now();
        ASSERT_FALSE(unanswered.empty()) << c.app;
        EXPECT_EQ(StatusRequestOf(unanswered, root), c.expected) << c.app;

        auto later = StartApp(c.app);
        const int laterFd = ChannelFdOf(Log(), c.app, *later);
        ASSERT_GT(laterFd, 0) << c.app;
        std::atomic<bool> answered{false};
        int result = 1;
        std::thread registering([&] {
            result = registration(laterFd);
            answered = true;
        });
        // Once the earlier exchange timed out, the status goes out on the
        // later channel; the registration waits for its answer.
        std::string request = NextRequest(*later, 3 * STATUS_SEND_TIMEOUT_MS);
        EXPECT_FALSE(answered) << c.app;
        if (!request.empty()) {
            EXPECT_GE(MsSince(heardEarlier), STATUS_SEND_TIMEOUT_MS / 2) << c.app << ": not after the earlier one";
            EXPECT_EQ(StatusRequestOf(request, root), c.expected) << c.app;
            Echo(*later, request);
        }
        registering.join();
        EXPECT_FALSE(request.empty()) << c.app << ": the later channel heard nothing";
        EXPECT_EQ(result, 0) << c.app;
        EXPECT_EQ(NextRequest(*later, 300), "") << c.app;
        center.UnregisterResourceStatus(c.app, true);
        world.Set(world.local, "dp:/res/a", false);
    }
}

// Room for one status thread at a time, as under a task limit: a start
// fails while a thread it started has not ended.
struct OneThreadRoom {
    std::mutex mutex;
    bool taken = false;
    int refused = 0;

    struct Run {
        OneThreadRoom *room;
        void *(*main)(void *);
        void *arg;
    };
    static void *Main(void *arg) {
        std::unique_ptr<Run> run(static_cast<Run *>(arg));
        run->main(run->arg);
        std::lock_guard<std::mutex> guard(run->room->mutex);
        run->room->taken = false;
        return nullptr;
    }
    ThreadStarter Starter() {
        return [this](void *(*main)(void *), void *arg) {
            std::lock_guard<std::mutex> guard(mutex);
            if (taken) {
                ++refused;
                return -EAGAIN;
            }
            auto run = std::make_unique<Run>(Run{this, main, arg});
            int ret = StartStatusThread(&OneThreadRoom::Main, run.get());
            if (ret == 0) {
                run.release();
                taken = true;
            }
            return ret;
        };
    }
};

TEST(StatusDeliveryConcurrency, StatusesWhoseThreadCannotStartGoOutInOrderAfterTheRunningOneEnds) {
    auto hold = std::make_shared<FirstHeld>();
    std::mutex mutex;
    std::vector<std::string> sent;  // guarded by mutex
    size_t ended = 0;               // guarded by mutex
    OneThreadRoom room;
    std::vector<std::shared_ptr<StatusExchange>> exchanges;
    auto group = std::make_shared<FanOut>();
    {
        StatusLanes lanes(
            [&](bool, const std::string &res, const std::string &, uint32_t status, int, int64_t &echo) {
                {
                    std::lock_guard<std::mutex> guard(mutex);
                    sent.push_back(res + " " + std::to_string(status));
                }
                StatusRequestGoingOut();
                {
                    std::unique_lock<std::mutex> lock(hold->mutex);
                    if (hold->first) {
                        hold->first = false;
                        hold->released.wait_for(lock, std::chrono::seconds(5), [&] { return hold->open; });
                    }
                }
                echo = status;
                return 0;
            },
            room.Starter());
        // a's "ready" is held; a's later changes wait behind it, and b's
        // status finds no room for a thread of its own.
        for (const auto &change : std::vector<std::pair<std::string, uint32_t>>{
                 {"dp:/res/a", 0}, {"dp:/res/b", 0}, {"dp:/res/a", 1}, {"dp:/res/a", 0}, {"dp:/res/a", 1}}) {
            auto exchange = std::make_shared<StatusExchange>();
            exchange->res = change.first;
            exchange->status = change.second;
            exchange->target.app = "app";
            exchange->finished = [&mutex, &ended] {
                std::lock_guard<std::mutex> guard(mutex);
                ++ended;
            };
            exchanges.push_back(exchange);
            lanes.Queue(exchange, group);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        {
            std::lock_guard<std::mutex> guard(room.mutex);
            EXPECT_GE(room.refused, 1);
        }
        {
            std::lock_guard<std::mutex> guard(mutex);
            EXPECT_EQ(sent, std::vector<std::string>{"dp:/res/a 0"});
        }
        hold->Release();
        // Bounded: what is left when the lanes go ends as a failed send.
        EXPECT_TRUE(testsupport::WaitFor([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return ended == exchanges.size();
        }));
    }
    group->WaitDone();
    // b's waited longest; a's undone flap folded away.
    EXPECT_EQ(sent, (std::vector<std::string>{"dp:/res/a 0", "dp:/res/b 0", "dp:/res/a 1"}));
    EXPECT_TRUE(testsupport::WaitFor([&] {
        std::lock_guard<std::mutex> guard(room.mutex);
        return !room.taken;  // its last thread is through with the room
    }));
    for (const auto &exchange : exchanges) {
        EXPECT_TRUE(exchange->folded || (exchange->target.ret == 0 && exchange->target.echo == exchange->status))
            << exchange->res << " " << exchange->status << " ret=" << exchange->target.ret;
    }
}

// A status queued once an equal one's exchange ended (here as soon as its
// end is reported, the moment a waiting registration wakes) is a new
// exchange: it is sent, and its answer is its own. Folding it into the one
// that ended would lose it and report success for it.
TEST(StatusDeliveryConcurrency, AStatusQueuedOnceAnEqualOneEndedIsSentAgain) {
    std::mutex mutex;
    std::vector<int> answered;  // guarded by mutex: the fd of each exchange sent
    auto group = std::make_shared<FanOut>();
    auto exchangeOn = [](int fd) {
        auto exchange = std::make_shared<StatusExchange>();
        exchange->all = true;
        exchange->status = 2;
        exchange->target.app = "app";
        exchange->target.fd = fd;
        return exchange;
    };
    // One channel: only there could the second fold into the first.
    auto first = exchangeOn(4);
    auto second = exchangeOn(4);
    {
        StatusLanes lanes([&](bool, const std::string &, const std::string &, uint32_t status, int fd,
                              int64_t &echo) {
            std::lock_guard<std::mutex> guard(mutex);
            answered.push_back(fd);
            echo = status;
            return 0;
        });
        first->finished = [&] { lanes.Queue(second, group); };
        lanes.Queue(first, group);
        group->WaitDone();
    }
    EXPECT_EQ(answered, (std::vector<int>{4, 4}));
    EXPECT_FALSE(second->folded);
    EXPECT_EQ(second->target.echo, 2);
}

}  // namespace
