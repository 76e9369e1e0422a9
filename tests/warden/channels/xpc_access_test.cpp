/*
 * Checks the two forms of the shared extension: a twin that refuses or ignores each call, and a
 * live instance that new callers lose to the twin once it is released.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>

#include "singleton_protector.h"
#include "warden/channels/xpc_access.h"

using namespace VuIam;

namespace {

TEST(XpcAccess, TwinSwitchesTheFeatureOff) {
    NullXpcEnhance twin;
    XpcInfo info{"kept", 7};
    // The record starts with values of its own, so that any write by the twin would show.
    twin.MakeXpcInfo("1_a_b_", 9, info);
    EXPECT_EQ(info.info, "kept");
    EXPECT_EQ(info.pid, 7u);
    EXPECT_EQ(twin.GetXpcId(), -EINVAL);
    EXPECT_EQ(twin.GetXpcInfo().info, "");
    EXPECT_EQ(twin.GetXpcInfo().pid, 0u);
    EXPECT_FALSE(twin.SetXpcContext("ctx", info));
    EXPECT_FALSE(twin.IsEnabled());
    bool called = false;
    twin.RegisterChangeCallback([&] { called = true; });
    twin.UnregisterChangeCallback();
    twin.Reserved();
    EXPECT_FALSE(called);
}

TEST(XpcAccess, SharedExtensionThenTwinAfterRelease) {
    setenv("WARDEN_XPC_ENABLE", "1", 1);
    std::shared_ptr<BaseXpcEnhance> live = GetXpcEnhance();
    EXPECT_TRUE(live->IsEnabled());
    EXPECT_EQ(GetXpcEnhance(), live) << "one instance for every caller";
    EXPECT_EQ(live->GetXpcId(), 1);
    // Drops the process-wide reference only: live still owns the object, whose ids go on from 1 to
    // 2, while the next GetXpcEnhance call gets the twin.
    ProcessShared<XpcEnhance>::Get([] { return std::make_shared<XpcEnhance>(); }).Release();
    EXPECT_EQ(live->GetXpcId(), 2) << "a caller that holds it finishes on the real one";
    std::shared_ptr<BaseXpcEnhance> late = GetXpcEnhance();
    EXPECT_NE(dynamic_cast<NullXpcEnhance *>(late.get()), nullptr);
    EXPECT_EQ(late->GetXpcId(), -EINVAL);
    unsetenv("WARDEN_XPC_ENABLE");
}

}  // namespace
