/*
 * Answers requests that arrive on one service resource: listing applications, changing their state
 * and passing on a system state. Init registers the callbacks, and from then on the service's
 * threads drive the code. Listing and changing go to AppGraph, with each change checked before it
 * is carried out and its outcome written per application. A system state is sent to the running
 * subscribers in parallel, each over a short-lived pipe, and the answers are merged into one
 * result.
 */
#include "warden/core/SSHandler.h"

#include <cerrno>
#include <future>
#include <unordered_set>
#include <utility>

#include "iam_comm_service.h"
#include "nodestructor/no_destructor.h"
#include "pipelink.h"
#include "pipeopen/pipe_open.h"
#include "warden/base/iam_log.h"
#include "warden/channels/BaseServiceComm.h"
#include "warden/core/AppGraph.h"

namespace VuIam {
namespace {

const char *const kSsResource = "/res/iam/ss";
const char *const kStop = "Stop";
const char *const kStart = "Start";
const char *const kRestart = "Restart";

// The stage time-out of an application change, also the longest a resource
// manager may take over a system state: one that never answers must not hold
// the service's thread for ever.
constexpr int kChangeTimeoutMs = 5000;
constexpr int kSystemStateRpcTimeoutMs = 5000;
constexpr int kResMgrOpenWaitMs = 2000;

// Anything that is neither Stop nor Start gets the restart code, so the option must have been
// validated before, as ChangeAppsState does.
int32_t FailureCode(const std::string &option) {
    return option == kStop ? APP_STOP_FAILED : option == kStart ? APP_START_FAILED : APP_RESTART_FAILED;
}

}  // namespace

SSHandler &SSHandler::GetInstance() {
    // Never destroyed: the service's threads may still call in during exit.
    static NoDestructor<SSHandler> instance;
    return *instance;
}

// The server is initialised before anything is registered with it. A failed registration is only
// logged, so the remaining callbacks are still offered.
void SSHandler::Init() {
    SsToOwnerServer &server = SsToOwnerServer::GetInstance();
    server.Init();
    int ret = server.RegQueryAppListCallBack(
        [this](std::vector<std::string> &appNames) { return QueryAppList(appNames); }, kSsResource);
    if (ret != 0) {
        IAM_LOG(LOG_WARNING, "SsToOwnerServer.RegQueryAppListCallBack, ret=%u.", static_cast<unsigned>(ret));
    }
    ret = server.RegSsChangeAppCallBack(
        [this](const std::vector<AppInfoForServer> &stopApps, const std::vector<AppInfoForServer> &startApps,
               const std::vector<AppInfoForServer> &restartApps, std::vector<AppChangeInfo> &results) {
            return ChangeApps(stopApps, startApps, restartApps, results);
        },
        kSsResource);
    if (ret != 0) {
        IAM_LOG(LOG_WARNING, "SsToOwnerServer.RegSsChangeAppCallBack, ret=%u.", static_cast<unsigned>(ret));
    }
    ret = server.RegSetSystemStateCallBack([this](int state) { return OnSetSystemState(state); }, kSsResource);
    if (ret != 0) {
        IAM_LOG(LOG_WARNING, "SsToOwnerServer.RegSetSystemStateCallBack, ret=%u.", static_cast<unsigned>(ret));
    }
}

bool SSHandler::QueryAppList(std::vector<std::string> &appNames) {
    return AppGraph::GetInstance().GetAllAppNames(appNames);
}

// Negative states are refused before any subscriber hears of them; 0 is a valid state.
bool SSHandler::OnSetSystemState(int state) {
    if (state < 0) {
        IAM_LOG(LOG_ERR, "Receive wrong system state, ss = %d.", state);
        return false;
    }
    return DeliverSystemState(state) == SYSTEM_STATE_DELIVERED;
}

// Having no subscribers counts as delivered. A subscriber that is not running is left out and does
// not turn the result into a failure.
uint32_t SSHandler::DeliverSystemState(int state) {
    IAM_LOG(LOG_INFO, "Get SetSystemState request from ss: %d.\n", state);
    std::unordered_set<std::string> subscribers = GetRegAllSystemStateResMgrs();
    if (subscribers.empty()) {
        IAM_LOG(LOG_INFO, "No ResMgr Subscribe SystemState now.\n");
        return SYSTEM_STATE_DELIVERED;
    }
    // A future from std::async waits for its thread when destroyed. If an exception leaves this
    // function, the end of this vector still waits for the remaining deliveries, so none of them
    // outlives the call.
    std::vector<std::pair<std::string, std::future<bool>>> tasks;
    for (const auto &name : subscribers) {
        if (!AppGraph::GetInstance().IsAppRunning(name)) {
            IAM_LOG(LOG_INFO, "ResMgr %s is terminated now, so cannot set SystemState %d.\n", name.c_str(), state);
            continue;
        }
        // One thread each, all started before any is waited for: a slow
        // resource manager does not hold up the others.
        tasks.emplace_back(name, std::async(std::launch::async,
                                            [this, state, name] { return SetSystemStateToResMgr(state, name); }));
    }
    // One failure decides the result, yet the loop goes on, so every answer is collected and
    // logged.
    uint32_t ret = SYSTEM_STATE_DELIVERED;
    for (auto &task : tasks) {
        if (!task.second.get()) {  // a task's exception goes on to the caller
            ret = SYSTEM_STATE_DELIVERY_FAILED;
            IAM_LOG(LOG_ERR, "%s set system state %u failed.\n", task.first.c_str(), static_cast<unsigned>(state));
        } else {
            IAM_LOG(LOG_WARNING, "%s set system state %u success.\n", task.first.c_str(),
                    static_cast<unsigned>(state));
        }
    }
    IAM_LOG(LOG_WARNING, "Warden deliver system state %u result:ret=%u.\n", static_cast<unsigned>(state), ret);
    return ret;
}

// Success needs a reply of exactly one byte that is not zero. A time-out, another size, a closed
// pipe or a zero byte all give false. It runs on several threads at once and keeps its data in
// locals.
bool SSHandler::SetSystemStateToResMgr(int state, const std::string &resMgrName) {
    IAM_LOG(LOG_NOTICE, "Resmgr: %s start to set system state.\n", resMgrName.c_str());
    int fd = OpenPipeToResMgr(resMgrName);
    if (fd < 0) {
        IAM_LOG(LOG_ERR, "Resmgr: %s get ezcomm fd %d failed.\n", resMgrName.c_str(), fd);
        return false;
    }
    // "2", "#", the state's low byte as it is, "#": resource managers read it by position.
    uint8_t payload[4] = {'2', '#', static_cast<uint8_t>(static_cast<unsigned>(state) & 0xFFU), '#'};
    // For state 3 the four bytes are 0x32, 0x23, 0x03, 0x23. The request points at the local
    // array, which lives until the synchronous call has returned.
    EzcomRequest request{0, payload, sizeof(payload)};
    EzcomResponse response{0, nullptr, 0};
    int ret = EzcomTimedRPCSync(fd, &request, &response, kSystemStateRpcTimeoutMs);
    bool ok = false;
    // The size is tested before the pointer and the pointer before the byte, so data[0] is read
    // only when there is a byte to read.
    if (ret != 0 || response.size != 1) {
        IAM_LOG(LOG_ERR, "Ret=%d, resp.size=%u bytes.\n", ret, response.size);
    } else if (response.data == nullptr) {
        IAM_LOG(LOG_WARNING, "ResMgr %s's pipe with warden has been closed.\n", resMgrName.c_str());
    } else {
        int result = response.data[0];
        IAM_LOG(LOG_NOTICE, "Resmgr: %s set system state result: ret=%d.\n", resMgrName.c_str(), result);
        ok = result != 0;
    }
    // Comes after the result byte has been taken out, and is reached on the failed paths as well.
    DestroyResponse(&response);
    // Every delivery opens a pipe of its own: closed here, or each state
    // change would leave a connection and its reader thread behind.
    IamCommClosePipe(fd, "System state delivered");
    return ok;
}

// On success the caller owns the descriptor and has to close it; a negative value means that there
// is nothing to close.
int SSHandler::OpenPipeToResMgr(const std::string &resMgrName) {
    EzcomOpenAttr attr = PipeOpenAttr(resMgrName.c_str());
    attr.optionA = kResMgrOpenWaitMs;
    attr.isServer = false;
    int fd = OpenPipeRetryOnce(attr, [](int first) { IAM_LOG(LOG_INFO, "EzcomOpen again: fd=%d.\n", first); });
    if (fd < 0) {
        IAM_LOG(LOG_ERR, "ResMgr %s Open Pipe to IAM Failed: fd=%d.\n", resMgrName.c_str(), fd);
    }
    return fd;
}

// The stages run in the order stop, start, restart, and an empty list is passed over. If the start
// stage fails, the results of the stop stage remain in the list and no restart is tried.
bool SSHandler::ChangeApps(const std::vector<AppInfoForServer> &stopApps,
                           const std::vector<AppInfoForServer> &startApps,
                           const std::vector<AppInfoForServer> &restartApps, std::vector<AppChangeInfo> &results) {
    const std::pair<const std::vector<AppInfoForServer> *, const char *> stages[] = {
        {&stopApps, kStop}, {&startApps, kStart}, {&restartApps, kRestart}};
    for (const auto &stage : stages) {
        if (!stage.first->empty() && !ChangeAppsState(*stage.first, results, stage.second)) {
            return false;  // later stages are skipped
        }
    }
    return true;
}

// Adds to the results without clearing them, since the stages share one list.
bool SSHandler::ChangeAppsState(const std::vector<AppInfoForServer> &apps, std::vector<AppChangeInfo> &results,
                                const std::string &option) {
    if (option != kStop && option != kStart && option != kRestart) {
        IAM_LOG(LOG_ERR, "Change APP state option=%s is invalid!", option.c_str());
        return false;
    }
    std::set<std::string> validApps;
    // One bad name refuses the whole stage before any application is touched, and no result
    // entries are added for it.
    int ret = CheckInputApps(apps, validApps);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Input invalid app name, restart apps failed, ret=%d!\n", ret);
        return false;
    }
    std::set<std::string> doneApps;
    AppGraph &graph = AppGraph::GetInstance();
    if (option == kStop) {
        ret = graph.StopApps(validApps, doneApps, kChangeTimeoutMs);
    } else if (option == kStart) {
        ret = graph.StartApps(validApps, doneApps, kChangeTimeoutMs);
    } else {
        ret = graph.RestartApp(validApps, doneApps, kChangeTimeoutMs);
    }
    bool success = ret == 0;
    // With valid {a, b, c} and done {a}, a failed change first adds failures for b and c, and the
    // loop below then adds the success of a. Partial progress is thus reported even when the stage
    // fails.
    if (!success) {
        FillAppChangeInfo(validApps, doneApps, results, option);
    }
    for (const auto &name : doneApps) {
        results.push_back(AppChangeInfo{name, APP_CHANGE_SUCCESS});
    }
    return success;
}

