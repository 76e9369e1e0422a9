// The stop and restart paths of the application table. A stop is done when
// the process manager reported the process ended, or when no process is
// known. A stop whose term request is not sent, whose process outlives it
// (report 2) or whose wait runs out failed: the application stands where it
// stood before the term request, its sensor node is registered again, and a
// later end of that process follows the restart policy. Only the stop's own
// end is never restarted.
#include <cerrno>
#include <utility>
#include <vector>

#include "app_graph_shared.h"
#include "warden/base/iam_log.h"
#include "warden/core/AppGraph.h"
#include "warden/core/PMHandler.h"
#include "warden/core/ReportHeartBeatEventDC.h"

namespace VuIam {

using appgraph::runStateMutex;

int AppGraph::StopApps(const std::set<std::string> &names, std::set<std::string> &result, int timeout) {
    result.clear();
    std::set<std::string> toStop = names;
    int ret = SendStopSignal(toStop, timeout);
    // A stop whose wait ran out is still a success when nothing of it lives:
    // what it awaited on its way never came.
    if (ret == -ETIMEDOUT && AllStopped(toStop)) {
        ret = 0;
    }
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "SendStopSignal err, ret=%d, appStopResult.size=%zu.\n", ret, result.size());
        return ret;
    }
    CollectStoppedApps(toStop, result);
    if (result.size() < toStop.size()) {
        IAM_LOG(LOG_ERR, "CheckPMStopAppResult err, expected stopped appnum=%zu, actual stopped appnum=%zu.\n",
                toStop.size(), result.size());
        return -1;
    }
    return 0;
}

void AppGraph::RestoreSensorNodesOfLiveApps(const std::set<std::string> &names) {
    std::vector<std::pair<std::string, uint32_t>> alive;
    {
        std::lock_guard<std::mutex> lock(runStateMutex());
        for (const auto &name : names) {
            auto it = apps.find(name);
            if (it != apps.end() && it->second.processAlive) {
                alive.emplace_back(name, it->second.node_type);
            }
        }
    }
    for (const auto &app : alive) {
        RegisterSensorNode(app.first, app.second);
    }
}

int AppGraph::SendStopSignal(const std::set<std::string> &names, int timeout) {
    IAM_LOG(LOG_INFO, "Stop PMHandler, appNames.size=%zu.\n", names.size());
    int ret = TermUnit(names);
    if (ret != 0) {
        return ret;
    }
    ret = WaitResponse(names, TERM, timeout);
    StopOverUnit(names);
    return ret;
}

int AppGraph::TermUnit(const std::set<std::string> &names) {
    AppOrder::Unit unit = order_.Enter(names);
    for (const auto &name : names) {
        UnregisterSensorNode(name);
    }
    int ret = SendTermRequest(names);
    if (ret != 0) {
        RestoreSensorNodesOfLiveApps(names);
    }
    return ret;
}

void AppGraph::StopOverUnit(const std::set<std::string> &names) {
    AppOrder::Unit unit = order_.Enter(names);
    // Whatever has not ended by now (the wait ran out, or it failed instead)
    // outlives the stop; a process that was on its way and never came does
    // not keep it from being over.
    if (ApplyEventToEach(names, AppEvent::STOP_OVER)) {
        WakeWaiters();
    }
    RestoreSensorNodesOfLiveApps(names);
}

bool AppGraph::AllStopped(const std::set<std::string> &names) {
    std::set<std::string> stopped;
    CollectStoppedApps(names, stopped);
    return stopped.size() == names.size();
}

int AppGraph::SendTermRequest(const std::set<std::string> &names) {
    std::vector<StartAppInfo> list;
    int ret = FillInfoToSend(names, list);
    if (ret != 0) {
        return ret;
    }
    // An application without a known process is stopped here; the others
    // when the process manager reports their end.
    if (ApplyEventToEach(names, AppEvent::TERM_REQUEST)) {
        WakeWaiters();
    }
    if (SendTermList(list) != 0) {
        (void)ApplyEventToEach(names, AppEvent::STOP_OVER);
        return -1;
    }
    return 0;
}

int AppGraph::SendTermList(const std::vector<StartAppInfo> &list) {
    if (!PMHandler::GetInstance().TermApp(list)) {
        IAM_LOG(LOG_ERR, "PmHandler.TermApp fail: err=%d.\n", 0);
        return -1;
    }
    return 0;
}

int AppGraph::RestartApp(const std::set<std::string> &names, std::set<std::string> &result, int timeout) {
    // Until its start request is out and the end of what its stop ended was
    // reported, an end is not final: a wait for these applications to run
    // goes on through it.
    RestartBeginUnit(names);
    int ret = StopThenStart(names, result, timeout);
    // Its own wait is over: an end from now on is final (and one met
    // meanwhile by what got no start request, its stop having failed).
    RestartOverUnit(names);
    return ret;
}

void AppGraph::RestartBeginUnit(const std::set<std::string> &names) {
    AppOrder::Unit unit = order_.Enter(names);
    (void)ApplyEventToEach(names, AppEvent::RESTART_BEGIN);
}

void AppGraph::RestartOverUnit(const std::set<std::string> &names) {
    AppOrder::Unit unit = order_.Enter(names);
    if (ApplyEventToEach(names, AppEvent::RESTART_OVER)) {
        WakeWaiters();
    }
}

int AppGraph::StopThenStart(const std::set<std::string> &names, std::set<std::string> &result, int timeout) {
    int ret = StopApps(names, result, timeout);
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "RestartApp: StopApps stage fail ret=%d, want to stop %zu app, finally stop %zu app.\n", ret,
                names.size(), result.size());
        return -1;
    }
    ret = StartApps(names, result, timeout);
    if (ret != 0) {
        IAM_LOG(LOG_ERR,
                "RestartApp: StartApps stage fail ret=%d, want to start %zu app, finally start %zu app.\n", ret,
                names.size(), result.size());
        return -1;
    }
    return 0;
}

// After an abnormal exit (its other steps are in OnResMgrAbnormalExit), in
// the same unit.
void AppGraph::RestartResMgr(const IAMAppInfo &info, AppAction verdict) {
    if (verdict != AppAction::SEND_START) {
        WakeWaiters();  // failed, or the stop or restart it ended is over
        return;
    }
    std::vector<StartAppInfo> list;
    int ret = FillInfoToSend({info.name}, list);
    if (ret == 0) {
        ret = SendStartList(list);
    }
    if (ret != 0) {
        IAM_LOG(LOG_ERR, "Send start %s request to PM failed, ret=%d.\n", info.name.c_str(), ret);
    }
}

}  // namespace VuIam
