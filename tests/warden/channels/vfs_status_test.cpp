// Resource status end to end: subscribers and resource managers are
// processes of their own, the channel handlers and the resource center run
// in this process, and every status request is read back with the
// independent decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "routing_fixture.h"
#include "warden/channels/ResourceCenter.h"
#include "warden/channels/RouterTable.h"

using namespace VuIam;

namespace {

const char kLogout[] = "dp:/res/logmgr/logout";

std::vector<uint8_t> SubscribeAll(uint32_t pid) {
    return VfsPacket(pid, 6, {{1, U32(1)}});
}

std::vector<uint8_t> Unsubscribe(uint32_t pid, uint8_t flag, const std::string &name = "") {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> items{{6, {flag}}};
    if (!name.empty()) items.emplace_back(6, Text(name));
    return VfsPacket(pid, 7, items);
}

class VfsStatus : public StartedAppsFixture {
  protected:
    void SetUp() override {
        StartedAppsFixture::SetUp();
        std::string folder = root + "/etc/kvt/base-plat/resconfig";
        std::ofstream(folder + "/resource_config.fc")
            << "dp:/res/x -q system_u:object_r:x_t:s0 -agent -single_service xmgr\n"
               "dp:/res/logmgr/logout -q system_u:object_r:l_t:s0 -agent -single_service logmgr\n"
               "dp:/res/a -q system_u:object_r:a_t:s0 -agent -single_service rm\n"
               "dp:/res/b -q system_u:object_r:b_t:s0 -agent -single_service rm\n";
        PermissionManager::GetInstance()->LoadResourceConfig();
        // Read once per process, at the first subscription: the same for every test.
        std::ofstream(folder + "/dependency.yaml") << "APP:\n"
                                                      "  app: [dp:/res/logmgr/logout, dp:/res/x]\n"
                                                      "  sub1: [dp:/res/x]\n  sub2: [dp:/res/x]\n  sub3: [dp:/res/x]\n"
                                                      "RESMGR: [watcher, good, wrong, short, silent]\n";
        RouteHooks hooks;
        hooks.resourceReady = [](const std::string &res) { ResourceCenter::GetInstance().ResourceReady(res); };
        hooks.resourceFail = [](const std::string &res) { ResourceCenter::GetInstance().ResourceFail(res); };
        SetRouteHooks(hooks);
    }
    void TearDown() override {
        // As when the processes end: their subscriptions, routes and channels go.
        StartedAppsFixture::TearDown();
        SetRouteHooks(RouteHooks{});
    }
    void Forget(const std::string &app) override { ResourceCenter::GetInstance().UnregisterResourceStatus(app, true); }

    static uint32_t Pid(const PythonPeer &peer) { return static_cast<uint32_t>(peer.pid()); }

