// Two warden instances as the two OS domains of one card, each under its own
// process-manager stand-in: they find each other over "sea_warden", tell
// each other their processes and resources, and recover when one goes.
// Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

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
    std::unique_ptr<WardenRun> StartA(const TempDir &dir) {
        std::vector<PmApp> apps = ExampleTreeApps();
        apps[1].cmd = {"/usr/bin/python3", kDomainApps, "subscribe", "netmgr", "sea:/res/y"};
        return std::make_unique<WardenRun>(
            dir, rootA_, std::vector<std::string>{}, apps,
            std::vector<std::string>{"PIPELINK_DIR=" + pipesA_, "PIPELINK_PEER_DIR=" + pipesB_});
    }
    // B's devmgr registers "sea:/res/y" on its channel, then runs as the test resource manager.
    std::unique_ptr<WardenRun> StartB(const TempDir &dir) {
        std::vector<PmApp> apps = ExampleTreeApps();
        apps[0].cmd = {"/usr/bin/python3", kDomainApps, "register", "devmgr", "sea:/res/y", "2", kTestResMgr};
        return std::make_unique<WardenRun>(dir, rootB_, std::vector<std::string>{}, apps,
                                           std::vector<std::string>{"WARDEN_HOST_NAME=2", "WARDEN_SEA_DOMAIN=1",
                                                                    "PIPELINK_DIR=" + pipesB_,
                                                                    "PIPELINK_PEER_DIR=" + pipesA_});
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

        // B's warden is killed: A reports B's processes ended abnormally.
        EXPECT_EQ(b->pm().Command("kill warden KILL"), "ok pid=" + std::to_string(wardenB));
        EXPECT_TRUE(a->WaitForLine(Ended("warden", wardenB)));
        EXPECT_TRUE(a->WaitForLine(Ended("devmgr", devmgrB)));
        EXPECT_TRUE(a->pm().WaitCount("^status netmgr sea:/res/y=1$", 1));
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

}  // namespace
