/* Custom AI-CPU operator scheduler worker library (stand-in), as opforge
 * calls it. */
#ifndef OPFORGE_WORKER_H
#define OPFORGE_WORKER_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace aicpu {

// true when the process joined the cgroup of the device.
bool AddToCgroup(uint32_t deviceId, uint32_t vfId);

// Keeps an error message for the worker's own error report.
void RestoreErrorLog(const char *funcName, const char *fileName, int lineNo, uint64_t tid, const char *format,
                     ...) __attribute__((format(printf, 5, 6)));

}  // namespace aicpu

namespace AicpuSchedule {

enum ProfilingMode : int32_t { PROFILING_CLOSE = 0, PROFILING_OPEN = 1 };

class CustomOpExecutor {
  public:
    static CustomOpExecutor &GetInstance();
    int32_t InitOpExecutor(pid_t hostPid, const std::string &custSoPath);

  private:
    CustomOpExecutor() = default;
};

class AicpuEventManager {
  public:
    static AicpuEventManager &GetInstance();
    void InitEventManager(bool isOnline, bool isDevice);
    int32_t SendCtrlCpuMsg(pid_t custAicpuPid, uint32_t eventType, char *msg, uint32_t msgLen);

  private:
    AicpuEventManager() = default;
};

class AicpuScheduleInterface {
  public:
    static AicpuScheduleInterface &GetInstance();
    // 0 when the scheduler runs; otherwise the error code.
    int32_t InitOpdriver(uint32_t deviceId, pid_t hostPid, const std::string &pidSign,
                         ProfilingMode profilingMode, pid_t aicpuPid, uint32_t vfId, bool isOnline);
    int32_t StopOpdriver(uint32_t deviceId);

  private:
    AicpuScheduleInterface() = default;
};

}  // namespace AicpuSchedule

#endif
