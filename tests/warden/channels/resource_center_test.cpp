#include "warden/channels/ResourceCenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "../core/warden_test_support.h"
#include "resource_world.h"

using namespace VuIam;
using resourcetest::Answer;
using resourcetest::ResourceWorld;
using Sent = std::vector<std::string>;

namespace {

const char kYaml[] =
    "APP:\n"
    "  app: [dp:/res/a, dp:/res/b]\n"
    "  other: [dp:/res/b]\n"
    "  twin: [sea:/res/single]\n"
    "RESMGR: [mgr]\n";

class ResourceCenterTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("WARDEN_LOG_FILE", (log.path() + "/log").c_str(), 1); }
    void TearDown() override { unsetenv("WARDEN_LOG_FILE"); }
    bool Logged(const std::string &text) const { return wardentest::HasLogText(log.path() + "/log", text); }
    wardentest::TempDir log;
    ResourceWorld world{kYaml, {"sea:/res/single", "dp:/res/single"}};
    ResourceCenter center{world.Lookups()};
};

TEST_F(ResourceCenterTest, SingleResourceIsToldAtOnceWhenProvidedElseWhenItChanges) {
    world.Set(world.local, "dp:/res/a", true);
    EXPECT_EQ(center.RegisterResourceStatus("app", "dp:/res/a", 5), 0);
    EXPECT_EQ(world.Take(), (Sent{"app dp:/res/a 0 fd=5"}));
    EXPECT_TRUE(Logged("5 0 App app register dp:/res/a status change success."));
    EXPECT_TRUE(Logged("6 0 Warden send dp:/res/a ready to app success."));

    EXPECT_EQ(center.RegisterResourceStatus("app", "dp:/res/b", 5), 0);
    EXPECT_EQ(world.Take(), Sent{});
    world.Set(world.remote, "dp:/res/b", true);
    center.ResourceReady("dp:/res/b");
    center.ResourceFail("dp:/res/b");
    EXPECT_EQ(world.Take(), (Sent{"app dp:/res/b 0", "app dp:/res/b 1"}));
    EXPECT_TRUE(Logged("6 0 Send virtual file dp:/res/b status 1 to app success!"));

    // Not a dependency: told "invalid", and nothing is registered.
    EXPECT_EQ(center.RegisterResourceStatus("other", "dp:/res/a", 6), 0);
    EXPECT_EQ(world.Take(), (Sent{"other dp:/res/a 2 fd=6"}));
    EXPECT_TRUE(Logged("4 0 App other cannot rely on virtual filename dp:/res/a, cannot register resource status."));
    center.ResourceFail("dp:/res/a");
    EXPECT_EQ(world.Take(), (Sent{"app dp:/res/a 1"}));
    // The log-out resource is open to every application, a manager may take any.
    EXPECT_EQ(center.RegisterResourceStatus("nobody", LOGOUT_RESOURCE, 7), 0);
    EXPECT_EQ(center.RegisterResourceStatus("mgr", "dp:/res/zzz", 8), 0);
    EXPECT_EQ(world.Take(), Sent{});
}

TEST_F(ResourceCenterTest, AllReadyIsSentOnceThenFailOnceThenReadyAgain) {
    world.Set(world.local, "dp:/res/a", true);
    EXPECT_EQ(center.RegisterAllResourceStatus("app", 9), 0);
    EXPECT_EQ(world.Take(), Sent{});
    EXPECT_TRUE(Logged("5 0 App app register res all ready success."));
    center.ResourceReady("dp:/res/b");
    EXPECT_EQ(world.Take(), (Sent{"app all 0"}));
    center.ResourceFail("dp:/res/a");
    center.ResourceFail("dp:/res/b");  // already failing: nothing more
    EXPECT_EQ(world.Take(), (Sent{"app all 1"}));
    center.ResourceReady("dp:/res/a");
    EXPECT_EQ(world.Take(), Sent{});
    center.ResourceReady("dp:/res/b");
    EXPECT_EQ(world.Take(), (Sent{"app all 0"}));
    // A resource it does not depend on changes nothing.
    center.ResourceFail("dp:/res/zzz");
    EXPECT_EQ(world.Take(), Sent{});

    // All provided at registration: "all ready" at once, on the given channel.
    world.Set(world.local, "dp:/res/b", true);
    EXPECT_EQ(center.RegisterAllResourceStatus("app", 9), 0);
    EXPECT_EQ(world.Take(), (Sent{"app all 0 fd=9"}));
    EXPECT_TRUE(Logged("6 0 Send res all ready status 0 to app success!"));
}

TEST_F(ResourceCenterTest, NoDependencyListIsInvalid) {
    EXPECT_EQ(center.RegisterAllResourceStatus("stranger", 4), 0);
    EXPECT_EQ(world.Take(), (Sent{"stranger all 2 fd=4"}));
    EXPECT_TRUE(Logged("4 0 Cannot get app stranger dependent resource, ret=-22."));
    EXPECT_TRUE(Logged("6 0 Send res all ready status 2 to stranger success!"));
    world.answers["stranger"] = Answer::Silent;
    EXPECT_EQ(center.RegisterAllResourceStatus("stranger", 4), -ETIMEDOUT);
    EXPECT_TRUE(Logged("3 0 Iam send invalid to stranger failed, ret=-110, resp=-1."));
}

