// The run-state machine of one managed application: where it stands, the
// events that move it, and what the application table must do on each move.
// NextAppState holds every transition; it is pure, so the table applies it
// under its lock and acts on the result after. In short ("alive": a process
// is known alive, with its pid and the pipe that reported it; "stop":
// stopRequested, with the run state the term request found; "restart":
// restartUnderWay; "other pipe": the report came from the pipe that did not
// report the live process):
//
//   event            when                           next state                          action
//   START_REQUEST    always                         INIT, no stop, no restart           -
//   TERM_REQUEST     nothing alive                  TERM, no stop                       WAKE
//                    alive                          INIT, stop                          -
//   STOP_OVER        stop, still INIT               its state before the stop, no stop  -
//                    otherwise                      no stop                             -
//   RESTART_BEGIN    always                         restart                             -
//   RESTART_OVER     restart                        no restart                          WAKE
//                    otherwise                      unchanged                           -
//   STARTED pid      another pid alive, other pipe  unchanged                           REFUSE
//                    otherwise                      WAIT_RUNNING_SIGNAL, alive pid      -
//   RESTARTED pid    another pid alive, other pipe  unchanged                           REFUSE
//                    otherwise                      alive pid                           -
//   READY            RUNNING                        unchanged                           -
//                    WAIT_RUNNING_SIGNAL            RUNNING                             WAKE
//                    INIT, TERM, FAIL               FAIL                                READY_REFUSED
//   TERM_TIMED_OUT   another pid alive              unchanged                           -
//                    otherwise                      as STOP_OVER                        -
//   EXITED pid       another pid alive              unchanged                           IGNORE
//                    otherwise                      TERM, no stop, nothing alive        WAKE
//   CRASHED pid      another pid alive              unchanged                           IGNORE
//                    stop                           TERM, no stop, nothing alive        STOP_ENDED
//                    otherwise                      nothing alive                       DECIDE_RESTART
//   RESTART_GRANTED  always                         unchanged                           SEND_START
//   RESTART_REFUSED  always                         FAIL                                WAKE
//
// A wait for RUNNING ends at FAIL, and at TERM unless a restart is under way:
// the restart's stop is not the application's end, its start follows.
#ifndef WARDEN_BASE_APP_STATE_H
#define WARDEN_BASE_APP_STATE_H

#include <cstdint>

#include "warden/base/app_info.h"
#include "warden/base/app_types.h"

namespace VuIam {

// Where one application stands.
struct AppState {
    AppRunState runState = INIT;
    // A term request went out, and neither the end of the process nor the
    // failure of the stop has come since: an exit now is the stop itself.
    bool stopRequested = false;
    // Where the application stood when that term request went out: a stop
    // that fails while the process lives on leaves it there.
    AppRunState runStateBeforeStop = INIT;
    // A stop-then-start is under way, and its start request is not out yet.
    bool restartUnderWay = false;
    // The process manager reported a process started and not yet its end.
    bool processAlive = false;
    uint32_t pid = 0;  // that process, while processAlive
    // The pipe that reported it: only that pipe may put another pid in its place.
    SourceProcess liveSource = PROCESS_MANAGER;
};

enum class AppEvent : uint32_t {
    START_REQUEST,    // a start request is about to be sent
    TERM_REQUEST,     // a term request is about to be sent
    STOP_OVER,        // the stop's wait is over, or its term request was not sent
    RESTART_BEGIN,    // a restart (a stop, then a start) begins
    RESTART_OVER,     // that restart is over: its start was requested, or it gave up
    STARTED,          // report 0: the process (pid) started
    RESTARTED,        // report 1: the process (pid) was restarted by the process manager
    READY,            // the resource manager's ready message
    TERM_TIMED_OUT,   // report 2: the process (pid) outlived its term request
    EXITED,           // report 3: the process (pid) ended normally
    CRASHED,          // report 4: the process (pid) ended abnormally
    RESTART_GRANTED,  // the restart policy allows a start after the crash
    RESTART_REFUSED,  // it does not
};

enum class AppAction : uint32_t {
    NONE,
    IGNORE,          // a report about a process that is not the live one: log it, do nothing else
    REFUSE,          // a report that would replace the live process, from a pipe that did not report it:
                     // log it as a security event, do nothing else
    WAKE,            // wake the waiters: the application may have reached what they wait for
    READY_REFUSED,   // a ready message in a state that expects none (now FAIL): log it, wake the waiters
    DECIDE_RESTART,  // the crash follows the restart policy: decide, then apply the verdict
    STOP_ENDED,      // the crash is the stop itself: never restarted; wake the waiters
    SEND_START,      // send the start request of the restart
};

struct AppTransition {
    AppState next;
    AppAction action;
};

// The state after event (pid and source: the reported process and the pipe
// that reported it, for reports) and what to do.
AppTransition NextAppState(const AppState &state, AppEvent event, uint32_t pid = 0,
                           SourceProcess source = PROCESS_MANAGER);

// How a wait for expected stands for one application.
enum class AppWaitResult : uint32_t { PENDING, DONE, FAILED };

// untilSucceedFinished: an on-until-succeed application that ran, which counts
// as started whatever is expected.
AppWaitResult WaitResultOf(const AppState &state, bool untilSucceedFinished, AppRunState expected);

}  // namespace VuIam

#endif
