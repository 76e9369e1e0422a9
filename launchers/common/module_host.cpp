/*
 * Loads a worker library, registers its start and stop functions with the event client and takes
 * everything back on failure or shutdown. The two flags record which handlers are registered, and
 * each unload goes through WithdrawHandlers first. Register comes before StopAtShutdown, which
 * only warns when no library is loaded.
 */
#include "launcher/module_host.h"

#include <dlfcn.h>

#include <cstring>

#include "fmdnotify.h"
#include "launcher/log.h"
#include "launcher/records.h"
#include "nodestructor/no_destructor.h"

namespace launcher {
namespace {

FmdEventCallBack LookUp(void *handle, const char *symbol) {
    return reinterpret_cast<FmdEventCallBack>(dlsym(handle, symbol));
}

int32_t RegisterHandler(uint32_t eventId, FmdEventCallBack callback) {
    // A local record is enough, because the event client copies it.
    EventCallbackReg reg{eventId, callback};
    return RegEventMsgCallBackFunc(&reg);
}

}  // namespace

void ModuleHost::Register() {
    const char *step = spec_.registerStep;
    handle_ = dlopen(spec_.library, RTLD_LAZY);
    if (handle_ == nullptr) {
        // The text from the spec is itself the format and takes the library name.
        LAUNCHER_LOG_AT(kWarn, step, spec_.notLoaded, spec_.library);
        return;
    }
    FmdEventCallBack start = LookUp(handle_, spec_.startSymbol);
    if (start == nullptr) {
        LAUNCHER_LOG_AT(kError, step, "%s", spec_.noStartSymbol);
        Unload();
        return;
    }
    if (RegisterHandler(spec_.startEvent, start) != 0) {
        LAUNCHER_LOG_AT(kError, step, "%s", spec_.startRegFailed);
        Unload();
        return;
    }
    // Set only after success, so that WithdrawHandlers undoes exactly what was registered. From
    // here on a start event may already call into the library.
    startRegistered_ = true;
    FmdEventCallBack stop = LookUp(handle_, spec_.stopSymbol);
    if (stop == nullptr) {
        WithdrawHandlers();
        LAUNCHER_LOG_AT(kError, step, "%s", spec_.noStopSymbol);
        Unload();
        return;
    }
    if (RegisterHandler(spec_.stopEvent, stop) != 0) {
        WithdrawHandlers();
        LAUNCHER_LOG_AT(kError, step, "%s", spec_.stopRegFailed);
        Unload();
        return;
    }
    stopRegistered_ = true;
    LAUNCHER_LOG_AT(kEvent, step, "%s", spec_.registered);
}

void ModuleHost::StopAtShutdown(uint32_t deviceId, int32_t hostPid, uint32_t vfId) {
    const char *step = spec_.stopStep;
    if (handle_ == nullptr) {
        LAUNCHER_LOG_AT(kWarn, step, spec_.nothingLoaded, spec_.library);
        return;
    }
    // No start may race the stop, and none may run into the unload below.
    WithdrawHandlers();
    // The reserved bytes reach the module as zeros.
    ModuleStopParam param;
    std::memset(&param, 0, sizeof(param));
    param.deviceId = deviceId;
    param.hostPid = hostPid;
    param.vfId = vfId;
    // Looked up again because Register does not keep the pointer. A missing symbol or a failed
    // stop is logged, and the library is unloaded all the same.
    FmdEventCallBack stop = LookUp(handle_, spec_.stopSymbol);
    if (stop == nullptr) {
        LAUNCHER_LOG_AT(kError, step, "%s", spec_.noStopSymbol);
    } else if (stop(&param) != 0) {
        LAUNCHER_LOG_AT(kError, step, "%s", spec_.stopFailed);
    }
    Unload();
}

void ModuleHost::Close() {
    if (handle_ != nullptr) {
        Unload();
    }
}

// Clearing each flag makes a second call harmless, as when StopAtShutdown withdraws first and
// Unload does so again.
void ModuleHost::WithdrawHandlers() {
    if (startRegistered_) {
        UnRegEventMsgCallBackFunc(spec_.startEvent);
        startRegistered_ = false;
    }
    if (stopRegistered_) {
        UnRegEventMsgCallBackFunc(spec_.stopEvent);
        stopRegistered_ = false;
    }
}

void ModuleHost::Unload() {
    WithdrawHandlers();
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

// Only the first call's spec is used. The host keeps a reference to it, so the spec must live as
// long as the process.
ModuleHost &ProcessModuleHost(const HostedModuleSpec &spec) {
    static NoDestructor<ModuleHost> host(spec);
    return *host;
}

}  // namespace launcher
