/*
 * Hands out the process-wide XpcEnhance through its base interface, and defines a NullXpcEnhance
 * whose calls change nothing and answer with an error, empty data or false.
 */
#include "warden/channels/xpc_access.h"

#include <cerrno>

#include "singleton_protector.h"

namespace VuIam {

int NullXpcEnhance::GetXpcId() {
    return -EINVAL;
}

XpcInfo NullXpcEnhance::GetXpcInfo() {
    return XpcInfo{"", 0};
}

bool NullXpcEnhance::SetXpcContext(const std::string &, const XpcInfo &) {
    return false;
}

void NullXpcEnhance::Reserved() {}

// The callback is dropped, not stored, so it never runs.
void NullXpcEnhance::RegisterChangeCallback(std::function<void()>) {}

void NullXpcEnhance::UnregisterChangeCallback() {}

bool NullXpcEnhance::IsEnabled() {
    return false;
}

// The output argument keeps whatever the caller put there; nothing is cleared.
void NullXpcEnhance::MakeXpcInfo(const std::string &, const uint32_t &, XpcInfo &) {}

std::shared_ptr<BaseXpcEnhance> GetXpcEnhance() {
    SharedInstance<XpcEnhance> &shared =
        ProcessShared<XpcEnhance>::Get([] { return std::make_shared<XpcEnhance>(); });
    return TakeOrTwin<BaseXpcEnhance, NullXpcEnhance>(shared.tmpRef);
}

}  // namespace VuIam