TEST_F(ResourceCenterTest, SingleServiceReadyClearsItsPeerDomainTwin) {
    EXPECT_EQ(center.RegisterAllResourceStatus("twin", 3), 0);
    EXPECT_EQ(center.RegisterResourceStatus("mgr", "sea:/res/single", 3), 0);
    world.Take();
    center.ResourceReady("dp:/res/single");
    // The "all" subscriber hears it; the listener of the twin name does not.
    EXPECT_EQ(world.Take(), (Sent{"twin all 0"}));
    // At registration a provided single-service file also counts for its twin.
    world.Set(world.local, "dp:/res/single", true);
    EXPECT_EQ(center.RegisterAllResourceStatus("twin", 3), 0);
    EXPECT_EQ(world.Take(), (Sent{"twin all 0 fd=3"}));
}

TEST_F(ResourceCenterTest, WrongShortOrMissingEchoesAreFailuresAndTheOthersAreServed) {
    ResourceWorld managers{"RESMGR: [good, wrong, short, silent]\n"};
    ResourceCenter shared{managers.Lookups()};
    struct Case {
        const char *app;
        Answer answer;
        int registerResult;
        const char *failure;  // of the later fan-out; "" for success
    } cases[] = {
        {"good", Answer::Echo, 0, ""},
        {"wrong", Answer::WrongEcho, -1, "3 0 Send virtual file dp:/res/a status to wrong failed, ret=0, resp=8!"},
        {"short", Answer::ThreeBytes, -1, "3 0 Send virtual file dp:/res/a status to short failed, ret=0, resp=-1!"},
        {"silent", Answer::Silent, -ETIMEDOUT,
         "3 0 Send virtual file dp:/res/a status to silent failed, ret=-110, resp=-1!"},
    };
    managers.Set(managers.local, "dp:/res/a", true);
    for (const auto &c : cases) {
        managers.answers[c.app] = c.answer;
        EXPECT_EQ(shared.RegisterResourceStatus(c.app, "dp:/res/a", 1), c.registerResult) << c.app;
    }
    EXPECT_TRUE(Logged("3 0 Warden send dp:/res/a ready to wrong failed, ret=0, resp=7."));
    managers.Take();
    shared.ResourceFail("dp:/res/a");
    EXPECT_EQ(managers.Take().size(), 4u);
    for (const auto &c : cases) {
        if (c.failure[0] != '\0') {
            EXPECT_TRUE(Logged(c.failure)) << c.failure;
        }
    }
    EXPECT_TRUE(Logged("6 0 Send virtual file dp:/res/a status 1 to good success!"));
    EXPECT_TRUE(Logged("3 0 Iam spread resource dp:/res/a fail status failed, ret=-1!"));
}

TEST_F(ResourceCenterTest, UnsubscribingKeepsTheLogoutResourceUntilEverythingGoes) {
    world.Set(world.local, "dp:/res/a", true);
    world.Set(world.local, LOGOUT_RESOURCE, true);
    EXPECT_EQ(center.RegisterResourceStatus("app", "dp:/res/a", 1), 0);
    EXPECT_EQ(center.RegisterResourceStatus("app", LOGOUT_RESOURCE, 1), 0);
    EXPECT_EQ(center.RegisterAllResourceStatus("app", 1), 0);
    world.Take();
    EXPECT_EQ(center.UnregisterResourceStatus("app", false), 0);
    EXPECT_TRUE(Logged("5 0 App app UnregisterResourceStatus success!"));
    center.ResourceFail("dp:/res/a");
    center.ResourceFail(LOGOUT_RESOURCE);
    EXPECT_EQ(world.Take(), (Sent{"app " + std::string(LOGOUT_RESOURCE) + " 1"}));
    EXPECT_EQ(center.UnregisterResourceStatus("app", true), 0);
    center.ResourceReady(LOGOUT_RESOURCE);
    EXPECT_EQ(world.Take(), Sent{});

    EXPECT_EQ(center.UnregisterOneResourceStatus("app", "dp:/res/never"), -1);
    EXPECT_TRUE(Logged("3 0 App app has not register res dp:/res/never status."));
    EXPECT_EQ(center.RegisterResourceStatus("app", "dp:/res/b", 1), 0);
    EXPECT_EQ(center.UnregisterOneResourceStatus("app", "dp:/res/b"), 0);
    EXPECT_EQ(center.UnregisterOneResourceStatus("other", "dp:/res/b"), 0);  // the entry stays
    center.ResourceReady("dp:/res/b");
    EXPECT_EQ(world.Take(), Sent{});
}

