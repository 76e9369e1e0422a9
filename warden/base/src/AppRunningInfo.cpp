/*
 * Holds the start settings of one application and decides, after an abnormal exit, whether it is
 * started again. The policy that SetRestartPolicy derives from text is what NeedRestart later acts
 * on: it passes this object as the restart window to DecideRestart and turns the verdict into a
 * log line and a bool. NeedRestart changes the restart count, so it is to be called once per exit
 * and not as a plain query.
 */
#include "warden/base/AppRunningInfo.h"

#include <cctype>

#include "warden/base/iam_log.h"

namespace VuIam {

const char *AppRunStateName(AppRunState state) {
    switch (state) {
        case INIT:
            return "INIT";
        case WAIT_RUNNING_SIGNAL:
            return "WAIT_RUNNING_SIGNAL";
        case RUNNING:
            return "RUNNING";
        case TERM:
            return "TERM";
        case FAIL:
            return "FAIL";
    }
    return "UNKNOWN";
}

// Lower-cases text in place, so the caller's string changes too: "On-Failure" becomes
// "on-failure". Empty text and "no" give RESTART_NO silently; an unknown word gives it with a
// warning.
void AppRunningInfo::SetRestartPolicy(std::string &text) {
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (text == "on-failure") {
        restartPolicy = RESTART_ON_FAILURE;
    } else if (text == "on-forever") {
        restartPolicy = RESTART_ON_FOREVER;
    } else if (text == "on-until-succeed") {
        restartPolicy = RESTART_ON_UNTIL_SUCCEED;
    } else {
        restartPolicy = RESTART_NO;
        if (!text.empty() && text != "no") {
            IAM_LOG(LOG_WARNING,
                    "App %s's restart config is invalid, so restart as default, default value is no.\n",
                    name.c_str());
        }
    }
}

// Only raises the flag: a later call with kPriorityBelow or more leaves an earlier true standing.
void AppRunningInfo::SetPriority(uint64_t priority) {
    if (priority < kPriorityBelow) {
        isPriority = true;
    }
}

void AppRunningInfo::SetStartArgs(const std::vector<std::string> &args) {
    startArgs = args;
}

std::vector<std::string> &AppRunningInfo::GetStartArgs() {
    return startArgs;
}

bool AppRunningInfo::IsOnUntilSucceed() const {
    return restartPolicy == RESTART_ON_UNTIL_SUCCEED;
}

bool AppRunningInfo::IsUntilSucceedFinished() const {
    return IsOnUntilSucceed() && (runState == RUNNING || runState == TERM);
}

bool AppRunningInfo::NeedRestart() {
    if (runState == TERM) {
        // DecideRestart is not reached on this path, so the decision is counted here to keep
        // restartCount at decisions minus one.
        ++restartCount;
        IAM_LOG(LOG_ERR, "Remgr %s has been terminated, will not restart it.", name.c_str());
        return false;
    }
    RestartDecision decision = DecideRestart(*this, Clock().Now());
    switch (decision.verdict) {
        case RestartVerdict::RESTART:
            if (restartPolicy == RESTART_ON_FOREVER) {
                // restartCount starts at -1 and already includes this decision: the first restart
                // finds 0 and logs 1.
                IAM_LOG(LOG_ERR, "Remgr %s abnormal exit, restart it %d times.", name.c_str(), restartCount + 1);
            } else {
                IAM_LOG(LOG_ERR, "Remgr %s abnormal exit, restart it again.", name.c_str());
            }
            return true;
        case RestartVerdict::REFUSED_BY_POLICY:
            IAM_LOG(LOG_ERR, "Remgr %s abnormal exit, will not restart it.", name.c_str());
            return false;
        case RestartVerdict::REFUSED_BY_WINDOW:
            IAM_LOG(LOG_ERR, "Resmgr %s has restart %d times in recent %ld ms, will not restart it again.",
                    name.c_str(), kMaxRestartsInWindow, decision.oldestAgeMs);
            return false;
    }
    return false;
}

}  // namespace VuIam
