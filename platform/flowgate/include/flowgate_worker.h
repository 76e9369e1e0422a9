/* Queue-schedule worker library (stand-in), as flowgate calls it. */
#ifndef FLOWGATE_WORKER_H
#define FLOWGATE_WORKER_H

#include <cstdint>

namespace bqs {

// The 80-byte start record; its layout is fixed, the caller defines it.
struct InitQsParams;

class BindCpuUtils {
  public:
    // true when the process joined the cgroup of the device.
    static bool AddToCgroup(uint32_t deviceId, uint32_t vfId);
};

class QueueScheduleInterface {
  public:
    static QueueScheduleInterface &GetInstance();
    // 0 when the queue scheduler runs; otherwise the error code.
    int32_t InitQueueScheduler(const InitQsParams &params);
    // Returns once the scheduler's work has stopped.
    void WaitForStop();
    void Destroy();

  private:
    QueueScheduleInterface() = default;
};

}  // namespace bqs

#endif
