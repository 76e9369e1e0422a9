#include "warden/base/app_state.h"

namespace VuIam {
namespace {

// An end report names a process, and a process is known alive that is not it.
bool AboutAnotherProcess(const AppState &state, uint32_t pid) {
    return state.processAlive && pid != state.pid;
}

// The live process is pid, reported by source.
void TakeLiveProcess(AppState &next, uint32_t pid, SourceProcess source) {
    next.processAlive = true;
    next.pid = pid;
    next.liveSource = source;
}

// A start or restart report of another pid than the live one: the process
// manager replaces the live process (which ends first, as the end the
// restart's stop awaited if one was due); from EM it is refused.
AppTransition Replace(const AppState &state, uint32_t pid, SourceProcess source) {
    if (source != PROCESS_MANAGER) {
        return {state, AppAction::REFUSE};
    }
    AppState next = state;
    next.runState = WAIT_RUNNING_SIGNAL;
    next.restartEndDue = false;
    next.restartStartReportDue = false;
    TakeLiveProcess(next, pid, source);
    return {next, AppAction::REPLACE};
}

// The live process (or the one on its way, unknown) ended: TERM. The end
// the restart's stop was waiting for is not final.
void EndProcess(AppState &next) {
    next.runState = TERM;
    next.stopRequested = false;
    next.processAlive = false;
    next.pid = 0;
    next.restartEndDue = false;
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

bool RestartMarked(const AppState &state) {
    return state.restartStartDue || state.restartEndDue || state.restartStartReportDue;
}

AppTransition NextAppState(const AppState &state, AppEvent event, uint32_t pid, SourceProcess source) {
    AppState next = state;
    switch (event) {
        case AppEvent::START_REQUEST:
            next.runState = INIT;
            next.stopRequested = false;
            next.restartStartDue = false;
            // A restart's start: what ends before the new process is
            // reported is not the application's end.
            next.restartStartReportDue = state.restartStartReportDue || state.restartStartDue;
            return {next, AppAction::NONE};

        case AppEvent::TERM_REQUEST:
            // A restart's stop: the end of what it stops is not final, even
            // when no process is known (one may be on its way).
            next.restartEndDue = state.restartEndDue || state.restartStartDue;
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
            next.restartStartDue = true;
            return {next, AppAction::NONE};

        case AppEvent::RESTART_OVER:
            if (!RestartMarked(state)) {
                return Stay(state);
            }
            // The restart's wait is over: an end from now on is final.
            next.restartStartDue = false;
            next.restartEndDue = false;
            next.restartStartReportDue = false;
            return {next, AppAction::WAKE};

        case AppEvent::STARTED:
            if (state.processAlive && state.pid == pid) {
                return Stay(state, AppAction::DUPLICATE);
            }
            if (state.processAlive) {
                return Replace(state, pid, source);
            }
            next.runState = WAIT_RUNNING_SIGNAL;
            if (!state.restartEndDue) {
                // Not the process the restart's stop ended: the new one.
                next.restartStartReportDue = false;
            }
            TakeLiveProcess(next, pid, source);
            return {next, AppAction::NONE};

        case AppEvent::RESTARTED:
            if (AboutAnotherProcess(state, pid)) {
                return Replace(state, pid, source);
            }
            if (!state.processAlive) {
                TakeLiveProcess(next, pid, source);
            }
            return {next, AppAction::NONE};

        case AppEvent::READY:
            if (state.runState == RUNNING) {
                return Stay(state);
            }
            if (state.runState == WAIT_RUNNING_SIGNAL) {
                next.runState = RUNNING;
                return {next, AppAction::WAKE};
            }
            if (state.stopRequested && state.runState == INIT) {
                // Sent before the term request reached it: the process did
                // become ready, which counts if it outlives the stop.
                next.runStateBeforeStop = RUNNING;
                return {next, AppAction::LATE_READY};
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
            EndProcess(next);
            return {next, AppAction::WAKE};

        case AppEvent::CRASHED:
            if (AboutAnotherProcess(state, pid)) {
                return Stay(state, AppAction::IGNORE);
            }
            // The stop's own end, or an end during a restart, which starts
            // the application anyway: never restarted by policy.
            if (state.stopRequested || RestartMarked(state)) {
                EndProcess(next);
                return {next, AppAction::STOP_ENDED};
            }
            next.processAlive = false;
            next.pid = 0;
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
    // A process that lives on has not stopped, whatever the run state it
    // stood in before the stop (a restart report can leave one under TERM).
    if (expected == TERM && state.runState == TERM && state.processAlive) {
        return AppWaitResult::PENDING;
    }
    if (state.runState == expected || untilSucceedFinished) {
        return AppWaitResult::DONE;
    }
    // An application that ended cannot become ready any more, unless the
    // end is a restart's stop and its start is still to come.
    if (expected == RUNNING && state.runState == TERM && !RestartMarked(state)) {
        return AppWaitResult::FAILED;
    }
    return AppWaitResult::PENDING;
}

}  // namespace VuIam
