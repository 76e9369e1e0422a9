// The manager object of warden: starts the service thread that runs the
// start-up stages Extract, Init and Run, and shuts the process down in order
// when SIGINT or SIGTERM arrives.
#ifndef WARDEN_CORE_WARDEN_H
#define WARDEN_CORE_WARDEN_H

#include <semaphore.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "warden/base/ParaStruct.h"
#include "warden/core/startup_steps.h"

namespace VuIam {

inline constexpr size_t kMaxAppNum = 255;
inline constexpr const char *kStartupEntryEnv = "STARTUP_ENTRY_PATH";
inline constexpr const char *kIsRestartEnv = "IS_RESTART";

// Base-service states reported to the process manager during Run.
enum BaseServiceState : uint32_t {
    BASE_SERVICE_INIT = 0,
    BASE_SERVICE_RESTARTED = 1,
    BASE_SERVICE_ALL_RUNNING = 2,
};

extern sem_t shutdownSem;
extern volatile sig_atomic_t exitSignal;

// Stores the signal and wakes the main thread; async-signal-safe only.
void SignalHandler(int sig);
// Creates shutdownSem; done before the handler is installed so no signal is lost.
int InitShutdownSem();

class Warden {
  public:
    // Starts the service thread at once; steps must all be set.
    Warden(const std::string &path, StartupSteps steps);
    ~Warden();
    Warden(const Warden &) = delete;
    Warden &operator=(const Warden &) = delete;

    void WaitForExit();

    int ExtractStartupYaml();
    int Init();
    int Run();

    int GetStartupEntryPath();
    void ReadYaml(const std::string &path);
    int InitEnv();
    int AutoStartAllApps();
    void ReportStartAllAppResult(uint32_t state);
    static bool IsRestart();
    void HandleExitSignal();
    void JoinIamService();

  private:
    void StartIamService();
    void ServiceThread();
    void CleanStalePipeFiles();

    std::string yamlPath_;
    const StartupSteps steps_;
    // When this manager was made (the file-time clock): pipe files from then
    // on belong to this run and are never stale.
    timespec createdAt_{};
    std::vector<ParaStruct> paraStructs_;
    std::thread serviceThread_;
};

}  // namespace VuIam

#endif
