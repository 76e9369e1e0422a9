#include "xpc_enhance.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "stubkit/stubkit.h"

namespace VuIam {
namespace {

bool XpcSwitchedOn() {
    const char *value = getenv("WARDEN_XPC_ENABLE");
    return value != nullptr && strcmp(value, "1") == 0;
}

}  // namespace

XpcEnhance::XpcEnhance() : nextId_(1) {}

XpcEnhance::~XpcEnhance() = default;

int XpcEnhance::GetXpcId() {
    if (!XpcSwitchedOn()) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    return nextId_++;
}

XpcInfo XpcEnhance::GetXpcInfo() {
    if (!XpcSwitchedOn()) {
        return XpcInfo{"", 0};
    }
    return XpcInfo{"xpc-" + std::to_string(getpid()), static_cast<uint32_t>(getpid())};
}

bool XpcEnhance::SetXpcContext(const std::string &context, const XpcInfo &info) {
    if (!XpcSwitchedOn()) {
        return false;
    }
    char escaped[1024];
    stub_journal("wardenclient", "XpcSetXpcContext", "context=%s info=%s pid=%u", context.c_str(),
                 stub_escape(escaped, sizeof(escaped), info.info.c_str()), info.pid);
    return true;
}

void XpcEnhance::Reserved() {}

void XpcEnhance::RegisterChangeCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> guard(mutex_);
    changeCallback_ = std::move(callback);
}

void XpcEnhance::UnregisterChangeCallback() {
    std::lock_guard<std::mutex> guard(mutex_);
    changeCallback_ = nullptr;
}

bool XpcEnhance::IsEnabled() {
    return XpcSwitchedOn();
}

void XpcEnhance::MakeXpcInfo(const std::string &key, const uint32_t &pid, XpcInfo &out) {
    out.info = key;
    out.pid = pid;
}

}  // namespace VuIam
