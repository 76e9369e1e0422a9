#include "warden/base/app_state.h"

namespace VuIam {
namespace {

// An end report names a process, and a process is known alive that is not it.
bool AboutAnotherProcess(const AppState &state, uint32_t pid) {
    return state.processAlive && pid != state.pid;
}

AppTransition Stay(const AppState &state, AppAction action = AppAction::NONE) {
    return {state, action};
}

}  // namespace

AppTransition NextAppState(const AppState &state, AppEvent event, uint32_t pid) {
    AppState next = state;
    switch (event) {
        case AppEvent::START_REQUEST:
            next.runState = INIT;
            next.stopRequested = false;
            return {next, AppAction::NONE};

        case AppEvent::TERM_REQUEST:
            if (!state.processAlive) {
                // Nothing to end: the stop is done.
                next.runState = TERM;
                next.stopRequested = false;
                return {next, AppAction::WAKE};
            }
            next.runState = INIT;
            next.stopRequested = true;
            return {next, AppAction::NONE};

        case AppEvent::STOP_OVER:
            // A process that has not ended by now outlives the stop: its
            // later end follows the policy.
            next.stopRequested = false;
            return {next, AppAction::NONE};

        case AppEvent::STARTED:
            next.runState = WAIT_RUNNING_SIGNAL;
            next.processAlive = true;
            next.pid = pid;
            return {next, AppAction::NONE};

        case AppEvent::RESTARTED:
            next.processAlive = true;
            next.pid = pid;
            return {next, AppAction::NONE};

        case AppEvent::READY:
            if (state.runState == RUNNING) {
                return Stay(state);
            }
            if (state.runState == WAIT_RUNNING_SIGNAL) {
                next.runState = RUNNING;
                return {next, AppAction::WAKE};
            }
            next.runState = FAIL;
            return {next, AppAction::READY_REFUSED};

        case AppEvent::TERM_TIMED_OUT:
            if (AboutAnotherProcess(state, pid)) {
                return Stay(state);
            }
            next.stopRequested = false;
            return {next, AppAction::NONE};

        case AppEvent::EXITED:
            if (AboutAnotherProcess(state, pid)) {
                return Stay(state, AppAction::IGNORE);
            }
            next.runState = TERM;
            next.stopRequested = false;
            next.processAlive = false;
            next.pid = 0;
            return {next, AppAction::WAKE};

        case AppEvent::CRASHED:
            if (AboutAnotherProcess(state, pid)) {
                return Stay(state, AppAction::IGNORE);
            }
            next.processAlive = false;
            next.pid = 0;
            if (state.stopRequested) {
                next.runState = TERM;
                next.stopRequested = false;
                return {next, AppAction::STOP_ENDED};
            }
            return {next, AppAction::DECIDE_RESTART};

        case AppEvent::RESTART_GRANTED:
            // The start request that follows moves the state.
            return Stay(state, AppAction::SEND_START);

        case AppEvent::RESTART_REFUSED:
            next.runState = FAIL;
            return {next, AppAction::WAKE};
    }
    return Stay(state);
}

AppWaitResult WaitResultOf(const AppState &state, bool untilSucceedFinished, AppRunState expected) {
    if (state.runState == FAIL) {
        return AppWaitResult::FAILED;
    }
    if (state.runState == expected || untilSucceedFinished) {
        return AppWaitResult::DONE;
    }
    // An application that ended cannot become ready any more.
    if (expected == RUNNING && state.runState == TERM) {
        return AppWaitResult::FAILED;
    }
    return AppWaitResult::PENDING;
}

}  // namespace VuIam
