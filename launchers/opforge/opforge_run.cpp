/*
 * Takes opforge from its command line to its stop: parse, set up logging, join the cgroup, start
 * the scheduler, send the start-up response, attach the host memory groups, announce readiness and
 * wait for shutdown. One CustAicpuStartParam, filled by the parser, feeds all the later steps. A
 * failure in a checked step makes the exit status -1, and a failed wait still goes through the
 * normal stop sequence.
 */
#include "opforge_run.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carddrv.h"
#include "fmdnotify.h"
#include "launcher/group_attach.h"
#include "launcher/group_names.h"
#include "launcher/log_level.h"
#include "launcher/qos.h"
#include "launcher/records.h"
#include "opforge_log.h"
#include "opforge_worker.h"
#include "trove.h"

namespace AicpuSchedule {
namespace {

// Passed as the step name so that lines from RunOpforge are logged under "main" rather than under
// its own __func__.
constexpr const char *kMain = "main";
constexpr int32_t kGroupAttachTimeoutMs = 20000;
// Sent to the process aicpuPid once the groups are attached.
constexpr uint32_t kCtrlMsgCustAicpuReady = 39;
// halBuffInit's answer when the pool was already set up.
constexpr int kBuffAlreadyInit = 10;

// The worker's error record gets the bare text of every error line.
void RecordError(const char *step, int line, const char *text) {
    // The text is an argument of "%s", so a percent sign inside it is not taken as a format.
    aicpu::RestoreErrorLog(step, launcher::kLogIdentity.sourceFile, line, launcher::GetTid(), "%s", text);
}

}  // namespace

void SetLogLevel(const CustAicpuStartParam &param) {
    launcher::SetLogLevel({param.logLevel, param.eventLevel}, param.hostPid, param.deviceId);
}

bool AttachHostGroup(const char *groupNameList, uint32_t groupNameNum) {
    // The count alone decides: with 0 the list is not looked at and halBuffInit is not called.
    if (groupNameNum == 0) {
        LOG_INFO("There is not group need to be attached");
        return true;
    }
    // The null test comes first so that the first character is read only from a real string.
    if (groupNameList == nullptr || groupNameList[0] == '\0') {
        OPFORGE_ERROR("Aicpu start failed. Wrong parameters of groupNum[%d] with empty group name",
                      static_cast<int32_t>(groupNameNum));
        return false;
    }
    std::vector<std::string> names;
    launcher::SplitGroupNames(groupNameList, names);
    // The count cross-checks the list: "a,b" with 2 goes on, "a,b" with 3 is refused before any
    // group is attached.
    if (names.size() != groupNameNum) {
        OPFORGE_ERROR("Aicpu start failed. parse group name num[%u] is conxistence with num[%u] in parameter",
                      static_cast<uint32_t>(names.size()), groupNameNum);
        return false;
    }
    launcher::GroupAttachOptions attach;
    attach.timeoutMs = kGroupAttachTimeoutMs;
    attach.logEachAttempt = true;
    attach.recordError = RecordError;
    if (!launcher::AttachGroups(names, __func__, attach)) {
        return false;
    }
    BuffCfg cfg;
    // halBuffInit gets the address of this stack record, so it is cleared to keep indeterminate
    // bytes out of it.
    std::memset(&cfg, 0, sizeof(cfg));
    int ret = halBuffInit(&cfg);
    if (ret != 0 && ret != kBuffAlreadyInit) {
        OPFORGE_ERROR("halBuffInit execute failed. ret[%d]", ret);
        return false;
    }
    return true;
}

int RunOpforge(int argc, const char *const argv[]) {
    CustAicpuStartParam param;
    if (!ParseCustStartArgs(argc, argv, param)) {
        return -1;
    }
    // Has to follow parsing, since the levels, host pid and device id all come from the record.
    SetLogLevel(param);
    if (!aicpu::AddToCgroup(param.deviceId, param.vfId)) {
        return -1;
    }
    (void)CustomOpExecutor::GetInstance().InitOpExecutor(param.hostPid, param.custSoPath);
    AicpuEventManager::GetInstance().InitEventManager(false, true);

    AicpuScheduleInterface &scheduler = AicpuScheduleInterface::GetInstance();
    int32_t ret = scheduler.InitOpdriver(param.deviceId, param.hostPid, param.pidSign, param.profilingMode,
                                         param.aicpuPid, param.vfId, true);
    if (ret != 0) {
        OPFORGE_ERROR_AT(kMain, "Aicpu custom schedule start failed, ret[%d].", ret);
        // A failed start goes through the same stop call as a normal end.
        scheduler.StopOpdriver(param.deviceId);
        return -1;
    }
    const char *libraryPath = getenv("LD_LIBRARY_PATH");
    // Passing a null pointer to "%s" is undefined, hence the separate message. A variable that is
    // set but empty takes the first branch.
    if (libraryPath != nullptr) {
        LAUNCHER_LOG_AT(kEvent, kMain, "Aicpu schedule start success, LD_LIBRARY_PATH=%s.", libraryPath);
    } else {
        LAUNCHER_LOG_AT(kEvent, kMain, "Aicpu schedule start success, but LD_LIBRARY_PATH is empty.");
    }

    // The response goes out before the host groups are attached; kCtrlMsgCustAicpuReady follows
    // only when both steps have succeeded.
    ret = StartUpRspAndWaitProcess(param.deviceId, PROCESS_OPFORGE, param.hostPid, param.vfId);
    if (ret != 0) {
        OPFORGE_ERROR_AT(kMain, "Cust aicpu startup response return not ok, error code[%d].", ret);
        return -1;
    }
    LAUNCHER_LOG_AT(kInfo, kMain, "cust aicpu startup response return success.");
    launcher::SendVfMsgToDrv(launcher::kQosVfStart, param.deviceId, param.vfId);

    // A group count of 0 returns true here, so a run without groups still reaches the ready
    // message.
    if (!AttachHostGroup(param.groupNameList, param.groupNameNum)) {
        OPFORGE_ERROR_AT(kMain, "AttachHostGroup execute failed.");
        return -1;
    }
    LAUNCHER_LOG_AT(kEvent, kMain, "Cust Aicpu schedule attach and init success.");
    (void)AicpuEventManager::GetInstance().SendCtrlCpuMsg(param.aicpuPid, kCtrlMsgCustAicpuReady, nullptr, 0);

    int status = 0;
    ret = WaitForShutDown(param.deviceId);
    // A failed wait changes only the status: the scheduler is still stopped, kQosVfStop still sent
    // and the log still flushed.
    if (ret != 0) {
        OPFORGE_ERROR_AT(kMain, "wait for shut down return not ok, error code[%d].", ret);
        status = -1;
    } else {
        LAUNCHER_LOG_AT(kInfo, kMain, "wait for shut down success.");
    }
    scheduler.StopOpdriver(param.deviceId);
    LAUNCHER_LOG_AT(kEvent, kMain, "Aicpu custom schedule stopped.");
    launcher::SendVfMsgToDrv(launcher::kQosVfStop, param.deviceId, param.vfId);
    // Comes last so that the lines logged during the stop are flushed too.
    DlogFlush();
    return status;
}

}  // namespace AicpuSchedule