// A change that arrives while a registration asks what is provided is neither
// lost from nor wrongly kept in the application's pending set.
TEST_F(ResourceCenterTest, ChangeDuringRegistrationIsNotLost) {
    ResourceCenter *target = &center;
    bool armed = false;
    // A router lookup that answers from the world as it stood, then, the
    // first time it is asked about changed, changes it on the target center.
    auto racingLookup = [&](const std::string &changed, bool becomesReady) {
        armed = true;
        return [&, changed, becomesReady](const std::string &res) {
            bool provided = world.Has(world.local, res);
            if (res == changed && armed) {
                armed = false;
                world.Set(world.local, res, becomesReady);
                becomesReady ? target->ResourceReady(res) : target->ResourceFail(res);
            }
            return provided;
        };
    };
    auto lookups = world.Lookups();
    // b becomes ready just after the lookup found it missing.
    lookups.isLocalResource = racingLookup("dp:/res/b", true);
    ResourceCenter racing{lookups};
    target = &racing;
    world.Set(world.local, "dp:/res/a", true);
    EXPECT_EQ(racing.RegisterAllResourceStatus("app", 2), 0);
    EXPECT_EQ(world.Take(), (Sent{"app all 0 fd=2"}));

    // a fails just after the lookup found it provided: no "all ready", and
    // its return is heard.
    lookups.isLocalResource = racingLookup("dp:/res/a", false);
    ResourceCenter failing{lookups};
    target = &failing;
    EXPECT_EQ(failing.RegisterAllResourceStatus("app", 2), 0);
    EXPECT_EQ(world.Take(), Sent{});
    world.Set(world.local, "dp:/res/a", true);
    failing.ResourceReady("dp:/res/a");
    EXPECT_EQ(world.Take(), (Sent{"app all 0"}));

    // The same for one resource: a failure spread after the listener was
    // added is not overtaken by a stale "ready".
    lookups.isLocalResource = racingLookup("dp:/res/a", false);
    ResourceCenter single{lookups};
    target = &single;
    EXPECT_EQ(single.RegisterResourceStatus("app", "dp:/res/a", 2), 0);
    EXPECT_EQ(world.Take(), (Sent{"app dp:/res/a 1"}));
}

TEST_F(ResourceCenterTest, DeferredChangesAreDeliveredInOrderAfterTheLockIsReleased) {
    world.Set(world.local, "dp:/res/a", true);
    EXPECT_EQ(center.RegisterResourceStatus("app", "dp:/res/b", 1), 0);
    EXPECT_EQ(center.RegisterAllResourceStatus("app", 1), 0);
    std::mutex tableLock;
    auto group = std::make_shared<FanOut>();
    {
        // Under a lock the changes are only queued; the caller waits for
        // them once it released the lock.
        FanOutScope scope(group);
        std::lock_guard<std::mutex> guard(tableLock);
        center.ResourceReady("dp:/res/b");
        center.ResourceFail("dp:/res/b");
        center.ResourceReady("dp:/res/b");
    }
    group->WaitDone();
    // In order per resource and for "all"; the two overlap. The flap folds
    // away when it comes while the first "ready" still waits for its thread.
    Sent one, all;
    for (const auto &sent : world.Take()) (sent.rfind("app all ", 0) == 0 ? all : one).push_back(sent);
    EXPECT_THAT(one, ::testing::AnyOf(Sent{"app dp:/res/b 0", "app dp:/res/b 1", "app dp:/res/b 0"},
                                      Sent{"app dp:/res/b 0"}));
    EXPECT_THAT(all, ::testing::AnyOf(Sent{"app all 0", "app all 1", "app all 0"}, Sent{"app all 0"}));
}

TEST_F(ResourceCenterTest, PeerDomainNamesGoByPrefix) {
    struct Case {
        const char *name;
        const char *peer;
    } cases[] = {{"dp:/res/a", "sea:/res/a"},   {"sea:/res/a", "dp:/res/a"}, {"dp:/a/sea:b", "sea:/a/sea:b"},
                 {"sea:/a/dp:b", "dp:/a/dp:b"}, {"/res/dp:a", ""},           {"", ""}};
    for (const auto &c : cases) EXPECT_EQ(GetPeerDomainResName(c.name), c.peer) << c.name;
    EXPECT_TRUE(Logged("3 0 Invalid resName=/res/dp:a"));
}

TEST_F(ResourceCenterTest, ClosedCenterRefusesEverything) {
    center.Close();
    EXPECT_EQ(center.RegisterResourceStatus("app", "dp:/res/a", 1), -1);
    EXPECT_EQ(center.RegisterAllResourceStatus("app", 1), -1);
    EXPECT_EQ(center.UnregisterOneResourceStatus("app", "dp:/res/a"), -1);
    EXPECT_EQ(center.UnregisterResourceStatus("app", true), -1);
    center.ResourceReady("dp:/res/a");
    EXPECT_EQ(world.Take(), Sent{});
}

}  // namespace
