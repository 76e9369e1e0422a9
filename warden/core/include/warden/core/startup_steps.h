// The operations of other warden modules that the manager calls during
// Init, Run and shutdown. Each is defined in its own file under
// src/steps/, which the module that provides the operation fills in.
#ifndef WARDEN_CORE_STARTUP_STEPS_H
#define WARDEN_CORE_STARTUP_STEPS_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "warden/core/ParaStruct.h"

namespace VuIam::steps {

// Init: the permission manager loads its context file; outcome ignored.
void LoadResourceConfig();
// Init: the application table takes the configurations; 0 or a negative value.
int AppGraphInit(const std::vector<ParaStruct> &configs);
// Init: tells the process manager that the configuration is loaded.
int ReportGetEnvResult();
// Init: opens warden's own channel endpoint; negative on failure.
int CreateResEzcommIamSelf();
// Init: registers the system-state callbacks; outcome ignored.
void SSHandlerInit();
// Run: reports a base-service state to the process manager; 0 on success.
int ReportBaseServiceState(uint32_t state);
// Run: starts the auto-boot applications; negative on failure.
int StartAllApps(std::set<std::string> &appStartDone);
// Run: the number of auto-boot applications.
size_t CountAutoBootApps();
// Shutdown: unregisters every application's sensor node.
void UnregisterAllSensorNodes();
// Shutdown: the client library's shared-memory clean-up.
void ShmExceptionHandler();

}  // namespace VuIam::steps

#endif
