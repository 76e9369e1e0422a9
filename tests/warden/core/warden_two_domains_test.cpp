// Two warden instances as the two OS domains of one card, each under its own
// process-manager stand-in: they find each other over "sea_warden", tell
// each other their processes and resources, and recover when one goes.
// Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channel_requests.h"
#include "python_peer.h"
#include "warden_run.h"
#include "warden_test_support.h"

using namespace wardentest;

namespace {

const std::string kDomainApps = std::string(SOURCE_ROOT) + "/tests/warden/core/domain_apps.py";

class WardenTwoDomains : public ::testing::Test {
  protected:
    void SetUp() override {
        rootA_ = top_ / "a";
        rootB_ = top_ / "b";
        pipesA_ = top_ / "pipes/a/";
        pipesB_ = top_ / "pipes/b/";
        for (const std::string &root : {rootA_, rootB_}) {
            StageExampleTree(root);
            WriteFile(root + "/proc/cmdline", "console=ttyS0 qelmode=x,kernel_utils quiet\n");
        }
        for (const std::string &root : {rootA_, rootB_}) {
            WriteFile(root + "/etc/kvt/base-plat/resconfig/resource_config.fc",
                      "sea:/res/y -q y_t -agent -single_service devmgr\n");
        }
        WriteFile(rootA_ + "/etc/kvt/base-plat/resconfig/dependency.yaml", "APP:\n  netmgr: [sea:/res/y]\n");
        // The application table knows a process by its name in either domain:
        // B runs no netmgr of its own, so A's subscriber stays A's.
        std::string dropNetmgr = "sed -i '/^netmgr:/,$d' " + rootB_ + "/etc/kvt/base-plat/qelservice/apps/devmgr.yaml";
        ASSERT_EQ(std::system(dropNetmgr.c_str()), 0);
        WriteFile(pipesA_ + ".keep", "");
        WriteFile(pipesB_ + ".keep", "");
    }
    // A's netmgr subscribes to "sea:/res/y".
    std::unique_ptr<WardenRun> StartA(const TempDir &dir, std::vector<std::string> env = {}) {
        std::vector<PmApp> apps = ExampleTreeApps();
        apps[1].cmd = {"/usr/bin/python3", kDomainApps, "subscribe", "netmgr", "sea:/res/y"};
        env.insert(env.end(), {"PIPELINK_DIR=" + pipesA_, "PIPELINK_PEER_DIR=" + pipesB_});
        return std::make_unique<WardenRun>(dir, rootA_, std::vector<std::string>{}, apps, env);
    }
    // B's devmgr registers "sea:/res/y" on its channel, then runs as the test resource manager.
    std::unique_ptr<WardenRun> StartB(const TempDir &dir, std::vector<std::string> env = {}) {
        std::vector<PmApp> apps = ExampleTreeApps();
        apps[0].cmd = {"/usr/bin/python3", kDomainApps, "register", "devmgr", "sea:/res/y", "2", kTestResMgr};
        env.insert(env.end(), {"WARDEN_HOST_NAME=2", "WARDEN_SEA_DOMAIN=1", "PIPELINK_DIR=" + pipesB_,
                               "PIPELINK_PEER_DIR=" + pipesA_});
        return std::make_unique<WardenRun>(dir, rootB_, std::vector<std::string>{}, apps, env);
    }
    static std::string Line(int level, const std::string &source, const std::string &text) {
        return Logged(level, 0, source, text);
    }
    static std::string Ended(const std::string &name, pid_t pid) {
        return Line(5, "AppGraph",
                    "Warden receive process info=" + name + ", pid=" + std::to_string(pid) +
                        ", gid=" + std::to_string(getgid()) +
                        ", state=TERMINATED_ABNORMAL_EXIT, reason=NORMAL_REASON.\n");
    }
    static size_t CountLines(const WardenRun &run, const std::string &line) {
        size_t n = 0;
        for (const auto &l : LogSummary(run.log())) n += l == line ? 1 : 0;
        return n;
    }
    static bool WaitCount(const WardenRun &run, const std::string &line, size_t count, int ms = 20000) {
        return testsupport::WaitFor([&] { return CountLines(run, line) >= count; }, std::chrono::milliseconds(ms));
    }

