// What the manager calls of other modules during Init, Run and shutdown.
// The manager never names those modules: the composition root
// (core/app/main.cpp) fills every member before the manager starts, and a
// module that takes over a step replaces its member there.
#ifndef WARDEN_CORE_STARTUP_STEPS_H
#define WARDEN_CORE_STARTUP_STEPS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "warden/base/ParaStruct.h"

namespace VuIam {

struct StartupSteps {
    // Init: the permission manager loads its context file; outcome ignored.
    std::function<void()> loadResourceConfig;
    // Init: the application table takes the configurations; 0 or a negative value.
    std::function<int(const std::vector<ParaStruct> &configs)> appGraphInit;
    // Init: tells the process manager that the configuration is loaded.
    std::function<int()> reportGetEnvResult;
    // Init: opens warden's own channel endpoint; negative on failure.
    std::function<int()> createResEzcommIamSelf;
    // Init: registers the system-state callbacks; outcome ignored.
    std::function<void()> ssHandlerInit;
    // Run: reports a base-service state to the process manager; 0 on success.
    std::function<int(uint32_t state)> reportBaseServiceState;
    // Run: starts the auto-boot applications; negative on failure.
    std::function<int(std::set<std::string> &appStartDone)> startAllApps;
    // Run: the number of auto-boot applications.
    std::function<size_t()> countAutoBootApps;
    // Shutdown: unregisters every application's sensor node.
    std::function<void()> unregisterAllSensorNodes;
    // Shutdown: the client library's shared-memory clean-up.
    std::function<void()> shmExceptionHandler;
};

}  // namespace VuIam

#endif
