/* AI-CPU operator scheduler worker library (stand-in), as opdriver calls it. */
#ifndef OPDRIVER_WORKER_H
#define OPDRIVER_WORKER_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace AicpuSchedule {

enum ProfilingMode : int32_t { PROFILING_CLOSE = 0, PROFILING_OPEN = 1 };

// true when the process joined the cgroup of the device.
bool AddToCgroup(uint32_t deviceId, uint32_t vfId);

class AicpuProfiler {
  public:
    static void ProfilerAgentInit();
};

class AicpuEventManager {
  public:
    static AicpuEventManager &GetInstance();
    void InitEventMgr(bool isOnline, bool isDevice, uint32_t schedMode);

  private:
    AicpuEventManager() = default;
};

class AicpuScheduleInterface {
  public:
    static AicpuScheduleInterface &GetInstance();
    // 0 when the scheduler runs; otherwise the error code.
    int32_t InitOpdriver(const std::vector<uint32_t> &deviceIds, pid_t hostPid, const std::string &pidSign,
                         ProfilingMode profilingMode, uint32_t vfId, bool isOnline,
                         const std::string &hostProcName);
    int32_t StopOpdriver(const std::vector<uint32_t> &deviceIds, pid_t hostPid);

  private:
    AicpuScheduleInterface() = default;
};

}  // namespace AicpuSchedule

#endif
