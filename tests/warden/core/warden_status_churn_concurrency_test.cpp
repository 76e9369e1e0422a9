// Recipients slower than the changes: with warden, its process manager and
// every application as processes of their own, a few resource managers
// register and withdraw a path each, back to back, while one application per
// path answers each status 3 ms after reading it. Each application hears its
// path's changes in order with undone flaps folded: the first change
// ("ready") first, never the same status twice in a row, and the path's real
// state ("ready", it ends registered) last; no status is dropped for room.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "warden_run.h"
#include "warden_test_support.h"

using namespace wardentest;

namespace {

const std::string kDomainApps = std::string(SOURCE_ROOT) + "/tests/warden/core/domain_apps.py";
constexpr int kManagers = 3;
constexpr int kChurnSeconds = 5;

std::string Path(int i) {
    return "dp:/res/c" + std::to_string(i);
}

class WardenStatusChurnConcurrency : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_ / "root";
        std::string gid = std::to_string(getgid());
        std::string apps;
        std::string contexts;
        std::string relying;
        for (int i = 0; i < kManagers; ++i) {
            std::string n = std::to_string(i);
            apps += "mgr" + n + ":\n  bin_path: /bin/true\n  is_auto_boot: true\n  gid: " + gid + "\n";
            apps += "app" + n + ":\n  bin_path: /bin/true\n  is_auto_boot: true\n  gid: " + gid + "\n";
            contexts += Path(i) + " -q p_t -agent -single_service mgr" + n + "\n";
            relying += (i ? ", app" : "app") + n;
        }
        WriteFile(root_ + "/etc/apps.yaml", apps);
        WriteFile(root_ + "/etc/entry.yaml", "startup_path_list: [" + root_ + "/etc/apps.yaml]\n");
        WriteFile(root_ + "/etc/kvt/base-plat/resconfig/resource_config.fc", contexts);
        WriteFile(root_ + "/etc/kvt/base-plat/resconfig/dependency.yaml", "RESMGR: [" + relying + "]\n");
    }

    std::vector<PmApp> Apps() const {
        std::vector<PmApp> apps;
        for (int i = 0; i < kManagers; ++i) {
            std::string n = std::to_string(i);
            // The managers start a little later, so that every application
            // is listed before its path first becomes ready.
            apps.push_back({"mgr" + n,
                            {"/bin/sh", "-c",
                             "sleep 2; exec /usr/bin/python3 " + kDomainApps + " churn mgr" + n + " " + Path(i) + " " +
                                 std::to_string(kChurnSeconds) + " 1 " + kTestResMgr},
                            false, false, {}, 2000});
            apps.push_back({"app" + n, {"/usr/bin/python3", kDomainApps, "subscribe", "app" + n, Path(i), "slow"},
                            false, false, {}, 2000});
        }
        return apps;
    }

    // The statuses app heard, in order.
    static std::vector<std::string> Heard(WardenRun &run, int app) {
        const std::string prefix = "status app" + std::to_string(app) + " " + Path(app) + "=";
        std::vector<std::string> heard;
        for (const auto &line : run.pm().Events()) {
            if (line.rfind(prefix, 0) == 0) heard.push_back(line.substr(prefix.size()));
        }
        return heard;
    }

    TempDir dir_;
    std::string root_;
};

TEST_F(WardenStatusChurnConcurrency, SlowRecipientsHearTheChangesFoldedAndTheRealStateLast) {
    WardenRun run(dir_, root_, {root_ + "/etc/entry.yaml"}, Apps());
    ASSERT_GT(run.pid(), 0);
    ASSERT_TRUE(run.pm().WaitCount("^churned mgr[0-9]+ path=.* result=", kManagers, (kChurnSeconds + 30) * 1000));
    // Settled: nothing more heard for a second.
    size_t count = 0;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            size_t now = run.pm().Count("^status ");
            bool still = now == count;
            count = now;
            return still;
        },
        std::chrono::milliseconds(30000), std::chrono::milliseconds(1000)));

    for (int i = 0; i < kManagers; ++i) {
        std::vector<std::string> heard = Heard(run, i);
        ASSERT_FALSE(heard.empty()) << i;
        EXPECT_EQ(heard.front(), "0") << i;
        EXPECT_EQ(heard.back(), "0") << i;
        for (size_t k = 1; k < heard.size(); ++k) {
            ASSERT_NE(heard[k - 1], heard[k]) << "app" << i << " heard the same status twice at " << k;
        }
    }
    EXPECT_EQ(ReadFile(run.log()).find("ret=-105"), std::string::npos);
}

}  // namespace