    // The next status request a subscriber hears, answered at once with
    // answerHex (none when empty), then read by the decoder: "" when none
    // came, else "len=.. xpc=..|items".
    std::string Hear(PythonPeer &peer, int ms = 3000, const std::string &answerHex = "") {
        std::string request = NextRequest(peer, ms);
        if (request.empty()) return "";
        if (!answerHex.empty()) Answer(peer, request, answerHex);
        return StatusRequestOf(request, root);
    }
    // Hears one status and answers it with the 4 bytes of value.
    std::string HearAndEcho(PythonPeer &peer, uint32_t value) { return Hear(peer, 3000, Hex(U32(value))); }
    // Sends a command whose answer comes only after the subscribers were
    // told; read it with Result().
    void Post(PythonPeer &peer, const std::vector<uint8_t> &packet) {
        peer.Post("call " + Hex(packet) + " 8000");
    }
    std::string Result(PythonPeer &peer) { return ReplyResultOf(peer.ReadLine(), root); }
    void Send(PythonPeer &peer, const std::vector<uint8_t> &packet) {
        EXPECT_EQ(peer.Command("send " + Hex(packet)).rfind("ok", 0), 0u);
    }
    // Waits until warden logged text at any level (a one-way command has been handled).
    bool WaitLoggedAtAnyLevel(const std::string &text) {
        auto logged = [&] {
            for (const auto &line : Log()) {
                size_t blank = line.find(' ', line.find(' ') + 1);
                if (blank != std::string::npos && line.compare(blank + 1, std::string::npos, text) == 0) return true;
            }
            return false;
        };
        return testsupport::WaitFor(logged, std::chrono::milliseconds(3000), std::chrono::milliseconds(10));
    }
    // An open of an unrouted path is answered at once: the channels are not stalled.
    std::string OpenNone(PythonPeer &app) {
        return ErrorCodeOf(app.Command("call " + Hex(OpenPacket(Pid(app), "/res/none")) + " 3000"), root);
    }
};

std::vector<uint8_t> Disconnect(const PythonPeer &peer) {
    return VfsPacket(static_cast<uint32_t>(peer.pid()), 5, {});
}

// An application depends on two resources and subscribes to all of them.
TEST_F(VfsStatus, AllReadyFollowsRegistrationsAndDisconnects) {
    auto app = StartApp("app");
    auto logmgr = StartApp("logmgr");
    auto xmgr = StartApp("xmgr");
    Send(*app, SubscribeAll(Pid(*app)));
    ASSERT_TRUE(WaitLoggedAtAnyLevel("App app register res all ready success."));

    Post(*logmgr, RegisterPacket(Pid(*logmgr), "logmgr", kLogout));
    EXPECT_EQ(Result(*logmgr), "0");
    EXPECT_EQ(Hear(*app, 300), "");  // one of two: nothing yet
    EXPECT_EQ(OpenNone(*app), "-113");

    Post(*xmgr, RegisterPacket(Pid(*xmgr), "xmgr", "dp:/res/x"));
    EXPECT_EQ(HearAndEcho(*app, 0), AllStatus(0));
    EXPECT_EQ(Result(*xmgr), "0");
    EXPECT_EQ(OpenNone(*app), "-113");

    Send(*xmgr, Disconnect(*xmgr));
    EXPECT_EQ(HearAndEcho(*app, 1), AllStatus(1));
    EXPECT_TRUE(WaitLoggedAtAnyLevel("VFS channel disconnect : unregister xmgr with 1 files.\\n"));
    EXPECT_EQ(OpenNone(*app), "-113");

    Post(*xmgr, RegisterPacket(Pid(*xmgr), "xmgr", "dp:/res/x"));
    EXPECT_EQ(HearAndEcho(*app, 0), AllStatus(0));
    EXPECT_EQ(Result(*xmgr), "0");
    EXPECT_EQ(OpenNone(*xmgr), "-113");  // the disconnected channel still serves
    EXPECT_TRUE(Logged("6 0 Send res all ready status 1 to app success!"));
}

TEST_F(VfsStatus, OneResourceIsToldWhenProvidedAndInvalidWhenNotADependency) {
    auto app = StartApp("app");
    auto xmgr = StartApp("xmgr");
    auto rm = StartApp("rm");
    Send(*app, SubscribeList(Pid(*app), 1, {"dp:/res/x"}));
    ASSERT_TRUE(WaitLoggedAtAnyLevel("App app register dp:/res/x status change success."));
    EXPECT_EQ(Hear(*app, 300), "");
    Post(*xmgr, RegisterPacket(Pid(*xmgr), "xmgr", "dp:/res/x"));
    EXPECT_EQ(HearAndEcho(*app, 0), OneStatus("dp:/res/x", 0));
    EXPECT_EQ(Result(*xmgr), "0");

    // Provided already: told at once.
    auto sub = StartApp("sub1");
    Send(*sub, SubscribeList(Pid(*sub), 1, {"dp:/res/x"}));
    EXPECT_EQ(HearAndEcho(*sub, 0), OneStatus("dp:/res/x", 0));
    EXPECT_TRUE(WaitLoggedAtAnyLevel("Warden send dp:/res/x ready to sub1 success."));

    // Not a dependency: "invalid", and nothing is registered.
    Send(*app, SubscribeList(Pid(*app), 1, {"dp:/res/a"}));
    EXPECT_EQ(HearAndEcho(*app, 2), OneStatus("dp:/res/a", 2));
    Post(*rm, RegisterPacket(Pid(*rm), "rm", "dp:/res/a"));
    EXPECT_EQ(Result(*rm), "0");
    EXPECT_EQ(Hear(*app, 300), "");
    // No dependency list: the all-resources status says "invalid".
    Send(*rm, SubscribeAll(Pid(*rm)));
    EXPECT_EQ(HearAndEcho(*rm, 2), AllStatus(2));
}

TEST_F(VfsStatus, WrongShortOrMissingEchoesAreFailuresAndTheOthersAreServed) {
    struct Case {
        const char *name;
        const char *answer;  // hex; null: no answer
        const char *line;
    } cases[] = {
        {"good", "00000000", "6 0 Send virtual file dp:/res/a status 0 to good success!"},
        {"wrong", "05000000", "3 0 Send virtual file dp:/res/a status to wrong failed, ret=0, resp=5!"},
        {"short", "000000", "3 0 Send virtual file dp:/res/a status to short failed, ret=0, resp=-1!"},
        {"silent", nullptr, "3 0 Send virtual file dp:/res/a status to silent failed, ret=-110, resp=-1!"},
    };
    std::vector<std::unique_ptr<PythonPeer>> subscribers;
    for (const auto &c : cases) {
        subscribers.push_back(StartApp(c.name));
        Send(*subscribers.back(), SubscribeList(Pid(*subscribers.back()), 1, {"dp:/res/a"}));
        ASSERT_TRUE(WaitLoggedAtAnyLevel(std::string("App ") + c.name + " register dp:/res/a status change success."));
    }
    auto rm = StartApp("rm");
    Post(*rm, RegisterPacket(Pid(*rm), "rm", "dp:/res/a"));
    // All are asked at once; each answers as soon as it hears.
    std::vector<std::string> heard(subscribers.size());
    std::vector<std::thread> hearing;
    for (size_t i = 0; i < subscribers.size(); i++) {
        hearing.emplace_back([this, &heard, &subscribers, &cases, i] {
            heard[i] = Hear(*subscribers[i], 3000, cases[i].answer != nullptr ? cases[i].answer : "");
        });
    }
    for (auto &thread : hearing) thread.join();
    for (size_t i = 0; i < subscribers.size(); i++) {
        EXPECT_EQ(heard[i], OneStatus("dp:/res/a", 0)) << cases[i].name;
    }
    EXPECT_EQ(Result(*rm), "0");
    // The registration is answered once its statuses went out; each exchange
    // is judged when it ends, the silent one at its time-out.
    auto loggedSoon = [this](const std::string &line) {
        return testsupport::WaitFor([&] { return Logged(line); }, std::chrono::milliseconds(5000),
                                    std::chrono::milliseconds(10));
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(loggedSoon(c.line)) << c.line;
    }
    EXPECT_TRUE(loggedSoon("3 0 Iam spread resource dp:/res/a ready status failed, ret=-1!"));
}

TEST_F(VfsStatus, SlowSubscribersAreServedAtOnceNotOneAfterAnother) {
    std::vector<std::unique_ptr<PythonPeer>> subscribers;
    for (const char *name : {"sub1", "sub2", "sub3"}) {
        subscribers.push_back(StartApp(name));
        Send(*subscribers.back(), SubscribeList(Pid(*subscribers.back()), 1, {"dp:/res/x"}));
        ASSERT_TRUE(WaitLoggedAtAnyLevel(std::string("App ") + name + " register dp:/res/x status change success."));
    }
    auto xmgr = StartApp("xmgr");
    auto start = std::chrono::steady_clock::now();
    Post(*xmgr, RegisterPacket(Pid(*xmgr), "xmgr", "dp:/res/x"));
    std::vector<std::thread> answering;
    for (auto &sub : subscribers) {
        answering.emplace_back([&sub] {
            std::string id;
            std::string line = sub->Command("recv 3000");
            id = line.substr(21, line.find(' ', 21) - 21);
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            sub->Command("reply " + id + " 00000000");
        });
    }
    for (auto &thread : answering) thread.join();
    EXPECT_EQ(Result(*xmgr), "0");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(took.count(), 900);
    EXPECT_LT(took.count(), 2500);  // one after another takes 2700 ms at least
    for (const char *name : {"sub1", "sub2", "sub3"}) {
        EXPECT_TRUE(Logged(std::string("6 0 Send virtual file dp:/res/x status 0 to ") + name + " success!"));
    }
}

TEST_F(VfsStatus, UnregisterSubscribeUnsubscribeAndDisconnect) {
    auto rm = StartApp("rm");
    auto logmgr = StartApp("logmgr");
    auto watcher = StartApp("watcher");  // a resource manager: it may follow anything
    for (const char *path : {"dp:/res/b", "dp:/res/a"}) {
        Post(*rm, RegisterPacket(Pid(*rm), "rm", path));
        EXPECT_EQ(Result(*rm), "0");
    }
    Post(*logmgr, RegisterPacket(Pid(*logmgr), "logmgr", kLogout));
    EXPECT_EQ(Result(*logmgr), "0");

    // A list shorter than its count: the names that came are registered.
    Send(*watcher, SubscribeList(Pid(*watcher), 3, {"dp:/res/a", "dp:/res/b"}));
    EXPECT_EQ(HearAndEcho(*watcher, 0), OneStatus("dp:/res/a", 0));
    EXPECT_EQ(HearAndEcho(*watcher, 0), OneStatus("dp:/res/b", 0));
    EXPECT_TRUE(WaitLoggedAtAnyLevel("Get Invalid msg from watcher."));
    Send(*watcher, SubscribeList(Pid(*watcher), 1, {kLogout}));
    EXPECT_EQ(HearAndEcho(*watcher, 0), OneStatus(kLogout, 0));

    // Unregister answers the number of services withdrawn. The statuses are
    // about two resources, whose exchanges overlap: either may come first.
    Post(*rm, VfsPacket(Pid(*rm), 3, {}));
    std::set<std::string> failed = {HearAndEcho(*watcher, 1), HearAndEcho(*watcher, 1)};
    EXPECT_EQ(failed, (std::set<std::string>{OneStatus("dp:/res/a", 1), OneStatus("dp:/res/b", 1)}));
    EXPECT_EQ(Result(*rm), "2");
    EXPECT_TRUE(Logged("6 0 Unregister: unregister rm with 2 files.\\n"));
    Post(*rm, VfsPacket(Pid(*rm), 3, {}));
    EXPECT_EQ(Result(*rm), "0");

    // Unsubscribing from everything keeps the log-out resource.
    Send(*watcher, Unsubscribe(Pid(*watcher), 1));
    ASSERT_TRUE(WaitLoggedAtAnyLevel("App watcher UnregisterResourceStatus success!"));
    Post(*rm, RegisterPacket(Pid(*rm), "rm", "dp:/res/a"));
    EXPECT_EQ(Result(*rm), "0");
    EXPECT_EQ(Hear(*watcher, 300), "");
    Send(*logmgr, Disconnect(*logmgr));
    EXPECT_EQ(HearAndEcho(*watcher, 1), OneStatus(kLogout, 1));

    // Disconnect drops it too; the channel still serves opens.
    Send(*watcher, Disconnect(*watcher));
    ASSERT_TRUE(WaitLoggedAtAnyLevel("VFS channel disconnect : unregister watcher with 0 files.\\n"));
    Post(*logmgr, RegisterPacket(Pid(*logmgr), "logmgr", kLogout));
    EXPECT_EQ(Result(*logmgr), "0");
    EXPECT_EQ(Hear(*watcher, 300), "");
    EXPECT_EQ(OpenNone(*watcher), "-113");

    // Disconnect, subscribe and unsubscribe are never answered.
    for (const auto &packet : {Disconnect(*watcher), SubscribeList(Pid(*watcher), 0, {}),
                               Unsubscribe(Pid(*watcher), 0, "dp:/res/a")}) {
        EXPECT_EQ(watcher->Command("call " + Hex(packet) + " 300"), "error -110");
    }
    EXPECT_TRUE(Logged("3 0 App watcher unregister res dp:/res/a status change failed, ret=-1."));

    // Names of 4000 bytes fill the buffer without a terminating zero.
    std::vector<uint8_t> longName(4000, 'n');
    std::string name(4000, 'n');
    Send(*watcher, VfsPacket(Pid(*watcher), 6, {{1, U32(0)}, {1, U32(1)}, {6, longName}}));
    EXPECT_TRUE(WaitLoggedAtAnyLevel("App watcher register " + name + " status change success."));
    Send(*watcher, VfsPacket(Pid(*watcher), 7, {{6, {0}}, {6, longName}}));
    EXPECT_TRUE(WaitLoggedAtAnyLevel("App watcher unregister res " + name + " status success!"));
    // One byte more is refused.
    longName.push_back('n');
    Send(*watcher, VfsPacket(Pid(*watcher), 6, {{1, U32(0)}, {1, U32(1)}, {6, longName}}));
    EXPECT_TRUE(WaitLoggedAtAnyLevel("Get Invalid msg from watcher."));
}

TEST_F(VfsStatus, FrequencyLimitsBelongToTheServingManager) {
    auto rm = StartApp("rm");
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> items;
        const char *result;
    } cases[] = {
        {"own service", {{6, Text("dp:/res/a")}, {0, Int32(5)}}, "0"},
        {"removing the limit", {{6, Text("dp:/res/a")}, {0, Int32(0)}}, "0"},
        {"another manager's service", {{6, Text("dp:/res/x")}, {0, Int32(5)}}, "-1"},
        {"no limit item", {{6, Text("dp:/res/a")}}, "-22"},
        {"limit item of 2 bytes", {{6, Text("dp:/res/a")}, {0, {1, 0}}}, "-22"},
        {"negative limit", {{6, Text("dp:/res/a")}, {0, Int32(-3)}}, "-22"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReplyResultOf(rm->Command("call " + Hex(VfsPacket(Pid(*rm), 4, c.items)) + " 3000"), root),
                  c.result)
            << c.what;
    }
    EXPECT_TRUE(Logged("6 0 Unpack Freq Limit Info: serviceName=dp:/res/a, openLimit=5.\\n"));
    EXPECT_TRUE(Logged("6 0 Set Freq Limit finished serviceName=dp:/res/a, openLimit=5.\\n"));
    EXPECT_TRUE(Logged("3 0 Service dp:/res/x is not managed by resmgr rm."));
    EXPECT_TRUE(Logged("3 0 SetFreqLimitUnpack update freq table failed.\\n"));
}

}  // namespace
