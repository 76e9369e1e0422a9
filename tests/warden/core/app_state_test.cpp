// The run-state machine of one application, transition by transition, and
// when a wait for a run state ends.
#include <gtest/gtest.h>

#include <string>

#include "warden/base/app_state.h"

using namespace VuIam;

namespace {

constexpr bool kStop = true;
constexpr bool kNoStop = false;

// before: where it stood when its term request went out (with a stop).
AppState S(AppRunState run, bool stopRequested = false, uint32_t livePid = 0, AppRunState before = INIT) {
    AppState state;
    state.runState = run;
    state.stopRequested = stopRequested;
    state.runStateBeforeStop = before;
    state.processAlive = livePid != 0;
    state.pid = livePid;
    return state;
}

// A restart's marks: its start request not out yet; the end of what its stop
// ended not reported yet; that end came after the start request.
AppState Restarting(AppState state) {
    state.restartStartDue = true;
    return state;
}
AppState EndDue(AppState state) {
    state.restartEndDue = true;
    return state;
}
AppState NewStartDue(AppState state) {
    state.restartStartReportDue = true;
    return state;
}

// The live process was reported on the execution manager's pipe.
AppState ViaEm(AppState state) {
    state.liveSource = EXECUTION_MANAGER;
    return state;
}

std::string Text(const AppState &s) {
    return std::string(AppRunStateName(s.runState)) +
           (s.stopRequested ? std::string(" stop-requested from ") + AppRunStateName(s.runStateBeforeStop) : "") +
           (s.restartStartDue ? " restart-start-due" : "") + (s.restartEndDue ? " restart-end-due" : "") +
           (s.restartStartReportDue ? " new-start-due" : "") +
           (s.processAlive ? " alive pid=" + std::to_string(s.pid) + (s.liveSource == EXECUTION_MANAGER ? " via EM" : "")
                           : " no-process");
}

TEST(AppStateMachine, Transitions) {
    struct Row {
        const char *what;
        AppState before;
        AppEvent event;
        uint32_t pid;
        AppState after;
        AppAction action;
        SourceProcess source = PROCESS_MANAGER;  // of a report
    };
    const Row rows[] = {
        {"a start request clears a stop", S(FAIL, kStop, 7), AppEvent::START_REQUEST, 0, S(INIT, kNoStop, 7),
         AppAction::NONE},
        {"a term request for a live process waits for its end", S(RUNNING, kNoStop, 7), AppEvent::TERM_REQUEST, 0,
         S(INIT, kStop, 7, RUNNING), AppAction::NONE},
        {"... even when it failed", S(FAIL, kNoStop, 7), AppEvent::TERM_REQUEST, 0, S(INIT, kStop, 7, FAIL),
         AppAction::NONE},
        {"a repeated term request keeps where the first found it", S(INIT, kStop, 7, RUNNING),
         AppEvent::TERM_REQUEST, 0, S(INIT, kStop, 7, RUNNING), AppAction::NONE},
        {"a term request without a process is done at once", S(INIT), AppEvent::TERM_REQUEST, 0, S(TERM),
         AppAction::WAKE},
        {"... failed without a process too", S(FAIL), AppEvent::TERM_REQUEST, 0, S(TERM), AppAction::WAKE},
        {"a failed stop from RUNNING: RUNNING again, the process left to the policy", S(INIT, kStop, 7, RUNNING),
         AppEvent::STOP_OVER, 0, S(RUNNING, kNoStop, 7), AppAction::NONE},
        {"... from WAIT_RUNNING_SIGNAL: its ready is still awaited", S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL),
         AppEvent::STOP_OVER, 0, S(WAIT_RUNNING_SIGNAL, kNoStop, 7), AppAction::NONE},
        {"... also when it failed meanwhile", S(FAIL, kStop, 7, RUNNING), AppEvent::STOP_OVER, 0,
         S(FAIL, kNoStop, 7), AppAction::NONE},
        {"... or was reported started meanwhile", S(WAIT_RUNNING_SIGNAL, kStop, 9, RUNNING), AppEvent::STOP_OVER, 0,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), AppAction::NONE},
        {"a stop over after the end changes nothing", S(TERM), AppEvent::STOP_OVER, 0, S(TERM), AppAction::NONE},
        {"a start report with nothing alive takes its pid", S(INIT), AppEvent::STARTED, 9,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), AppAction::NONE},
        {"a start report after the end", S(TERM), AppEvent::STARTED, 9, S(WAIT_RUNNING_SIGNAL, kNoStop, 9),
         AppAction::NONE},
        {"the process manager's start of another pid replaces the live one", S(INIT, kNoStop, 7), AppEvent::STARTED,
         9, S(WAIT_RUNNING_SIGNAL, kNoStop, 9), AppAction::REPLACE},
        {"... its restart of another pid too: the new one is awaited", S(RUNNING, kNoStop, 7), AppEvent::RESTARTED, 9,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), AppAction::REPLACE},
        {"... whatever EM reported before", ViaEm(S(WAIT_RUNNING_SIGNAL, kNoStop, 1)), AppEvent::STARTED, 9,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), AppAction::REPLACE},
        {"... during a stop, which goes on", S(INIT, kStop, 7, RUNNING), AppEvent::STARTED, 9,
         S(WAIT_RUNNING_SIGNAL, kStop, 9, RUNNING), AppAction::REPLACE},
        {"... as the end a restart's stop awaited", EndDue(S(INIT, kNoStop, 7)), AppEvent::STARTED, 9,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), AppAction::REPLACE},
        {"EM's start of another pid is refused", S(RUNNING, kNoStop, 7), AppEvent::STARTED, 9,
         S(RUNNING, kNoStop, 7), AppAction::REFUSE, EXECUTION_MANAGER},
        {"... its restart too", S(RUNNING, kNoStop, 7), AppEvent::RESTARTED, 9, S(RUNNING, kNoStop, 7),
         AppAction::REFUSE, EXECUTION_MANAGER},
        {"... even of a process EM reported", ViaEm(S(RUNNING, kNoStop, 7)), AppEvent::RESTARTED, 9,
         ViaEm(S(RUNNING, kNoStop, 7)), AppAction::REFUSE, EXECUTION_MANAGER},
        {"a start report of the live pid changes nothing", S(RUNNING, kNoStop, 7), AppEvent::STARTED, 7,
         S(RUNNING, kNoStop, 7), AppAction::DUPLICATE},
        {"... from EM either", S(RUNNING, kNoStop, 7), AppEvent::STARTED, 7, S(RUNNING, kNoStop, 7),
         AppAction::DUPLICATE, EXECUTION_MANAGER},
        {"... nor during a stop", S(INIT, kStop, 7, RUNNING), AppEvent::STARTED, 7, S(INIT, kStop, 7, RUNNING),
         AppAction::DUPLICATE},
        {"a restart report of the live pid changes nothing", S(RUNNING, kNoStop, 7), AppEvent::RESTARTED, 7,
         S(RUNNING, kNoStop, 7), AppAction::NONE, EXECUTION_MANAGER},
        {"a restart report with nothing alive takes its pid, nothing else", S(TERM), AppEvent::RESTARTED, 9,
         ViaEm(S(TERM, kNoStop, 9)), AppAction::NONE, EXECUTION_MANAGER},
        {"nothing alive: a start report from either pipe is taken", S(TERM), AppEvent::STARTED, 9,
         ViaEm(S(WAIT_RUNNING_SIGNAL, kNoStop, 9)), AppAction::NONE, EXECUTION_MANAGER},
        {"an end report of the live pid from the other pipe is taken", S(RUNNING, kNoStop, 7), AppEvent::EXITED, 7,
         S(TERM), AppAction::WAKE, EXECUTION_MANAGER},
        {"ready while its signal is awaited", S(WAIT_RUNNING_SIGNAL, kNoStop, 7), AppEvent::READY, 0,
         S(RUNNING, kNoStop, 7), AppAction::WAKE},
        {"ready again", S(RUNNING, kNoStop, 7), AppEvent::READY, 0, S(RUNNING, kNoStop, 7), AppAction::NONE},
        {"ready before the start report", S(INIT, kNoStop, 7), AppEvent::READY, 0, S(FAIL, kNoStop, 7),
         AppAction::READY_REFUSED},
        {"ready of the process being stopped: RUNNING if it outlives the stop",
         S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL), AppEvent::READY, 0, S(INIT, kStop, 7, RUNNING),
         AppAction::LATE_READY},
        {"ready after the end", S(TERM), AppEvent::READY, 0, S(FAIL), AppAction::READY_REFUSED},
        {"ready when failed", S(FAIL), AppEvent::READY, 0, S(FAIL), AppAction::READY_REFUSED},
        {"term timed out: the stop failed, RUNNING again", S(INIT, kStop, 7, RUNNING), AppEvent::TERM_TIMED_OUT, 7,
         S(RUNNING, kNoStop, 7), AppAction::NONE},
        {"term timed out for another pid", S(INIT, kStop, 7, RUNNING), AppEvent::TERM_TIMED_OUT, 8,
         S(INIT, kStop, 7, RUNNING), AppAction::NONE},
        {"term timed out after the stop was over", S(RUNNING, kNoStop, 7), AppEvent::TERM_TIMED_OUT, 7,
         S(RUNNING, kNoStop, 7), AppAction::NONE},
        {"normal end", S(RUNNING, kNoStop, 7), AppEvent::EXITED, 7, S(TERM), AppAction::WAKE},
        {"normal end of a stop", S(INIT, kStop, 7), AppEvent::EXITED, 7, S(TERM), AppAction::WAKE},
        {"normal end of another pid", S(RUNNING, kNoStop, 7), AppEvent::EXITED, 8, S(RUNNING, kNoStop, 7),
         AppAction::IGNORE},
        {"normal end, no process known", S(TERM), AppEvent::EXITED, 8, S(TERM), AppAction::WAKE},
        {"crash: the policy decides", S(RUNNING, kNoStop, 7), AppEvent::CRASHED, 7, S(RUNNING),
         AppAction::DECIDE_RESTART},
        {"crash during a stop: the stop itself", S(INIT, kStop, 7), AppEvent::CRASHED, 7, S(TERM),
         AppAction::STOP_ENDED},
        {"crash of another pid", S(RUNNING, kNoStop, 7), AppEvent::CRASHED, 8, S(RUNNING, kNoStop, 7),
         AppAction::IGNORE},
        {"crash, no process known", S(TERM), AppEvent::CRASHED, 8, S(TERM), AppAction::DECIDE_RESTART},
        {"restart granted: the start request moves it", S(RUNNING), AppEvent::RESTART_GRANTED, 0, S(RUNNING),
         AppAction::SEND_START},
        {"restart refused", S(RUNNING), AppEvent::RESTART_REFUSED, 0, S(FAIL), AppAction::WAKE},
        {"a restart begins", S(WAIT_RUNNING_SIGNAL, kNoStop, 7), AppEvent::RESTART_BEGIN, 0,
         Restarting(S(WAIT_RUNNING_SIGNAL, kNoStop, 7)), AppAction::NONE},
        {"its term request: the end of the process is due", Restarting(S(WAIT_RUNNING_SIGNAL, kNoStop, 7)),
         AppEvent::TERM_REQUEST, 0, EndDue(Restarting(S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL))), AppAction::NONE},
        {"... also with no process known: one may be on its way", Restarting(S(INIT)), AppEvent::TERM_REQUEST, 0,
         EndDue(Restarting(S(TERM))), AppAction::WAKE},
        {"its stop ends the process: TERM, the restart still under way",
         EndDue(Restarting(S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL))), AppEvent::EXITED, 7, Restarting(S(TERM)),
         AppAction::WAKE},
        {"its start request: the restarted process's start is awaited", Restarting(S(TERM)),
         AppEvent::START_REQUEST, 0, NewStartDue(S(INIT)), AppAction::NONE},
        {"... the end still due when its stop found no process", EndDue(Restarting(S(TERM))),
         AppEvent::START_REQUEST, 0, NewStartDue(EndDue(S(INIT))), AppAction::NONE},
        {"a start while the end is due: the process on its way, not the restarted one",
         NewStartDue(EndDue(S(INIT))), AppEvent::STARTED, 7, NewStartDue(EndDue(S(WAIT_RUNNING_SIGNAL, kNoStop, 7))),
         AppAction::NONE},
        {"its end: not final, the restarted process is awaited", NewStartDue(EndDue(S(WAIT_RUNNING_SIGNAL, kNoStop, 7))),
         AppEvent::EXITED, 7, NewStartDue(S(TERM)), AppAction::WAKE},
        {"... a crash of it too, and it is never restarted", NewStartDue(EndDue(S(RUNNING, kNoStop, 7))),
         AppEvent::CRASHED, 7, NewStartDue(S(TERM)), AppAction::STOP_ENDED},
        {"an end with nothing alive before the restarted process: not final", NewStartDue(S(INIT)), AppEvent::EXITED,
         5, NewStartDue(S(TERM)), AppAction::WAKE},
        {"the restarted process's start ends the marks", NewStartDue(S(TERM)), AppEvent::STARTED, 9,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), AppAction::NONE},
        {"a start request after a crash is no restart's", S(TERM), AppEvent::START_REQUEST, 0, S(INIT),
         AppAction::NONE},
        {"a restart over without its start: the end is final, waiters told", Restarting(S(TERM)),
         AppEvent::RESTART_OVER, 0, S(TERM), AppAction::WAKE},
        {"... an end still due is no longer awaited", EndDue(S(INIT)), AppEvent::RESTART_OVER, 0, S(INIT),
         AppAction::WAKE},
        {"... nor a new start", NewStartDue(S(TERM)), AppEvent::RESTART_OVER, 0, S(TERM), AppAction::WAKE},
        {"a restart over after its start changes nothing", S(INIT), AppEvent::RESTART_OVER, 0, S(INIT),
         AppAction::NONE},
    };
    for (const auto &row : rows) {
        AppTransition step = NextAppState(row.before, row.event, row.pid, row.source);
        EXPECT_EQ(Text(step.next), Text(row.after)) << row.what;
        EXPECT_EQ(step.action, row.action) << row.what;
    }
}

