// Test-only seams of the base-service channels: a hang-up races with the
// table replacing the channel only rarely, so tests hold it where it counts.
#ifndef WARDEN_CHANNELS_BASE_SERVICE_COMM_TEST_HOOKS_H
#define WARDEN_CHANNELS_BASE_SERVICE_COMM_TEST_HOOKS_H

#include <functional>

namespace VuIam {

struct BaseServiceHangUpHooks {
    // On the hang-up's thread, after it closed fd and before it removes the listing.
    std::function<void(int fd)> afterClose;
    // On the hang-up's thread, once it is handled.
    std::function<void(int fd)> afterRemoval;
};

// Empty hooks (the default) do nothing.
void SetBaseServiceHangUpHooksForTest(BaseServiceHangUpHooks hooks);

}  // namespace VuIam

#endif
