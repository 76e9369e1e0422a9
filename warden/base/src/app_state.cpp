#include "warden/base/app_state.h"

namespace VuIam {
namespace {

// An end report names a process, and a process is known alive that is not it.
bool AboutAnotherProcess(const AppState &state, uint32_t pid) {
    return state.processAlive && pid != state.pid;
}

// A start or restart report that would put another pid in the live one's
// place, from the pipe that did not report the live one: only the pipe that
// runs the process may say it was replaced.
bool ReplacesFromTheOtherPipe(const AppState &state, uint32_t pid, SourceProcess source) {
    return AboutAnotherProcess(state, pid) && source != state.liveSource;
}

// The live process is pid, reported by source (the first reporter stays the
// owner of a pid it reported).
void TakeLiveProcess(AppState &next, const AppState &state, uint32_t pid, SourceProcess source) {
    if (!(state.processAlive && state.pid == pid)) {
        next.liveSource = source;
    }
    next.processAlive = true;
    next.pid = pid;
}

// The stop is over and the process lives on: back where it stood, unless a
// report moved it meanwhile.
void EndStopWithProcessAlive(AppState &next, const AppState &state) {
    if (state.stopRequested && state.runState == INIT) {
        next.runState = state.runStateBeforeStop;
    }
    next.stopRequested = false;
}

AppTransition Stay(const AppState &state, AppAction action = AppAction::NONE) {
    return {state, action};
}

}  // namespace

AppTransition NextAppState(const AppState &state, AppEvent event, uint32_t pid, SourceProcess source) {
    AppState next = state;
    switch (event) {
        case AppEvent::START_REQUEST:
            next.runState = INIT;
            next.stopRequested = false;
            next.restartUnderWay = false;
            return {next, AppAction::NONE};

        case AppEvent::TERM_REQUEST:
            if (!state.processAlive) {
                // Nothing to end: the stop is done.
                next.runState = TERM;
                next.stopRequested = false;
                return {next, AppAction::WAKE};
            }
            if (!state.stopRequested) {
                next.runStateBeforeStop = state.runState;  // a repeated term request keeps the first's
            }
            next.runState = INIT;
            next.stopRequested = true;
            return {next, AppAction::NONE};

        case AppEvent::STOP_OVER:
            // A process that has not ended by now outlives the stop: its
            // later end follows the policy.
            EndStopWithProcessAlive(next, state);
            return {next, AppAction::NONE};

        case AppEvent::RESTART_BEGIN:
            next.restartUnderWay = true;
            return {next, AppAction::NONE};

        case AppEvent::RESTART_OVER:
            if (!state.restartUnderWay) {
                return Stay(state);
            }
            // Gave up before its start: an end it met is final now.
            next.restartUnderWay = false;
            return {next, AppAction::WAKE};

        case AppEvent::STARTED:
            if (ReplacesFromTheOtherPipe(state, pid, source)) {
                return Stay(state, AppAction::REFUSE);
            }
            next.runState = WAIT_RUNNING_SIGNAL;
            TakeLiveProcess(next, state, pid, source);
            return {next, AppAction::NONE};

        case AppEvent::RESTARTED:
            if (ReplacesFromTheOtherPipe(state, pid, source)) {
                return Stay(state, AppAction::REFUSE);
            }
            TakeLiveProcess(next, state, pid, source);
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
            EndStopWithProcessAlive(next, state);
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
    // An application that ended cannot become ready any more, unless the
    // end is a restart's stop and its start is still to come.
    if (expected == RUNNING && state.runState == TERM && !state.restartUnderWay) {
        return AppWaitResult::FAILED;
    }
    return AppWaitResult::PENDING;
}

}  // namespace VuIam
