// The composition root of warden and its only main: it fills the manager's
// start-up steps with the modules that provide them and runs the program.
//
// Modules depend one way: base <- access <- channels <- core. A lower module
// never calls up by name; where it must reach something above it (a
// resource manager's "ready" on its base-service channel reaching the
// application table, the peer synchroniser reporting to the table), the
// piece above hands it a callback or a small interface at start-up, and
// this file is where such wiring is done.
#include <syslog.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <utility>

#include "shm_exception.h"
#include "warden/access/permission_manager.h"
#include "warden/base/fs_root.h"
#include "warden/base/iam_log.h"
#include "warden/channels/ResourceCenter.h"
#include "warden/channels/RouterTable.h"
#include "warden/channels/SyncProcMgr.h"
#include "warden/channels/VfsComm.h"
#include "warden/channels/xpc_access.h"
#include "warden/core/AppGraph.h"
#include "warden/core/PMHandler.h"
#include "warden/core/SSHandler.h"
#include "warden/core/ReportHeartBeatEventDC.h"
#include "warden/core/Warden.h"
#include "warden/core/startup_steps.h"

namespace VuIam {
namespace {

int ReportBaseServiceState(uint32_t state) {
    PMHandler &link = PMHandler::GetInstance();
    switch (state) {
        case BASE_SERVICE_INIT:
            return link.ReportInitState();
        case BASE_SERVICE_RESTARTED:
            return link.ReportRestartState();
        default:
            return link.ReportServiceState(state);
    }
}

// What the application table calls of the resource center and the peer
// synchroniser.
AppGraphHooks WireAppGraphHooks() {
    AppGraphHooks hooks;
    hooks.unregisterResourceStatus = [](const std::string &name, bool all) {
        return ResourceCenter::GetInstance().UnregisterResourceStatus(name, all);
    };
    hooks.reportLocalProcChange = [](const IAMAppInfo &app, const std::string &context) {
        SyncProcMgr::GetInstance().ReportLocalProcChange(app, context);
    };
    hooks.readCmdlineSyncSwitch = [] { return ReadCmdlineSyncSwitch(); };
    hooks.startSync = [] { return SyncProcMgr::GetInstance().Start(); };
    hooks.regRemoteProcChangeCallBack = [](RemoteProcChangeCallback callback) {
        SyncProcMgr::GetInstance().RegRemoteProcChangeCallBack(std::move(callback));
    };
    return hooks;
}

// The seam: a module that takes over a step (application table, system-state
// handler, heartbeat sensor nodes) replaces its interim member here.
StartupSteps WireStartupSteps() {
    StartupSteps steps;
    steps.loadResourceConfig = [] { PermissionManager::GetInstance()->LoadResourceConfig(); };
    steps.appGraphInit = [](const std::vector<ParaStruct> &configs) { return AppGraph::GetInstance().Init(configs); };
    steps.reportGetEnvResult = [] { return PMHandler::GetInstance().ReportGetEnvResult(); };
    steps.createResEzcommIamSelf = CreateResEzcommIamSelf;
    steps.ssHandlerInit = [] { SSHandler::GetInstance().Init(); };
    steps.reportBaseServiceState = ReportBaseServiceState;
    steps.startAllApps = [](std::set<std::string> &started) { return AppGraph::GetInstance().StartAllApps(started); };
    steps.countAutoBootApps = [] { return AppGraph::GetInstance().CountAutoBootApps(); };
    steps.unregisterAllSensorNodes = UnregisterAllSensorNodes;
    steps.shmExceptionHandler = IAMShmExceptionHandler;
    return steps;
}

// Resource changes, of this domain or the other, reach the resource center,
// which tells the subscribed applications.
void TellResourceReady(const std::string &res) {
    ResourceCenter::GetInstance().ResourceReady(res);
}

void TellResourceFail(const std::string &res) {
    ResourceCenter::GetInstance().ResourceFail(res);
}

// Where a route change is reported: the resource center tells the subscribed
// applications, the peer synchroniser the other domain's warden.
RouteHooks WireRouteHooks() {
    RouteHooks hooks;
    hooks.reportLocalResStatus = [](const std::string &service, IAMResourceStatus status) {
        SyncProcMgr::GetInstance().ReportLocalResStatus(SyncResStatus{service, status});
    };
    hooks.resourceReady = TellResourceReady;
    hooks.resourceFail = TellResourceFail;
    return hooks;
}

// What the peer synchroniser reports of the other domain's resources.
SyncProcMgr::Hooks WireSyncHooks() {
    SyncProcMgr::Hooks hooks;
    hooks.resourceReady = TellResourceReady;
    hooks.resourceFail = TellResourceFail;
    hooks.xpc = GetXpcEnhance;
    return hooks;
}

// The program: log identity, signals, entry path, manager, wait.
int Main(int argc, char *argv[]) {
    openlog("warden", LOG_PID, LOG_USER);
    IAM_LOG(LOG_INFO, "Warden start ...\n");

    // The semaphore exists before the handler can post it, so no signal is lost.
    if (InitShutdownSem() != 0) {
        IAM_LOG(LOG_ERR, "sem_init failed, errno = %d\n", errno);
        return -errno;
    }
    struct sigaction action = {};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGINT, &action, nullptr);
    (void)sigaction(SIGTERM, &action, nullptr);

    std::string path = WardenFsPath(kDefaultEntryYamlPath);
    bool nullArgument = false;
    if (argc > 1) {
        if (argc > 2) {
            IAM_LOG(LOG_INFO, "Too many input arguments, only use argv[1]\n");
        }
        if (argv[1] == nullptr) {
            IAM_LOG(LOG_ERR, "argv[1] == nullptr\n");
            path.clear();
            nullArgument = true;
        } else {
            path = argv[1];
        }
    } else {
        IAM_LOG(LOG_INFO, "PATH of yaml file is not input, so use default path %s\n", path.c_str());
    }
    if (!nullArgument) {
        IAM_LOG(LOG_INFO, "PATH of yaml file is %s\n", path.c_str());
    }
    if (path.empty()) {
        return -EINVAL;
    }
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        IAM_LOG(LOG_WARNING, "Can't ignore SIGPIPE, warden may stop when get this signal.\n");
    }
    SetRouteHooks(WireRouteHooks());
    // Built before any request: its status lanes keep one watcher thread for
    // good, part of warden's footprint from the start.
    (void)ResourceCenter::GetInstance();
    SyncProcMgr::GetInstance().SetHooks(WireSyncHooks());
    AppGraph::GetInstance().SetHooks(WireAppGraphHooks());
    Warden warden(path, WireStartupSteps());
    warden.WaitForExit();
    return 0;
}

}  // namespace
}  // namespace VuIam

int main(int argc, char *argv[]) {
    return VuIam::Main(argc, argv);
}