// On an error the output may hold the names accepted so far, so it is usable only when 0 is
// returned.
int SSHandler::CheckInputApps(const std::vector<AppInfoForServer> &apps, std::set<std::string> &validApps) {
    validApps.clear();
    AppGraph &graph = AppGraph::GetInstance();
    for (const auto &app : apps) {
        const std::string &name = app.appName;
        if (!graph.HasApp(name)) {
            IAM_LOG(LOG_ERR, "Input an invalid appName %s.\n", name.c_str());
            return -EINVAL;
        }
        // A repeat is dropped, not refused: a, b, a gives two names.
        if (validApps.count(name) != 0) {
            IAM_LOG(LOG_INFO, "Input repeated app %s, now ignore later one.\n", name.c_str());
            continue;
        }
        // An application for which this holds cannot be changed on request, and naming one fails
        // the whole list.
        if (graph.IsAppOnUntilSucceed(name)) {
            IAM_LOG(LOG_ERR, "Input an non-resident appName %s, can't start or stop it dynamically.", name.c_str());
            return -EINVAL;
        }
        validApps.insert(name);
    }
    IAM_LOG(LOG_INFO, "Really input %zu app, valid input %zu app.\n", apps.size(), validApps.size());
    return 0;
}

void SSHandler::FillAppChangeInfo(const std::set<std::string> &validApps, const std::set<std::string> &doneApps,
                                  std::vector<AppChangeInfo> &results, const std::string &option) {
    AppGraph &graph = AppGraph::GetInstance();
    for (const auto &name : validApps) {
        if (doneApps.count(name) != 0) {
            continue;
        }
        // The separate I/O error code is used only for starting and restarting. A failed stop gets
        // its ordinary code even if the application had ended that way.
        if ((option == kStart || option == kRestart) && graph.IsAppExitByEio(name)) {
            results.push_back(AppChangeInfo{name, APP_CHANGE_FAILED_BY_EIO});
            IAM_LOG(LOG_ERR, "%s app %s failed, reason is eio.", option.c_str(), name.c_str());
        } else {
            results.push_back(AppChangeInfo{name, FailureCode(option)});
            IAM_LOG(LOG_ERR, "%s app %s failed.", option.c_str(), name.c_str());
        }
    }
}

}  // namespace VuIam