    TempDir top_;
    TempDir dirA_;
    std::string rootA_, rootB_, pipesA_, pipesB_;
};

TEST_F(WardenTwoDomains, FindEachOtherAndRecoverWhenOneGoes) {
    auto a = StartA(dirA_);
    ASSERT_GT(a->pid(), 0);
    const std::string resReady = Line(6, "SyncProcMgr", "SyncProcMgr receive res=sea:/res/y, status=0.\n");
    pid_t devmgrB = 0;
    pid_t wardenB = 0;
    {
        TempDir dirB;
        auto b = StartB(dirB);
        ASSERT_GT(b->pid(), 0);
        wardenB = b->pid();
        ASSERT_GE(b->pm().WaitFor("^registered devmgr path=sea:/res/y result=0$"), 0);
        devmgrB = b->pm().StartedPid("devmgr");
        // A hears B's warden, B's devmgr and B's resource.
        EXPECT_TRUE(a->WaitForLine(Line(6, "SyncProcMgr",
                                        "SyncProcMgr receive process info=warden, pid=" + std::to_string(wardenB) +
                                            ", gid=" + std::to_string(getgid()) + ", state=0.\n")));
        EXPECT_TRUE(a->WaitForLine(Line(6, "SyncProcMgr",
                                        "SyncProcMgr receive process info=devmgr, pid=" + std::to_string(devmgrB) +
                                            ", gid=" + std::to_string(getgid()) + ", state=0.\n")));
        EXPECT_TRUE(WaitCount(*a, resReady, 1));
        EXPECT_TRUE(a->pm().WaitCount("^status netmgr sea:/res/y=0$", 1));
        // B hears A's devmgr.
        pid_t devmgrA = a->pm().StartedPid("devmgr");
        EXPECT_TRUE(b->WaitForLine(Line(6, "SyncProcMgr",
                                        "SyncProcMgr receive process info=devmgr, pid=" + std::to_string(devmgrA) +
                                            ", gid=" + std::to_string(getgid()) + ", state=0.\n")));

        // Both domains run a devmgr: neither side lets the other's act on its own.
        const std::string clashB = Logged(4, 4, "VfsComm",
                                          "Peer process devmgr(" + std::to_string(devmgrB) +
                                              ") has the name of a local process, refused.\n");
        EXPECT_TRUE(WaitCount(*a, clashB, 1));

        // B's warden is killed: A hears B's processes end and its resource fail.
        EXPECT_EQ(b->pm().Command("kill warden KILL"), "ok pid=" + std::to_string(wardenB));
        EXPECT_TRUE(WaitCount(*a, clashB, 2));
        EXPECT_TRUE(a->pm().WaitCount("^status netmgr sea:/res/y=1$", 1));
        // The peer's warden is the synchroniser's business, not a process of A's table.
        EXPECT_FALSE(a->HasLine(Ended("warden", wardenB)));
    }
    // B comes back: a new handshake, and the resource is ready again.
    TempDir dirB2;
    auto b2 = StartB(dirB2);
    ASSERT_GT(b2->pid(), 0);
    EXPECT_TRUE(a->WaitForLine(
        Line(6, "SyncProcMgr", "SyncProcMgr: re-establish link after the link is disconnected preprocess success.\n")));
    EXPECT_TRUE(WaitCount(*a, resReady, 2));
    EXPECT_TRUE(a->pm().WaitCount("^status netmgr sea:/res/y=0$", 2));
    EXPECT_EQ(a->pm().Count("^status netmgr "), 3U);
    EXPECT_TRUE(a->WaitForLine(Line(6, "SyncProcMgr",
                                    "SyncProcMgr receive process info=warden, pid=" + std::to_string(b2->pid()) +
                                        ", gid=" + std::to_string(getgid()) + ", state=0.\n")));
}

// A hostile peer names processes after A's own: A's resource manager keeps
// its route and its subscriber hears nothing, A's own warden record stays
// alone, and a process that is the peer's own still works.
TEST_F(WardenTwoDomains, PeerReportsUnderLocalNamesLeaveTheLocalProcessesAlone) {
    WriteFile(rootA_ + "/etc/kvt/base-plat/resconfig/resource_config.fc",
              "dp:/res/x -q x_t -agent -single_service devmgr\n");
    WriteFile(rootA_ + "/etc/kvt/base-plat/resconfig/dependency.yaml", "APP:\n  netmgr: [dp:/res/x]\n");
    const PeerEnv env{{"PIPELINK_DIR", pipesB_}, {"PIPELINK_PEER_DIR", pipesB_}};
    PythonPeer peer(env);
    ASSERT_EQ(peer.Command("listen sea_warden 2"), "ok");
    std::vector<PmApp> apps = ExampleTreeApps();
    apps[0].cmd = {"/usr/bin/python3", kDomainApps, "register", "devmgr", "dp:/res/x", "1", kTestResMgr};
    apps[1].cmd = {"/usr/bin/python3", kDomainApps, "subscribe", "netmgr", "dp:/res/x"};
    WardenRun a(dirA_, rootA_, {}, apps, {"PIPELINK_DIR=" + pipesA_, "PIPELINK_PEER_DIR=" + pipesB_});
    ASSERT_GT(a.pid(), 0);
    ASSERT_EQ(peer.Command("accept 10000"), "ok");
    ASSERT_GE(a.pm().WaitFor("^registered devmgr path=dp:/res/x result=0$"), 0);
    ASSERT_TRUE(a.pm().WaitCount("^status netmgr dp:/res/x=0$", 1));
    for (int i = 0; i < 50 && peer.Command("answer 500").rfind("request ", 0) == 0; i++) {
    }

    const std::string gid = std::to_string(getgid());
    const pid_t devmgrA = a.pm().StartedPid("devmgr");
    // An end, a start and a restart under the local manager's name, and a
    // start under the local warden's.
    for (const std::string &record : {"devmgr#x_t#999991#" + gid + "#3#", "devmgr#x_t#999992#" + gid + "#0#",
                                      "devmgr#x_t#999994#" + gid + "#1#", "warden#w_t#999993#" + gid + "#0#"}) {
        std::string answer = peer.Command("callpiece 4 1#" + record);
        EXPECT_NE(answer.find(" size=1 hex=31"), std::string::npos) << record << ": " << answer;
    }
    // A process of the peer's own opens A's path through its channel on A.
    PythonPeer opener(env);
    EXPECT_NE(peer.Command("callpiece 4 1#opener#o_t#" + std::to_string(opener.pid()) + "#" + gid + "#0#")
                  .find(" size=1 hex=31"),
              std::string::npos);
    ASSERT_EQ(opener.Command("connect opener__" + std::to_string(opener.pid()) + "__10000 2 5000"), "ok");
    // The route stands and devmgr is its only holder: the open reaches devmgr,
    // which never answers, so it ends in the time-out rather than -113.
    EXPECT_EQ(ReplyResult(opener.Command("call " + OpenRequestHex(opener.pid(), "dp:/res/x", 1) + " 5000")),
              -ETIMEDOUT);
    EXPECT_EQ(a.pm().Count("^status netmgr dp:/res/x=1$"), 0U);
    // Each record is answered before it is applied: its line is waited for.
    for (const char *fakePid : {"999991", "999992", "999994"}) {
        EXPECT_TRUE(a.WaitForLine(Logged(4, 4, "VfsComm",
                                         std::string("Peer process devmgr(") + fakePid +
                                             ") has the name of a local process, refused.\n"),
                                  5000));
    }
    EXPECT_FALSE(a.HasLine(Line(6, "VfsComm", "Create VFS chl: warden(999993) in 2, target=w_t.\n")));
    EXPECT_EQ(a.pm().StartedPid("devmgr"), devmgrA);
}

// The channels warden opens for the peer's processes are the processes the
// peer still has: each sequence of the peer's reports leaves exactly the
// channels of its running processes, and once the link is gone none, with
// warden's descriptors and threads back where they were before the peer came.
TEST_F(WardenTwoDomains, PeerChannelsEndWithThePeersProcesses) {
    WriteFile(rootA_ + "/etc/kvt/base-plat/resconfig/dependency.yaml", "APP:\n  netmgr: [dp:/res/x]\n");
    auto a = std::make_unique<WardenRun>(dirA_, rootA_, std::vector<std::string>{}, ExampleTreeApps(),
                                         std::vector<std::string>{"PIPELINK_DIR=" + pipesA_,
                                                                  "PIPELINK_PEER_DIR=" + pipesB_});
    ASSERT_GT(a->pid(), 0);
    ASSERT_TRUE(a->WaitForLine(Line(5, "Warden", "Warden starting finished.\n")));
    const pid_t devmgrA = a->pm().StartedPid("devmgr");
    const std::string localDevmgr = pipesA_ + "devmgr__" + std::to_string(devmgrA) + "__10000";
    ASSERT_TRUE(std::filesystem::exists(localDevmgr));
    // The level at rest, and a return to it is waited for.
    const FootprintAtRest rest = FootprintAtRestOf(a->pid());
    const Footprint before = rest.figures;
    const std::string &fdsBefore = rest.fds;

    const std::string gid = std::to_string(getgid());
    auto rec = [&gid](const std::string &name, uint32_t pid, int state) {
        return name + "#x_t#" + std::to_string(pid) + "#" + gid + "#" + std::to_string(state) + "#";
    };
    auto pipe = [](const std::string &name, uint32_t pid) { return name + "__" + std::to_string(pid) + "__10000"; };
    struct Case {
        std::string what;
        std::vector<std::string> records;  // one message each
        std::set<std::string> whileLinked;  // the peer channels before the link goes
    };
    std::vector<Case> cases = {
        {"start P, end Q: P lives on", {rec("pq", 700001, 0), rec("pq", 700002, 3)}, {pipe("pq", 700001)}},
        {"start P, end P", {rec("pp", 700011, 0), rec("pp", 700011, 4)}, {}},
        {"start P, link lost", {rec("pl", 700021, 0)}, {pipe("pl", 700021)}},
        {"start P, start P2", {rec("p2", 700031, 0), rec("p2", 700032, 0)}, {pipe("p2", 700032)}},
        {"start P, start P2, end Q",
         {rec("pe", 700041, 0), rec("pe", 700042, 0), rec("pe", 700043, 3)},
         {pipe("pe", 700042)}},
        {"start P, start P2, end P: P2 lives on",
         {rec("pf", 700081, 0), rec("pf", 700082, 0), rec("pf", 700081, 3)},
         {pipe("pf", 700082)}},
        {"start P, start P2, end P2", {rec("pg", 700091, 0), rec("pg", 700092, 0), rec("pg", 700092, 3)}, {}},
        {"start P, restart P2, end Q",
         {rec("pr", 700051, 0), rec("pr", 700052, 1), rec("pr", 700053, 4)},
         {pipe("pr", 700052)}},
        {"end and restart of a name never started", {rec("nv", 700061, 3), rec("nr", 700062, 1)}, {}},
        {"a local process's name", {rec("devmgr", 700071, 0), rec("devmgr", 700072, 3)}, {}},
    };
    // 200 processes, each followed by the end of another pid of its name:
    // they live on until the link goes, and then nothing of them stays.
    Case many{"200 starts, each followed by the end of another pid", {}, {}};
    for (uint32_t k = 0; k < 200; ++k) {
        many.records.push_back(rec("lk" + std::to_string(k), 710000 + k, 0));
        many.records.push_back(rec("lk" + std::to_string(k), 720000 + k, 3));
        many.whileLinked.insert(pipe("lk" + std::to_string(k), 710000 + k));
    }
    cases.push_back(many);

    const PeerEnv env{{"PIPELINK_DIR", pipesB_}, {"PIPELINK_PEER_DIR", pipesB_}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            PythonPeer peer(env);
            ASSERT_EQ(peer.Command("listen sea_warden 2"), "ok");
            ASSERT_EQ(peer.Command("accept 10000"), "ok");
            // Handshake, warden's record and A's state, until A is quiet.
            for (int i = 0; i < 50 && peer.Command("answer 500").rfind("request ", 0) == 0; i++) {
            }
            for (const std::string &record : c.records) {
                ASSERT_NE(peer.Command("callpiece 4 1#" + record).find(" size=1 hex=31"), std::string::npos) << record;
            }
            // Every message is applied before the next is answered: one more
            // round trip and the last is through.
            ASSERT_NE(peer.Command("callpiece 8 1#heartBeat##0#0#5#").find(" size=1 hex=31"), std::string::npos);
            EXPECT_TRUE(testsupport::WaitFor([&] { return ChannelPipesIn(pipesB_) == c.whileLinked; },
                                             std::chrono::milliseconds(5000)));
            EXPECT_EQ(ChannelPipesIn(pipesB_), c.whileLinked);
        }
        // The peer is gone. The look that ends the wait is the one judged: a
        // second look could catch a retry's passing socket.
        Footprint after{};
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                after = FootprintOf(a->pid());
                return ChannelPipesIn(pipesB_).empty() && after.fds <= before.fds && after.threads <= before.threads;
            },
            std::chrono::milliseconds(10000)));
        EXPECT_TRUE(ChannelPipesIn(pipesB_).empty());
        EXPECT_LE(after.fds, before.fds) << "before:\n" << fdsBefore << "now:\n" << DescribeFds(a->pid());
        EXPECT_LE(after.threads, before.threads);
    }
    // The local manager of the same name kept its channel all along.
    EXPECT_TRUE(std::filesystem::exists(localDevmgr));
    EXPECT_EQ(a->pm().StartedPid("devmgr"), devmgrA);
}

