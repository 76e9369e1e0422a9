/*
 * Runs the flowgate process from command line to exit. RunFlowgate parses the arguments, joins the
 * cgroup, registers the opdriver module, attaches the groups and starts the queue scheduler with a
 * record built from the arguments. It then waits for the stop, either as SIGTERM or as an order
 * from the daemon, depending on args.starter. Failures in group attachment or scheduler start are
 * reported to the daemon and close the module before the process gives up.
 */
#include "flowgate_run.h"

#include <signal.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "flowgate_worker.h"
#include "fmdnotify.h"
#include "launcher/group_attach.h"
#include "launcher/group_names.h"
#include "launcher/log.h"
#include "launcher/module_host.h"
#include "launcher/records.h"

namespace bqs {

// These checks stop the build if the record drifts from the library's layout. They assume 8-byte
// pointers: vfId at 24 and reserved at 28 fill up to pidSign at 32, and starter at 56 is followed
// by 4 bytes of padding before profCfgData at 64.
static_assert(sizeof(InitQsParams) == 80, "InitQsParams is 80 bytes");
static_assert(offsetof(InitQsParams, reschedInterval) == 12, "reschedInterval at 12");
static_assert(offsetof(InitQsParams, vfId) == 24, "vfId at 24");
static_assert(offsetof(InitQsParams, pidSign) == 32, "pidSign at 32");
static_assert(offsetof(InitQsParams, qsInitGroupName) == 40, "qsInitGroupName at 40");
static_assert(offsetof(InitQsParams, schedPolicy) == 48, "schedPolicy at 48");
static_assert(offsetof(InitQsParams, starter) == 56, "starter at 56");
static_assert(offsetof(InitQsParams, profCfgData) == 64, "profCfgData at 64");
static_assert(offsetof(InitQsParams, abnormalInterval) == 72, "abnormalInterval at 72");
static_assert(offsetof(InitQsParams, profFlag) == 76, "profFlag at 76");

namespace {

constexpr const char *kMain = "main";
constexpr uint32_t kInitQsFixedA = 5;
constexpr uint32_t kInitQsFixedB = 6;

const launcher::HostedModuleSpec kOpdriverModule{
    "libopdriver.so",
    "StartOpdriverModule",
    30,
    "StopOpdriverModule",
    34,
    "RegOpdriverModuleCallBack",
    "StopAiCpuSubModuleInQs",
    "cannot open so %s",
    "cannot find StartOpdriverModule",
    "reg StartOpdriverModule failed",
    "cannot find StopOpdriverModule",
    "reg StopOpdriverModule failed",
    "RegOpdriverModuleCallBack success",
    "cannot open so %s .",
    "StopOpdriverModule fail",
};

launcher::ModuleHost &OpdriverModule() {
    return launcher::ProcessModuleHost(kOpdriverModule);
}

// For failures after Register; the normal end goes through StopAtShutdown instead.
void CloseOpdriverSo() {
    OpdriverModule().Close();
}

// Blocking, unblocking and waiting all build their set here, so they cannot disagree about the
// signal.
sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void FillInitQsParams(const QsStartArgs &args, InitQsParams &params) {
    // Also leaves reserved at 0, as no line below sets it.
    std::memset(&params, 0, sizeof(params));  // padding included
    params.deviceId = args.deviceId;
    params.fixedA = kInitQsFixedA;
    params.fixedB = kInitQsFixedB;
    params.reschedInterval = args.reschedInterval;
    params.deployMode = args.deployMode;
    params.pid = args.pid;
    params.vfId = args.vfId;
    // The text pointers are copied, not the texts, so the command line must stay alive while the
    // record is used.
    params.pidSign = args.pidSign;
    params.qsInitGroupName = args.qsInitGroupName;
    params.schedPolicy = args.schedPolicy;
    params.starter = args.starter;
    params.profCfgData = args.profCfgData;
    params.abnormalInterval = args.abnormalInterval;
    params.profFlag = args.profFlag;
}

void ReportErrorMsg(int32_t code, uint32_t deviceId, int32_t hostPid, uint32_t vfId) {
    LOG_EVENT("ReportErrorMsg errcode is %d.", code);
    // Every code but 16 gives the second text: a scheduler result of 7 is reported as EM9002.
    const char *text = code == kGroupAttachFailed ? "EM9001" : "EM9002";
    LOG_EVENT("ReportErrorMsg msg is %s.", text);
    (void)FmdReportStartOrStopErrCode(deviceId, PROCESS_FLOWGATE, hostPid, vfId, text,
                                      static_cast<uint32_t>(strlen(text)));
}

bool AttachGroup(const QsStartArgs &args) {
    LOG_INFO("Begin to attach group.");
    // Having no groups to join counts as success, here and for an empty name below.
    if (!args.qsInitGroupNameGiven) {
        LOG_INFO("withGroupName is false, no need attach now.");
        return true;
    }
    // The pointer is non-null here because ParseOneArg sets it along with the flag; a caller
    // filling args by hand must do the same.
    if (args.qsInitGroupName[0] == '\0') {
        LOG_INFO("grpName is empty");
        return true;
    }
    std::vector<std::string> names;
    launcher::SplitGroupNames(args.qsInitGroupName, names);
    return launcher::AttachGroups(names, __func__, launcher::GroupAttachOptions{});
}

void BlockStopSignal() {
    sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockStopSignal() {
    sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void WaitShutdown() {
    // SIGTERM is blocked in every thread (they inherit the main thread's
    // mask), so it stays pending until taken here: none is lost, whenever it
    // arrives.
    sigset_t set = StopSignalSet();
    int sig = 0;
    // A failed sigwait is simply retried; the loop ends only once SIGTERM has been taken.
    while (sigwait(&set, &sig) != 0 || sig != SIGTERM) {
    }
    LOG_INFO("Exit WaitShutdown");
}

int RunFlowgate(int argc, const char *const argv[]) {
    // Must come before anything that may start a thread, since new threads inherit the mask.
    BlockStopSignal();
    QsStartArgs args;
    if (!ParseArgs(argc, argv, args)) {
        LAUNCHER_LOG_AT(kError, kMain, "Parse args failed");
        return -1;
    }
    if (args.starter == 0) {
        UnblockStopSignal();  // the daemon orders the stop; SIGTERM keeps its default
    }
    // Nothing has been registered yet, so this failure has no module to close.
    if (!BindCpuUtils::AddToCgroup(args.deviceId, args.vfId)) {
        return -1;
    }
    // From here on, each early return has to close the module first.
    OpdriverModule().Register();

    if (!AttachGroup(args)) {
        ReportErrorMsg(kGroupAttachFailed, args.deviceId, args.pid, args.vfId);
        CloseOpdriverSo();
        return -1;
    }
    InitQsParams params;
    FillInitQsParams(args, params);
    QueueScheduleInterface &scheduler = QueueScheduleInterface::GetInstance();
    int32_t ret = scheduler.InitQueueScheduler(params);
    if (ret != 0) {
        LAUNCHER_LOG_AT(kError, kMain, "QueueSchedule start failed, ret=%d .", ret);
        ReportErrorMsg(ret, args.deviceId, args.pid, args.vfId);
        CloseOpdriverSo();
        return -1;
    }
    LAUNCHER_LOG_AT(kEvent, kMain, "QueueSchedule start success.");

    int status = 0;
    if (args.starter != 0) {
        WaitShutdown();
    } else {
        ret = FmdWaitForShutdown(args.deviceId, PROCESS_FLOWGATE, args.pid, args.vfId);
        if (ret != 0) {
            LAUNCHER_LOG_AT(kError, kMain, "Fmd wait for shut down return not ok, error code[%d].", ret);
            // A failed wait changes only the exit status; the stop sequence below still runs.
            status = -1;
        }
    }
    if (status == 0) {
        LAUNCHER_LOG_AT(kInfo, kMain, "Fmd wait for shut down success");
    }
    // The hosted module is stopped while the scheduler still exists; the scheduler is then waited
    // for before it is destroyed.
    OpdriverModule().StopAtShutdown(args.deviceId, args.pid, args.vfId);
    scheduler.WaitForStop();
    scheduler.Destroy();
    LAUNCHER_LOG_AT(kEvent, kMain, "QueueSchedule exit.");
    return status;
}

}  // namespace bqs
