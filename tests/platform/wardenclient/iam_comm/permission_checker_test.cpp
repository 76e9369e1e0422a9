// Runs with the fake libselinux preloaded (see tests/platform/fakeselinux).
#include "permission_checker.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "iam_pfstat.h"
#include "xpc_enhance.h"

using namespace VuIam;

namespace {

// Each entry of the setting names source, target, class and the allowed bits in hex. For file_t
// the 5 is 1 + 4, open and write; for all_t the f is all four. unknown_t has no entry.
TEST(PermissionChecker, GrantsWhatThePolicyAllowsAndNothingOnFailure) {
    // Class "file" is 1 in the shim; its permission bits open, read, write, ioctl are 1, 2, 4, 8.
    setenv("FAKE_SELINUX_ACCESS", "app_t|file_t|1|5;app_t|all_t|1|f;app_t|none_t|1|0", 1);
    struct Case {
        const char *target;
        uint32_t granted;
    } cases[] = {
        {"file_t", PermissionChecker::opOpen | PermissionChecker::opWrite},
        {"all_t", PermissionChecker::opOpen | PermissionChecker::opRead | PermissionChecker::opWrite |
                      PermissionChecker::opIoctl},
        {"none_t", 0},
        {"unknown_t", 0},  // no decision: fails closed
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PermissionChecker::CheckAccess("app_t", c.target), c.granted) << c.target;
    }
    unsetenv("FAKE_SELINUX_ACCESS");
}

// The switch is read from the environment at each call: the same object refuses ids and contexts
// at first and grants them after setenv. MakeXpcInfo only fills in the structure and works while
// switched off.
TEST(XpcEnhance, DisabledUnlessSwitchedOn) {
    XpcEnhance xpc;
    unsetenv("WARDEN_XPC_ENABLE");
    EXPECT_FALSE(xpc.IsEnabled());
    EXPECT_EQ(xpc.GetXpcId(), -EINVAL);
    EXPECT_FALSE(xpc.SetXpcContext("ctx", XpcInfo{"k", 1}));
    XpcInfo info{"", 0};
    xpc.MakeXpcInfo("7_app_logmgr_", 12, info);
    EXPECT_EQ(info.info, "7_app_logmgr_");
    EXPECT_EQ(info.pid, 12u);
    setenv("WARDEN_XPC_ENABLE", "1", 1);
    EXPECT_TRUE(xpc.IsEnabled());
    int first = xpc.GetXpcId();
    EXPECT_GT(first, 0);
    // Ids are handed out in sequence, so nothing else may draw one between these two calls.
    EXPECT_EQ(xpc.GetXpcId(), first + 1);
    EXPECT_TRUE(xpc.SetXpcContext("ctx", info));
    unsetenv("WARDEN_XPC_ENABLE");
}

// The counters belong to a process-wide instance, so the count of 1 holds only while no other test
// in this program updates item 0.
TEST(IamPfstat, LatencyItems) {
    uint64_t stamp = IamPfstat::PfstatGetTimeStamp();
    EXPECT_GT(stamp, 0u);
    IamPfstat::instance().PfstatUpdateLatencyItem(0, stamp);
    IamPfstat::instance().PfstatUpdateLatencyItem(1, stamp + 1000000000ull);  // from the future: 0
    IamPfstat::instance().PfstatUpdateLatencyItem(2, stamp);                  // unknown: ignored
    EXPECT_EQ(IamPfstat::instance().Latency(0).count, 1u);
    EXPECT_EQ(IamPfstat::instance().Latency(1).maxUs, 0u);
    EXPECT_EQ(IamPfstat::instance().Latency(2).count, 0u);
}

}  // namespace
