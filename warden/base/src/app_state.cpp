#include "warden/base/app_state.h"

namespace VuIam {
namespace {

// An end report names a process, and a process is known alive that is not it.
bool AboutAnotherProcess(const AppState &state, uint32_t pid) {
    return state.processAlive && pid != state.pid;
}

// A start or restart report brought a process (pid, reported by source)
// while none was known. Unless the restart's stop still awaits the end of
// one that was on its way, it is the one every start was waiting for.
void TakeNewProcess(AppState &next, uint32_t pid, SourceProcess source) {
    // What ended before it can no longer be confused with it.
    next.ended.Clear();
    next.processAlive = true;
    next.pid = pid;
    next.liveSource = source;
    next.channelsOpen = false;
    if (!next.restartEndDue) {
        next.restartStartReportDue = false;
    }
    // A start report came: nothing is on its way any more.
    next.startOnItsWay = false;
}

// The process is reported started: it gets its channels. During a stop it
// stays stopping; should the stop fail, it waits for its ready.
AppTransition Open(AppState next) {
    if (next.stopRequested && next.runState == INIT) {
        next.runStateBeforeStop = WAIT_RUNNING_SIGNAL;
    } else {
        next.runState = WAIT_RUNNING_SIGNAL;
    }
    next.channelsOpen = true;
    AppTransition step{next, AppAction::NONE};
    step.openChannels = true;
    return step;
}

// No process of the application is known any more.
void ForgetProcess(AppState &next) {
    next.processAlive = false;
    next.pid = 0;
    next.channelsOpen = false;
}

// A process came while none was alive (pid taken into next). One that comes
// after a stop, or while a stop awaits it, is asked to end again: the first
// term request found nothing to end. After a stop it gets no channels and the
// application stays stopped; one a stop awaited is opened as any process
// being stopped, and counts if it outlives the stop.
AppTransition Arrived(const AppState &state, AppState next, bool open) {
    if (state.stopped) {
        next.stopRequested = true;
        next.runStateBeforeStop = TERM;
        AppTransition step{next, AppAction::NONE};
        step.termAgain = true;
        return step;
    }
    const bool awaited = state.stopRequested && state.stopAwaitsStart;
    next.stopAwaitsStart = false;
    next.stopped = false;
    AppTransition step = open ? Open(next) : AppTransition{next, AppAction::NONE};
    step.termAgain = awaited;
    return step;
}

// A start or restart report of another pid than the live one: the process
// manager replaces the live process (which ends first, as the end the
// restart's stop awaited if one was due); from EM it is refused.
AppTransition Replace(const AppState &state, uint32_t pid, SourceProcess source) {
    if (source != PROCESS_MANAGER) {
        return {state, AppAction::REFUSE};
    }
    AppState next = state;
    // The replaced process's end is the one a restart's stop awaited: the
    // new process is the restarted one.
    next.restartEndDue = false;
    TakeNewProcess(next, pid, source);
    next.ended.Add(state.pid);
    AppTransition step = Arrived(state, next, true);
    step.action = AppAction::REPLACE;
    step.closeChannelsOf = state.pid;
    return step;
}

// The live process (or the one on its way, unknown) ended: TERM. The end
// the restart's stop was waiting for is not final.
AppTransition EndProcess(const AppState &state, uint32_t pid, AppAction action) {
    AppState next = state;
    // The end of a stop (not a restart's, which starts it again) leaves the
    // application stopped.
    next.stopped = state.stopped || (state.stopRequested && !RestartMarked(state));
    if (pid != 0) {
        next.ended.Add(pid);
    }
    next.runState = TERM;
    next.stopRequested = false;
    next.stopAwaitsStart = false;
    ForgetProcess(next);
    next.restartEndDue = false;
    AppTransition step{next, action};
    step.closeChannelsOf = pid;
    return step;
}

// The stop is over and the process lives on: back where it stood, unless a
// report moved it meanwhile.
void EndStopWithProcessAlive(AppState &next, const AppState &state) {
    if (state.stopRequested && state.runState == INIT) {
        next.runState = state.runStateBeforeStop;
    }
    next.stopRequested = false;
    next.stopAwaitsStart = false;
}

AppTransition Stay(const AppState &state, AppAction action = AppAction::NONE) {
    return {state, action};
}

// The end of a process that is not the live one: nothing changes, but a
// late report of its start must not bring it back.
AppTransition EndOfAnother(const AppState &state, uint32_t pid) {
    AppState next = state;
    next.ended.Add(pid);
    return {next, AppAction::IGNORE};
}

// The process manager's report of the live pid makes it the process
// manager's, whoever reported it first.
bool TakenOverByProcessManager(const AppState &state, SourceProcess source) {
    return source == PROCESS_MANAGER && state.liveSource != PROCESS_MANAGER;
}

AppTransition OnStarted(const AppState &state, uint32_t pid, SourceProcess source) {
    if (state.ended.Has(pid)) {
        return Stay(state, AppAction::ENDED_ALREADY);
    }
    if (state.processAlive && state.pid == pid) {
        AppState next = state;
        // Nobody wants the process of a stopped application: it stays unopened.
        const bool keepsItsChannels = state.channelsOpen || state.stopped;
        if (TakenOverByProcessManager(state, source)) {
            next.liveSource = PROCESS_MANAGER;
        } else if (keepsItsChannels) {
            return Stay(state, AppAction::DUPLICATE);
        }
        // Taken from a restart report: its start report opens it.
        return keepsItsChannels ? AppTransition{next, AppAction::NONE} : Open(next);
    }
    if (state.processAlive) {
        return Replace(state, pid, source);
    }
    AppState next = state;
    TakeNewProcess(next, pid, source);
    return Arrived(state, next, true);
}

AppTransition OnRestarted(const AppState &state, uint32_t pid, SourceProcess source) {
    if (state.ended.Has(pid)) {
        return Stay(state, AppAction::ENDED_ALREADY);
    }
    if (AboutAnotherProcess(state, pid)) {
        return Replace(state, pid, source);
    }
    if (state.processAlive) {
        AppState next = state;
        if (TakenOverByProcessManager(state, source)) {
            next.liveSource = PROCESS_MANAGER;
        }
        return {next, AppAction::NONE};
    }
    AppState next = state;
    TakeNewProcess(next, pid, source);
    return Arrived(state, next, false);
}

AppTransition OnReady(const AppState &state, uint32_t pid) {
    if (!(state.processAlive && state.channelsOpen && state.pid == pid)) {
        return Stay(state, AppAction::READY_IGNORED);
    }
    AppState next = state;
    if (state.runState == RUNNING) {
        return Stay(state);
    }
    if (state.runState == WAIT_RUNNING_SIGNAL) {
        next.runState = RUNNING;
        return {next, AppAction::WAKE};
    }
    if (state.stopRequested && state.runState == INIT) {
        // Sent before the term request reached it: the process did become
        // ready, which counts if it outlives the stop.
        next.runStateBeforeStop = RUNNING;
        return {next, AppAction::LATE_READY};
    }
    if ((state.runState == INIT || state.runState == TERM) && state.restartStartReportDue) {
        // The restart's new process is due: this is the late ready of what
        // it ended or the early one of what it started.
        return Stay(state, AppAction::READY_IGNORED);
    }
    next.runState = FAIL;
    return {next, AppAction::READY_REFUSED};
}

AppTransition OnCrashed(const AppState &state, uint32_t pid) {
    if (state.ended.Has(pid)) {
        return Stay(state, AppAction::ENDED_ALREADY);
    }
    if (AboutAnotherProcess(state, pid)) {
        return EndOfAnother(state, pid);
    }
    // The stop's own end, or an end during a restart, which starts the
    // application anyway: never restarted by policy.
    if (state.stopRequested || RestartMarked(state)) {
        return EndProcess(state, pid, AppAction::STOP_ENDED);
    }
    AppState next = state;
    ForgetProcess(next);
    // Read before its own start, if none was known: that start changes nothing.
    next.ended.Add(pid);
    // The policy decides what comes next: a start, or FAIL.
    next.stopped = false;
    AppTransition step{next, AppAction::DECIDE_RESTART};
    step.closeChannelsOf = pid;
    return step;
}

}  // namespace

bool EndedPids::Has(uint32_t pid) const {
    for (uint32_t i = 0; i < count; ++i) {
        if (pids[i] == pid) {
            return true;
        }
    }
    return false;
}

void EndedPids::Add(uint32_t pid) {
    if (Has(pid)) {
        return;
    }
    if (count == kEndedPidMemory) {
        for (uint32_t i = 1; i < count; ++i) {
            pids[i - 1] = pids[i];
        }
        --count;
    }
    pids[count++] = pid;
}

bool RestartMarked(const AppState &state) {
    return state.restartStartDue || state.restartEndDue || state.restartStartReportDue;
}

bool IsStopped(const AppState &state) {
    return state.runState == TERM && !state.processAlive;
}

bool IsStartedByProcessManager(const AppState &state) {
    return (state.runState == WAIT_RUNNING_SIGNAL || state.runState == RUNNING) &&
           !(state.processAlive && state.liveSource != PROCESS_MANAGER);
}

AppTransition NextAppState(const AppState &state, AppEvent event, uint32_t pid, SourceProcess source) {
    AppState next = state;
    switch (event) {
        case AppEvent::START_REQUEST:
            next.runState = INIT;
            next.stopRequested = false;
            next.stopAwaitsStart = false;
            next.stopped = false;
            ++next.startRequest;
            next.restartStartDue = false;
            next.startOnItsWay = true;
            // A restart's start: what ends before the new process is
            // reported is not the application's end.
            next.restartStartReportDue = state.restartStartReportDue || state.restartStartDue;
            return {next, AppAction::NONE};

        case AppEvent::TERM_REQUEST:
            // A restart's stop: the end of what it stops is not final, even
            // when no process is known but one is on its way. With none
            // alive nor on its way, the first start report after the
            // restart's start request is the restarted process.
            next.restartEndDue =
                state.restartEndDue || (state.restartStartDue && (state.processAlive || state.startOnItsWay));
            // A stop that finds a process on its way waits for its start
            // and end: that process is not wanted any more, and during a
            // restart it is not the restarted one.
            next.stopAwaitsStart = (state.stopRequested && state.stopAwaitsStart) ||
                                   (!state.processAlive && state.startOnItsWay);
            if (!state.processAlive && !next.stopAwaitsStart) {
                // Nothing to end: the stop is done.
                next.runState = TERM;
                next.stopRequested = false;
                next.stopped = state.stopped || !RestartMarked(state);
                return {next, AppAction::WAKE};
            }
            if (!state.stopRequested) {
                next.runStateBeforeStop = state.runState;  // a repeated term request keeps the first's
            }
            next.runState = INIT;
            next.stopRequested = true;
            return {next, AppAction::NONE};

        case AppEvent::STOP_OVER:
            if (state.stopRequested && !state.processAlive) {
                // The process on its way never came: the stop is done as if
                // it had ended, and nothing counts as on its way any more.
                AppTransition step = EndProcess(state, 0, AppAction::WAKE);
                step.next.startOnItsWay = false;
                return step;
            }
            // A process that has not ended by now outlives the stop: its
            // later end follows the policy.
            EndStopWithProcessAlive(next, state);
            return {next, AppAction::NONE};

        case AppEvent::START_WAIT_OVER:
            // The process manager left that start request unanswered; a
            // newer one is still on its way.
            if (pid == state.startRequest) {
                next.startOnItsWay = false;
            }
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

        case AppEvent::BOOT_START_AWAITED:
            next.startOnItsWay = true;
            return {next, AppAction::NONE};

        case AppEvent::STARTED:
            return OnStarted(state, pid, source);

        case AppEvent::RESTARTED:
            return OnRestarted(state, pid, source);

        case AppEvent::READY:
            return OnReady(state, pid);

        case AppEvent::TERM_TIMED_OUT:
            // A stop that awaits the process on its way ends with the end
            // of that process or with its own wait, not with the word of
            // one that was never reported.
            if (state.ended.Has(pid) || AboutAnotherProcess(state, pid) ||
                (state.stopAwaitsStart && !state.processAlive)) {
                return Stay(state);
            }
            EndStopWithProcessAlive(next, state);
            return {next, AppAction::NONE};

        case AppEvent::EXITED:
            if (state.ended.Has(pid)) {
                return Stay(state, AppAction::ENDED_ALREADY);
            }
            if (AboutAnotherProcess(state, pid)) {
                return EndOfAnother(state, pid);
            }
            return EndProcess(state, pid, AppAction::WAKE);

        case AppEvent::CRASHED:
            return OnCrashed(state, pid);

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
    if (expected == TERM && state.runState == TERM && !IsStopped(state)) {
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
