/*
 * Keeps track of XpcEnhance objects and delivers a change event to the callback each one has
 * registered. Constructors and destructors add and remove the object in one process-wide set, and
 * XpcEnhanceFireChange walks that set under its mutex. Each object's own mutex guards its
 * callback, its id counter and its count of running calls. Locks are taken table first, then
 * object. The environment switch is read again on each query and does not gate the change event.
 */
#include "xpc_enhance.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "nodestructor/no_destructor.h"
#include "stubkit/stubkit.h"

namespace VuIam {
namespace {

bool XpcSwitchedOn() {
    const char *value = getenv("WARDEN_XPC_ENABLE");
    return value != nullptr && strcmp(value, "1") == 0;
}

// Every live extension, for the change event. Never destroyed: instances
// may be released by exit handlers after static destruction began.
struct InstanceTable {
    std::mutex mu;
    std::set<XpcEnhance *> all;
};

InstanceTable &Instances() {
    static NoDestructor<InstanceTable> table;
    return *table;
}

}  // namespace

XpcEnhance::XpcEnhance() : nextId_(1) {
    InstanceTable &table = Instances();
    std::lock_guard<std::mutex> guard(table.mu);
    table.all.insert(this);
}

XpcEnhance::~XpcEnhance() {
    InstanceTable &table = Instances();
    std::lock_guard<std::mutex> guard(table.mu);
    table.all.erase(this);
}

void XpcEnhanceFireChange() {
    stub_journal("wardenclient", "XpcFireChange", "event=change");
    // Held while firing, so no instance is destroyed under a running call.
    InstanceTable &table = Instances();
    std::lock_guard<std::mutex> guard(table.mu);
    // The table mutex stays locked while the callbacks run, so a callback must not create or
    // destroy an XpcEnhance: both need that mutex.
    for (XpcEnhance *instance : table.all) {
        instance->FireChange();
    }
}

void XpcEnhance::FireChange() {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!changeCallback_) {
            return;
        }
        // The copy runs after the lock is released, so the callback may use methods that take
        // mutex_, such as GetXpcId. The count tells UnregisterChangeCallback that a call is in
        // progress.
        callback = changeCallback_;
        ++runningCalls_;
    }
    callback();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        --runningCalls_;
    }
    callsDone_.notify_all();
}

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
    std::unique_lock<std::mutex> guard(mutex_);
    changeCallback_ = nullptr;
    // With the callback cleared, later events find nothing to run, and this waits out the calls
    // already copied. Called from inside the callback, it would wait for itself.
    callsDone_.wait(guard, [this] { return runningCalls_ == 0; });
}

bool XpcEnhance::IsEnabled() {
    return XpcSwitchedOn();
}

void XpcEnhance::MakeXpcInfo(const std::string &key, const uint32_t &pid, XpcInfo &out) {
    out.info = key;
    out.pid = pid;
}

}  // namespace VuIam