// With the security extension on, each side takes the other's record: it
// comes from the warden that the other side named after its handshake.
TEST_F(WardenTwoDomains, EachSideAppliesTheOthersContextRecord) {
    // SELinux as the shim plays it, so the context of the sender is looked up.
    const char *asan = getenv("ASAN_OPTIONS");
    std::vector<std::string> env{"WARDEN_XPC_ENABLE=1", "LD_PRELOAD=" FAKE_SELINUX_LIB, "FAKE_SELINUX_ENABLED=1",
                                 std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                     ":verify_asan_link_order=0"};
    auto a = StartA(dirA_, env);
    ASSERT_GT(a->pid(), 0);
    env.push_back("FAKE_SELINUX_PIDCON=" + std::to_string(a->pid()) + "=a_warden_t");
    TempDir dirB;
    auto b = StartB(dirB, env);
    ASSERT_GT(b->pid(), 0);
    auto applied = [](const WardenRun &run, pid_t from, const std::string &context) {
        return testsupport::WaitFor(
            [&] {
                return !testsupport::ReadLinesStartingWith(
                            run.journal(), "wardenclient XpcSetXpcContext context=" + context +
                                               " info=xpc-" + std::to_string(from) + " pid=" + std::to_string(from))
                            .empty();
            },
            std::chrono::milliseconds(20000));
    };
    auto askedFor = [](const WardenRun &run, pid_t from) {
        return testsupport::WaitFor(
            [&] {
                return !testsupport::ReadLinesStartingWith(run.journal(),
                                                           "fakeselinux getpidcon pid=" + std::to_string(from))
                            .empty();
            },
            std::chrono::milliseconds(20000));
    };
    EXPECT_TRUE(applied(*b, a->pid(), "a_warden_t"));
    // A's shim knows no context for B's pid: the lookup shows the record was taken.
    EXPECT_TRUE(askedFor(*a, b->pid()));
    for (const WardenRun *run : {a.get(), b.get()}) {
        auto lines = LogSummary(run->log());
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string &l) { return l.find("is not from the remote warden") != l.npos; }),
                  0);
    }
}

}  // namespace
