#ifndef FLOWGATE_RUN_H
#define FLOWGATE_RUN_H

#include <cstdint>

#include "flowgate_args.h"

namespace bqs {

// The start record handed to the queue scheduler; its layout is fixed by
// that library.
struct InitQsParams {
    uint32_t deviceId;
    uint32_t fixedA;  // 5 and 6: values the library expects, its own meaning
    uint32_t fixedB;
    int32_t reschedInterval;
    int32_t deployMode;
    int32_t pid;
    uint32_t vfId;
    uint32_t reserved;
    const char *pidSign;
    const char *qsInitGroupName;
    uint64_t schedPolicy;
    int32_t starter;
    const char *profCfgData;
    int32_t abnormalInterval;
    bool profFlag;
};

// Internal cause reported as "EM9001": a group not attached, or the queue
// scheduler's own code 16.
constexpr int32_t kGroupAttachFailed = 16;

void FillInitQsParams(const QsStartArgs &args, InitQsParams &params);
// Tells the daemon why the start failed.
void ReportErrorMsg(int32_t code, uint32_t deviceId, int32_t hostPid, uint32_t vfId);
// Attaches the process to the groups of --qsInitGroupName=; true on success.
bool AttachGroup(const QsStartArgs &args);

// Blocks SIGTERM in the calling (main) thread before any other thread
// starts, so that it stays pending for the wait that wants it.
void BlockStopSignal();
void UnblockStopSignal();
// Waits until SIGTERM arrives.
void WaitShutdown();

// The whole run, from the command line to the stop; the exit status.
int RunFlowgate(int argc, const char *const argv[]);

}  // namespace bqs

#endif
