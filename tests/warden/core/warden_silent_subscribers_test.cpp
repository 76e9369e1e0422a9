// Applications that subscribe and never answer cost only themselves: with
// warden, its process manager and every application as processes of their
// own, a resource manager's exit and restart reach an honest subscriber as
// quickly as without them, and the process manager's pipe is not held up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "warden_run.h"
#include "warden_test_support.h"

using namespace wardentest;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kDomainApps = std::string(SOURCE_ROOT) + "/tests/warden/core/domain_apps.py";
constexpr int kResources = 20;
constexpr int kSilent = 10;

std::string Path(int i) {
    return "dp:/res/p" + std::to_string(100 + i);  // three digits: key order is number order
}

std::string Joined(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + Path(i);
    return out;
}

class WardenSilentSubscribers : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_ / "root";
        std::string gid = std::to_string(getgid());
        std::string apps = "mgr:\n  bin_path: /bin/true\n  restart: on-forever\n  is_auto_boot: true\n  gid: " + gid +
                           "\n";
        std::string relying = "honest";
        for (const std::string &name : Subscribers()) {
            apps += name + ":\n  bin_path: /bin/true\n  is_auto_boot: true\n  gid: " + gid + "\n";
            if (name != "honest") relying += ", " + name;
        }
        WriteFile(root_ + "/etc/apps.yaml", apps);
        WriteFile(root_ + "/etc/entry.yaml", "startup_path_list: [" + root_ + "/etc/apps.yaml]\n");
        std::string contexts;
        for (int i = 0; i < kResources; ++i) contexts += Path(i) + " -q p_t -agent -single_service mgr\n";
        WriteFile(root_ + "/etc/kvt/base-plat/resconfig/resource_config.fc", contexts);
        WriteFile(root_ + "/etc/kvt/base-plat/resconfig/dependency.yaml", "RESMGR: [" + relying + "]\n");
    }

    static std::vector<std::string> Subscribers() {
        std::vector<std::string> names = {"honest"};
        for (int i = 0; i < kSilent; ++i) names.push_back("silent" + std::to_string(i));
        return names;
    }

    std::vector<PmApp> Apps() const {
        std::vector<PmApp> apps;
        // The manager starts a little later than its subscribers, so that
        // they are listed before its resources become ready (a subscription
        // to a ready resource is told at once, and a silent one waits a
        // time-out for each).
        const std::string registering = "/usr/bin/python3 " + kDomainApps + " register mgr " + Joined(kResources) +
                                        " 1 " + kTestResMgr;
        apps.push_back({"mgr",
                        {"/bin/sh", "-c",
                         "[ -e " + root_ + "/started ] || sleep 2; touch " + root_ + "/started; exec " + registering},
                        false, false, {}, 2000});
        // The honest one follows the manager's last resource, the one withdrawn last.
        apps.push_back({"honest", {"/usr/bin/python3", kDomainApps, "subscribe", "honest", Path(kResources - 1)},
                        false, false, {}, 2000});
        for (int i = 0; i < kSilent; ++i) {
            std::string name = "silent" + std::to_string(i);
            apps.push_back({name, {"/usr/bin/python3", kDomainApps, "subscribe", name, Joined(kResources), "silent"},
                            false, false, {}, 2000});
        }
        return apps;
    }

    static int64_t MsSince(Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }

    TempDir dir_;
    std::string root_;
};

TEST_F(WardenSilentSubscribers, DoNotDelayTheHonestOneOrTheProcessManager) {
    WardenRun run(dir_, root_, {root_ + "/etc/entry.yaml"}, Apps());
    ASSERT_GT(run.pid(), 0);
    const std::string honestFail = "^status honest " + Path(kResources - 1) + "=1$";
    const std::string honestReady = "^status honest " + Path(kResources - 1) + "=0$";
    ASSERT_TRUE(run.pm().WaitCount("^registered mgr path=.* result=", kResources, 30000));
    ASSERT_TRUE(run.pm().WaitCount(honestReady, 1, 30000));
    // Every silent application is listed for every resource.
    for (int i = 0; i < kSilent; ++i) {
        ASSERT_TRUE(run.WaitForLine(Logged(5, 0, "ResourceCenter",
                                           "App silent" + std::to_string(i) + " register " + Path(kResources - 1) +
                                               " status change success."),
                                    30000))
            << i;
    }
    pid_t first = run.pm().StartedPid("mgr");
    ASSERT_GT(first, 0);

    // The manager dies: each silent application now has twenty failures to
    // hear, and never answers one.
    Clock::time_point killed = Clock::now();
    ASSERT_EQ(run.pm().Command("kill mgr KILL"), "ok pid=" + std::to_string(first));
    // The process manager's pipe goes on at once: the exit report is handled
    // and the restart asked for, and the new process's report is handled.
    long exited = run.pm().WaitFor("^exited mgr pid=", 10000);
    ASSERT_GE(exited, 0);
    ASSERT_GE(run.pm().WaitFor("^started mgr pid=", 10000, exited), 0);
    pid_t second = run.pm().StartedPid("mgr", exited);
    const std::string startHandled = "Warden receive process info=mgr, pid=" + std::to_string(second) + ",";
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            for (const auto &line : LogSummary(run.log())) {
                if (line.find(startHandled) != std::string::npos) return true;
            }
            return false;
        },
        std::chrono::milliseconds(10000)));
    int64_t reportHandled = MsSince(killed);
    ASSERT_TRUE(run.pm().WaitCount(honestFail, 1, 30000));
    int64_t failHeard = MsSince(killed);

    // The new process registers everything again; the honest one hears
    // "ready" about as soon as its resource is back.
    ASSERT_TRUE(run.pm().WaitCount("^registered mgr path=" + Path(kResources - 1) + " result=", 2, 30000));
    Clock::time_point registered = Clock::now();
    ASSERT_TRUE(run.pm().WaitCount(honestReady, 2, 30000));
    int64_t readyHeard = MsSince(registered);

    // Bounds with room for a loaded machine; one silent application per
    // status in turn would cost twenty seconds and more.
    EXPECT_LT(reportHandled, 5000);
    EXPECT_LT(failHeard, 3000);
    EXPECT_LT(readyHeard, 3000);
    EXPECT_EQ(run.pm().Count("^status honest "), 3u);
}

}  // namespace
