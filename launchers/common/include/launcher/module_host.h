// Hosting of another launcher's worker module: the library is loaded by name
// during start-up, its start and stop functions are registered as daemon
// event handlers, and at shutdown it is stopped and unloaded.
#ifndef LAUNCHER_MODULE_HOST_H
#define LAUNCHER_MODULE_HOST_H

#include <cstdint>

namespace launcher {

// Names, events and log texts of one hosting launcher.
struct HostedModuleSpec {
    const char *library;
    const char *startSymbol;
    uint32_t startEvent;
    const char *stopSymbol;
    uint32_t stopEvent;
    const char *registerStep;  // step name of the registration lines
    const char *stopStep;      // step name of the shutdown lines
    const char *notLoaded;     // warning, with the library name
    const char *noStartSymbol;
    const char *startRegFailed;
    const char *noStopSymbol;
    const char *stopRegFailed;
    const char *registered;     // event
    const char *nothingLoaded;  // warning at shutdown, with the library name
    const char *stopFailed;
};

class ModuleHost {
  public:
    explicit ModuleHost(const HostedModuleSpec &spec) : spec_(spec) {}
    ModuleHost(const ModuleHost &) = delete;
    ModuleHost &operator=(const ModuleHost &) = delete;

    // Loads the module and registers its handlers; a failure is logged and
    // leaves nothing loaded, it never stops the launcher.
    void Register();
    // After the wait for shutdown: withdraws the handlers, stops the module
    // with {deviceId, hostPid, vfId} and unloads it.
    void StopAtShutdown(uint32_t deviceId, int32_t hostPid, uint32_t vfId);
    // Withdraws the handlers and unloads the module, if one is loaded.
    void Close();
    bool Loaded() const { return handle_ != nullptr; }

  private:
    // Handlers are withdrawn before every unload, so that the event client
    // never calls into an unmapped library.
    void WithdrawHandlers();
    void Unload();

    const HostedModuleSpec &spec_;
    void *handle_ = nullptr;  // written by the main thread only
    bool startRegistered_ = false;
    bool stopRegistered_ = false;
};

// The process's one hosted module, created on first use and never destroyed:
// threads of the event client may still run at exit.
ModuleHost &ProcessModuleHost(const HostedModuleSpec &spec);

}  // namespace launcher

#endif