TEST(AppStateMachine, WhenAWaitEnds) {
    struct Row {
        AppRunState state;
        bool untilSucceedFinished;
        AppRunState expected;
        AppWaitResult result;
        AppState (*restarting)(AppState) = nullptr;  // a restart's mark on it
        uint32_t livePid = 0;
    };
    const Row rows[] = {
        {FAIL, false, RUNNING, AppWaitResult::FAILED},
        {FAIL, false, TERM, AppWaitResult::FAILED},
        {RUNNING, false, RUNNING, AppWaitResult::DONE},
        {TERM, false, TERM, AppWaitResult::DONE},
        {TERM, false, RUNNING, AppWaitResult::FAILED},  // ended while waited for
        {TERM, true, RUNNING, AppWaitResult::DONE},     // on-until-succeed: it ran
        {RUNNING, true, TERM, AppWaitResult::DONE},
        {INIT, false, RUNNING, AppWaitResult::PENDING},
        {WAIT_RUNNING_SIGNAL, false, RUNNING, AppWaitResult::PENDING},
        {INIT, false, TERM, AppWaitResult::PENDING},
        {RUNNING, false, TERM, AppWaitResult::PENDING},
        {TERM, false, RUNNING, AppWaitResult::PENDING, Restarting},  // a restart's stop: its start follows
        {TERM, false, RUNNING, AppWaitResult::PENDING, EndDue},      // not the end of what it stopped
        {TERM, false, RUNNING, AppWaitResult::PENDING, NewStartDue},  // that end came: its new start follows
        {TERM, false, TERM, AppWaitResult::DONE, Restarting},        // the restart's own stop is done
        {FAIL, false, RUNNING, AppWaitResult::FAILED, Restarting},
        // A restart report left a process under TERM: a stop of it is over
        // only at its end.
        {TERM, false, TERM, AppWaitResult::PENDING, nullptr, 7},
        {TERM, true, TERM, AppWaitResult::PENDING, nullptr, 7},
    };
    for (const auto &row : rows) {
        AppState state = S(row.state, false, row.livePid);
        state = row.restarting != nullptr ? row.restarting(state) : state;
        EXPECT_EQ(WaitResultOf(state, row.untilSucceedFinished, row.expected), row.result)
            << AppRunStateName(row.state) << " waiting for " << AppRunStateName(row.expected)
            << (row.untilSucceedFinished ? " (ran)" : "") << (row.restarting != nullptr ? " (restarting)" : "")
            << (row.livePid != 0 ? " (alive)" : "");
    }
}

}  // namespace
