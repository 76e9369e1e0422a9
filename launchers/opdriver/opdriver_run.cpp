/*
 * Runs the opdriver process from command line to exit. RunOpdriver parses the options, sets the
 * log level, joins the cgroup, starts the scheduler, attaches the host groups, registers the queue
 * schedule module and answers the daemon, then waits for shutdown and stops what it started.
 * Failures in the cgroup, scheduler and group steps are translated to an error text and sent to
 * the daemon through ReportErrorMsg. The device id, host pid and vf id taken from the parser
 * identify the process in these calls.
 */
#include "opdriver_run.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "aicpusd_lastword.h"
#include "args_parser.h"
#include "fmdnotify.h"
#include "launcher/group_attach.h"
#include "launcher/log.h"
#include "launcher/log_level.h"
#include "launcher/module_host.h"
#include "launcher/qos.h"
#include "launcher/records.h"
#include "opdriver_worker.h"
#include "trove.h"

namespace AicpuSchedule {
namespace {

constexpr const char *kMain = "main";
constexpr size_t kLibraryPathLimit = 1024;

const launcher::HostedModuleSpec kQueueScheduleModule{
    "libflowgate.so",
    "StartQueueScheduleModule",
    32,
    "StopQueueScheduleModule",
    36,
    "RegQueueScheduleModuleCallBack",
    "StopQsSubModuleInAicpu",
    "cannot open %s",
    "cannot find StartQueueScheduleModule",
    "reg StartQueueScheduleModule failed",
    "cannot find StopQueueScheduleModule",
    "reg StopQueueScheduleModule failed",
    "RegQueueScheduleModuleCallBack success",
    "cannot open so %s",
    "StopQueueScheduleModule fail",
};

launcher::ModuleHost &QueueScheduleModule() {
    return launcher::ProcessModuleHost(kQueueScheduleModule);
}

const char *LibraryPathText() {
    const char *path = getenv("LD_LIBRARY_PATH");
    // getenv returns null for an unset variable, which must not reach the %s of the start message.
    // A path of 1023 characters is still shown, one of 1024 is not.
    if (path == nullptr || strlen(path) >= kLibraryPathLimit) {
        return "";
    }
    return path;
}

}  // namespace

const char *ErrorCodeText(int32_t code) {
    switch (code) {
        case kScheduleStartFailed:
            return "E39001";
        case kAttachGroupFailed:
            return "E39002";
        case kCgroupJoinFailed:
            return "E30007";
        default:
            return "E39004";
    }
}

int32_t ScheduleStartCause(int32_t ret) {
    // Keeps scheduler results apart from the launcher's own causes: a result that happened to
    // equal kAttachGroupFailed would otherwise be reported as E39002.
    return ret == kScheduleStartFailed ? kScheduleStartFailed : kScheduleStartOther;
}

void ReportErrorMsg(int32_t code, uint32_t deviceId, int32_t hostPid, uint32_t vfId) {
    const char *text = ErrorCodeText(code);
    // Let the log reach the device before the daemon reacts to the report.
    DlogFlush();
    sleep(1);
    int32_t ret = FmdReportStartOrStopErrCode(deviceId, PROCESS_OPDRIVER, hostPid, vfId, text,
                                              static_cast<uint32_t>(strlen(text)));
    // A failed report is only logged, as the caller is already giving up; the pause and the flush
    // below give that line time to get out.
    if (ret != 0) {
        LOG_ERROR("FmdReportStartOrStopErrCode failed. ret[%d]", ret);
        sleep(1);
    }
    DlogFlush();
}

bool AttachHostGroup(uint32_t grpNameNum, const std::vector<std::string> &grpNameList) {
    // The number decides, not the list: with 0, names that were given are ignored.
    if (grpNameNum == 0) {
        LOG_INFO("There is not group need to be attached");
        return true;
    }
    if (grpNameList.empty()) {
        LOG_ERROR("Aicpu start failed. Wrong parameters of groupNum[%d] with empty group name",
                  static_cast<int32_t>(grpNameNum));
        return false;
    }
    // A number of 2 needs exactly two names: "a,b" passes and "a" is refused. Nothing is attached
    // unless the two agree.
    if (grpNameList.size() != grpNameNum) {
        LOG_ERROR("Aicpu start failed. parse group name num[%d] is conxistence with num[%u] in parameter",
                  static_cast<int32_t>(grpNameList.size()), grpNameNum);
        return false;
    }
    return launcher::AttachGroups(grpNameList, __func__, launcher::GroupAttachOptions{});
}

int RunOpdriver(int argc, const char *const argv[]) {
    ArgsParser parser;
    // No report is sent, because the ids that would address it may not have been parsed.
    if (!parser.ParseArgs(argc, argv)) {
        return -1;
    }
    const uint32_t deviceId = parser.GetDeviceId();
    const pid_t hostPid = parser.GetHostPid();
    const uint32_t vfId = parser.GetVfId();
    // Done after the whole parse, so the position of the level option does not matter, unlike in
    // flowgate.
    launcher::SetLogLevel({parser.GetLogLevel(), parser.GetEventLevel()}, hostPid, deviceId);
    LAUNCHER_LOG_AT(kEvent, kMain, "Start para. %s", parser.GetParaParsedStr().c_str());

    if (!AddToCgroup(deviceId, vfId)) {
        ReportErrorMsg(kCgroupJoinFailed, deviceId, hostPid, vfId);
        return -1;
    }
    // Created before any object of the worker library, so it outlives them.
    (void)AicpusdLastword::GetInstance();
    AicpuProfiler::ProfilerAgentInit();
    AicpuEventManager::GetInstance().InitEventMgr(false, true, 0);

    const std::vector<uint32_t> deviceIds{deviceId};
    AicpuScheduleInterface &scheduler = AicpuScheduleInterface::GetInstance();
    int32_t ret = scheduler.InitOpdriver(deviceIds, hostPid, parser.GetPidSign(), parser.GetProfilingMode(),
                                         vfId, true, parser.GetHostProcName());
    if (ret != 0) {
        LAUNCHER_LOG_AT(kError, kMain, "Aicpu schedule start failed, ret[%d].", ret);
        // Reported before the scheduler is stopped, using the translated cause and not the raw
        // result, which appears only in the log.
        ReportErrorMsg(ScheduleStartCause(ret), deviceId, hostPid, vfId);
        scheduler.StopOpdriver(deviceIds, hostPid);
        return -1;
    }
    LAUNCHER_LOG_AT(kEvent, kMain, "Aicpu schedule start success, LD_LIBRARY_PATH=%s.", LibraryPathText());

    // Attaching comes after the scheduler start, so a wrong group count is noticed only once the
    // scheduler is up.
    if (!AttachHostGroup(parser.GetGrpNameNum(), parser.GetGrpNameList())) {
        LAUNCHER_LOG_AT(kError, kMain, "AttachHostGroup execute failed.");
        ReportErrorMsg(kAttachGroupFailed, deviceId, hostPid, vfId);
        return -1;
    }
    LAUNCHER_LOG_AT(kEvent, kMain, "Aicpu schedule attach and init success");
    ReportMsgParam reportParam{8, 1};
    (void)ReportMsgToFmd(deviceId, PROCESS_OPDRIVER, hostPid, vfId, &reportParam);

    launcher::ModuleHost &module = QueueScheduleModule();
    // Registered before the startup response, so the module is in place when the daemon learns
    // that the start succeeded.
    module.Register();

    ret = StartupResponse(deviceId, PROCESS_OPDRIVER, hostPid, vfId);
    if (ret != 0) {
        LAUNCHER_LOG_AT(kError, kMain, "Aicpu startup response return not ok, error code[%d].", ret);
        // Undoes the registration just made; later exits use StopAtShutdown.
        module.Close();
        return -1;
    }
    LAUNCHER_LOG_AT(kEvent, kMain, "Aicpu startup response return success.");
    // The result is ignored: a failure is logged inside and does not stop the run. For devices 0
    // to 31 with vfId 0 it does nothing.
    launcher::SendVfMsgToDrv(launcher::kQosVfStart, deviceId, vfId);

    int status = 0;
    ret = WaitForShutDown(deviceId);
    if (ret != 0) {
        LAUNCHER_LOG_AT(kError, kMain, "wait for shut down return not ok return not ok, error code[%d].",
                        ret);
        // Only the exit status changes; the stop sequence below runs either way.
        status = -1;
    } else {
        LAUNCHER_LOG_AT(kInfo, kMain, "wait for shut down return success.");
    }

    // The hosted module goes first, while the scheduler is still running.
    module.StopAtShutdown(deviceId, hostPid, vfId);
    scheduler.StopOpdriver(deviceIds, hostPid);
    LAUNCHER_LOG_AT(kEvent, kMain, "Aicpu schedule stopped.");
    // Counterpart of the kQosVfStart request, with the same ids, sent once the scheduler has been
    // told to stop.
    launcher::SendVfMsgToDrv(launcher::kQosVfStop, deviceId, vfId);
    // Pushes out the last lines before the process ends.
    DlogFlush();
    return status;
}

}  // namespace AicpuSchedule
