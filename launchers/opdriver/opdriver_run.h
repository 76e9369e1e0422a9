#ifndef OPDRIVER_RUN_H
#define OPDRIVER_RUN_H

#include <cstdint>
#include <string>
#include <vector>

namespace AicpuSchedule {

// Internal causes of a failed start, mapped to the daemon's error codes.
constexpr int32_t kScheduleStartFailed = 21001;  // "E39001"
constexpr int32_t kAttachGroupFailed = 21206;    // "E39002"
constexpr int32_t kCgroupJoinFailed = 21214;     // "E30007"
constexpr int32_t kScheduleStartOther = -1;      // "E39004"

// The cause reported for a failed scheduler start: only 21001 has a code of
// its own; any other result, even one equal to an internal cause above, is
// "E39004".
int32_t ScheduleStartCause(int32_t ret);

// The six-character code the daemon is told for an internal cause.
const char *ErrorCodeText(int32_t code);

// Tells the daemon why the start failed (flushes the log and pauses first).
void ReportErrorMsg(int32_t code, uint32_t deviceId, int32_t hostPid, uint32_t vfId);

// Attaches the process to the host memory groups; true on success.
bool AttachHostGroup(uint32_t grpNameNum, const std::vector<std::string> &grpNameList);

// The whole run, from the command line to the stop; the exit status.
int RunOpdriver(int argc, const char *const argv[]);

}  // namespace AicpuSchedule

#endif
