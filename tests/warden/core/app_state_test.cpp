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

AppState Restarting(AppState state) {
    state.restartUnderWay = true;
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
           (s.restartUnderWay ? " restart-under-way" : "") +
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
        {"a start report takes its pid", S(INIT, kNoStop, 7), AppEvent::STARTED, 9, S(WAIT_RUNNING_SIGNAL, kNoStop, 9),
         AppAction::NONE},
        {"a start report after the end", S(TERM), AppEvent::STARTED, 9, S(WAIT_RUNNING_SIGNAL, kNoStop, 9),
         AppAction::NONE},
        {"a restart report takes its pid and nothing else", S(RUNNING, kNoStop, 7), AppEvent::RESTARTED, 9,
         S(RUNNING, kNoStop, 9), AppAction::NONE},
        {"a start report of another pid from the other pipe is refused", S(RUNNING, kNoStop, 7), AppEvent::STARTED,
         9, S(RUNNING, kNoStop, 7), AppAction::REFUSE, EXECUTION_MANAGER},
        {"... a restart report too", S(RUNNING, kNoStop, 7), AppEvent::RESTARTED, 9, S(RUNNING, kNoStop, 7),
         AppAction::REFUSE, EXECUTION_MANAGER},
        {"... either way round", ViaEm(S(RUNNING, kNoStop, 7)), AppEvent::STARTED, 9, ViaEm(S(RUNNING, kNoStop, 7)),
         AppAction::REFUSE},
        {"the pipe that reported the live process replaces it", ViaEm(S(RUNNING, kNoStop, 7)),
         AppEvent::RESTARTED, 9, ViaEm(S(RUNNING, kNoStop, 9)), AppAction::NONE, EXECUTION_MANAGER},
        {"the live pid from the other pipe: taken, its pipe stays the owner", S(RUNNING, kNoStop, 7),
         AppEvent::STARTED, 7, S(WAIT_RUNNING_SIGNAL, kNoStop, 7), AppAction::NONE, EXECUTION_MANAGER},
        {"nothing alive: a start report from either pipe is taken", S(TERM), AppEvent::STARTED, 9,
         ViaEm(S(WAIT_RUNNING_SIGNAL, kNoStop, 9)), AppAction::NONE, EXECUTION_MANAGER},
        {"an end report of the live pid from the other pipe is taken", S(RUNNING, kNoStop, 7), AppEvent::EXITED, 7,
         S(TERM), AppAction::WAKE, EXECUTION_MANAGER},
        {"ready while its signal is awaited", S(WAIT_RUNNING_SIGNAL, kNoStop, 7), AppEvent::READY, 0,
         S(RUNNING, kNoStop, 7), AppAction::WAKE},
        {"ready again", S(RUNNING, kNoStop, 7), AppEvent::READY, 0, S(RUNNING, kNoStop, 7), AppAction::NONE},
        {"ready before the start report", S(INIT, kNoStop, 7), AppEvent::READY, 0, S(FAIL, kNoStop, 7),
         AppAction::READY_REFUSED},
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
        {"its stop ends the process: TERM, the restart still under way",
         Restarting(S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL)), AppEvent::EXITED, 7, Restarting(S(TERM)),
         AppAction::WAKE},
        {"its start request: the restart is no longer under way", Restarting(S(TERM)), AppEvent::START_REQUEST, 0,
         S(INIT), AppAction::NONE},
        {"a restart over without its start: the end is final, waiters told", Restarting(S(TERM)),
         AppEvent::RESTART_OVER, 0, S(TERM), AppAction::WAKE},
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
        bool restarting = false;  // a restart of it is under way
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
        {TERM, false, RUNNING, AppWaitResult::PENDING, true},  // a restart's stop: its start follows
        {TERM, false, TERM, AppWaitResult::DONE, true},        // the restart's own stop is done
        {FAIL, false, RUNNING, AppWaitResult::FAILED, true},
    };
    for (const auto &row : rows) {
        AppState state = row.restarting ? Restarting(S(row.state)) : S(row.state);
        EXPECT_EQ(WaitResultOf(state, row.untilSucceedFinished, row.expected), row.result)
            << AppRunStateName(row.state) << " waiting for " << AppRunStateName(row.expected)
            << (row.untilSucceedFinished ? " (ran)" : "") << (row.restarting ? " (restarting)" : "");
    }
}

}  // namespace
