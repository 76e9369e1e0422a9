// The run-state machine of one managed application: where it stands, the
// events that move it, and what the application table must do on each move.
// NextAppState holds every transition, and with it which process's channels
// open and which close; it is pure, so the table applies it under its lock
// and carries the result out after, deciding nothing from the event itself.
//
// Who speaks for the process: the process manager (PROCMGR) starts the
// applications of this table, so its start or restart report is taken
// whatever was recorded before. When it names another pid than a live one,
// the live one ends first, as an end that is never restarted by policy, and
// the application goes on under the new pid. The execution manager (EM) may
// report a process while none is known, and the end of the live one; a start
// or restart from EM that would replace a live pid is refused. A process
// known only from EM is not one the process manager started: a start of the
// application still asks the process manager for one.
//
// In short ("alive": a process is known alive, with its pid; "opened": its
// channels are open, which a start report (state 0) or a replacement does; a
// restart report (state 1) of a new pid only takes the pid; "stop":
// stopRequested, with the run state the term request found; "awaits": that
// stop found no process but one on its way; "stopped": a stop (not a
// restart's) ended the application and no start was requested since; "on its
// way": a start request went out, or the boot awaits the process manager's
// own start, and no start report came since nor did that request's wait run
// out; "ended": the pids whose end was reported, remembered until the next
// process is taken (at most kEndedPidMemory of them); a restart's marks:
// "start due" (its start request is not out yet), "end due" (the end of the
// process its stop ended is not reported yet; set only when a process was
// alive or on its way) and "start report due" (its start request is out and
// the restarted process's start report has not come); a mark keeps a wait
// for RUNNING going through an end):
//
//   event            when                           next state                          action / channels
//   START_REQUEST    always                         INIT, no stop, not stopped, no      -
//                    (of a restart: start report    start due, on its way (request n)
//                    due)
//   START_WAIT_OVER  request n is the last one      not on its way                      -
//   n                otherwise                      unchanged                           -
//   TERM_REQUEST     nothing alive nor on its way   TERM, no stop (stopped unless a     WAKE
//                                                   restart's)
//                    alive, or on its way           INIT, stop (awaits when nothing     -
//                                                   was alive)
//                    (of a restart, with a process alive or on its way: end due)
//   STOP_OVER        stop, nothing alive            TERM, no stop, not on its way,      WAKE
//                                                   no end due (stopped unless a
//                                                   restart's)
//                    stop, still INIT               its state before the stop, no stop  -
//                    otherwise                      no stop                             -
//   RESTART_BEGIN    always                         start due                           -
//   RESTART_OVER     any mark                       no marks                            WAKE
//                    otherwise                      unchanged                           -
//   BOOT_START_AWAITED always                       on its way                          -
//   STARTED pid      an ended pid                   unchanged                           ENDED_ALREADY
//                    the live pid, EM's, PROCMGR    the process manager's (opened if    (open pid if not
//                                                   it was not, and not stopped)        opened)
//                    the live pid, opened or        unchanged                           DUPLICATE
//                    stopped
//                    the live pid, not opened       WAIT_RUNNING_SIGNAL, opened         open pid
//                    another pid alive, EM          unchanged                           REFUSE
//                    another pid alive, PROCMGR     the live pid ended, then as         REPLACE: close the
//                                                   nothing alive; no end due, no       live pid, then as
//                                                   start report due                    below
//                    nothing alive, stopped         alive pid, not opened, stop         TERM AGAIN
//                                                   (from TERM), not on its way
//                    nothing alive, awaits          alive pid, opened, no longer        open pid,
//                                                   awaits, not on its way              TERM AGAIN
//                    nothing alive                  WAIT_RUNNING_SIGNAL, alive pid,     open pid
//                                                   opened, not on its way (no end
//                                                   due: no start report due)
//                    (during a stop, WAIT_RUNNING_SIGNAL is where a failed stop leaves it;
//                    the run state stays INIT)
//   RESTARTED pid    an ended pid                   unchanged                           ENDED_ALREADY
//                    another pid alive, EM          unchanged                           REFUSE
//                    another pid alive, PROCMGR     as STARTED                          REPLACE
//                    nothing alive                  as STARTED, but not opened          as STARTED, but
//                                                                                       nothing opens
//                    the live pid                   unchanged (the process manager's    -
//                                                   if PROCMGR reported it)
//   READY pid        not the live opened pid        unchanged                           READY_IGNORED
//                    RUNNING                        unchanged                           -
//                    WAIT_RUNNING_SIGNAL            RUNNING                             WAKE
//                    stop, still INIT               RUNNING once the stop fails         LATE_READY
//                    INIT or TERM, start report due unchanged                           READY_IGNORED
//                    INIT, TERM, FAIL               FAIL                                READY_REFUSED
//   TERM_TIMED_OUT   an ended pid, another pid      unchanged                           -
//                    alive, or none while the stop
//                    awaits
//                    otherwise                      as STOP_OVER                        -
//   EXITED pid       an ended pid                   unchanged                           ENDED_ALREADY
//                    another pid alive              unchanged, pid ended                IGNORE
//                    otherwise                      TERM, no stop, nothing alive,       WAKE, close pid
//                                                   no end due, pid ended (stopped
//                                                   if it was, or it ends a stop
//                                                   that is not a restart's)
//   CRASHED pid      an ended pid                   unchanged                           ENDED_ALREADY
//                    another pid alive              unchanged, pid ended                IGNORE
//                    stop, or a restart's mark      as EXITED                           STOP_ENDED, close pid
//                    otherwise                      nothing alive, pid ended            DECIDE_RESTART, close pid
//   RESTART_GRANTED  always                         unchanged                           SEND_START
//   RESTART_REFUSED  always                         FAIL                                WAKE
//
// "TERM AGAIN": the process manager is asked to end the application again.
// The first term request found no process to end: a process that comes while
// its stop awaits it, or after a stop, is one nobody wants any more. A stop
// that awaited it fails only if it outlives the stop; until then its ready
// counts as any ready during a stop.
//
// The pid of a ready is the process whose base-service channel carried it:
// a ready from a channel of a process that ended or was replaced, or one that
// comes while the restarted process is due (the late ready of the process the
// restart ended, or the early one of its successor), is nobody's failure.
//
// A wait for RUNNING ends at FAIL, and at TERM unless a restart's mark is on:
// the restart's stop is not the application's end, nor is anything that ends
// before the restarted process is reported; RESTART_OVER (the restart's own
// wait is over, or it gave up) clears the marks, so no wait outlives it. A
// wait for TERM (a stop's) is over only when no process lives (IsStopped).
#ifndef WARDEN_BASE_APP_STATE_H
#define WARDEN_BASE_APP_STATE_H

#include <cstdint>

#include "warden/base/app_info.h"
#include "warden/base/app_types.h"

namespace VuIam {

// How many ended pids an application remembers: a report of one of them is
// stale. The memory is forgotten when the next process is taken, so a reused
// pid is refused only until then.
constexpr uint32_t kEndedPidMemory = 8;

// The pids whose end was reported, newest last; the oldest goes when full.
struct EndedPids {
    uint32_t pids[kEndedPidMemory] = {};
    uint32_t count = 0;

    bool Has(uint32_t pid) const;
    void Add(uint32_t pid);
    void Clear() { count = 0; }
};

// Where one application stands.
struct AppState {
    AppRunState runState = INIT;
    // A term request went out, and neither the end of the process nor the
    // failure of the stop has come since: an exit now is the stop itself.
    bool stopRequested = false;
    // Where the application stood when that term request went out: a stop
    // that fails while the process lives on leaves it there.
    AppRunState runStateBeforeStop = INIT;
    // That term request found no process but one on its way: the stop awaits
    // its start, asks the process manager again to end it, and then awaits its
    // end. During a restart, the process that comes is the one the stop ends,
    // not the restarted one.
    bool stopAwaitsStart = false;
    // A stop (not a restart's) ended the application, and no start was
    // requested since, nor did a crash hand it to the policy: a process
    // reported now is one nobody wants.
    bool stopped = false;
    // A stop-then-start is under way, and its start request is not out yet.
    bool restartStartDue = false;
    // That restart's term request went out while a process was alive or on
    // its way, and the end of that process is not reported yet.
    bool restartEndDue = false;
    // That restart's start request went out, and the restarted process's
    // start report has not come yet.
    bool restartStartReportDue = false;
    // A start is on its way: a start request went out, or the boot awaits the
    // process manager's own start, and no start report has come since, nor
    // did that request's wait run out.
    bool startOnItsWay = false;
    // The number of the last start request (counted from 1); a wait that runs
    // out ends only its own request's "on its way".
    uint32_t startRequest = 0;
    // A process was reported started and not yet its end.
    bool processAlive = false;
    uint32_t pid = 0;  // that process, while processAlive
    // The pipe that reported it.
    SourceProcess liveSource = PROCESS_MANAGER;
    // That process's channels are open (a restart report of a new pid only
    // takes the pid; its start report opens them).
    bool channelsOpen = false;
    // Processes whose end was reported since the live one (or the last one)
    // was taken: a later report of one of them is stale.
    EndedPids ended;
};

// A restart's mark is on: an end now is not the application's end.
bool RestartMarked(const AppState &state);

// A stop is over: no process of the application lives.
bool IsStopped(const AppState &state);

// A process the process manager reported (first or after EM) is starting or
// running: a start of the application needs no request. One known only from
// EM does not count.
bool IsStartedByProcessManager(const AppState &state);

enum class AppEvent : uint32_t {
    START_REQUEST,       // a start request is about to be sent
    START_WAIT_OVER,     // the wait for start request number pid ran out: the process manager left it unanswered
    TERM_REQUEST,        // a term request is about to be sent
    STOP_OVER,           // the stop's wait is over, or its term request was not sent
    RESTART_BEGIN,       // a restart (a stop, then a start) begins
    RESTART_OVER,        // that restart is over: its own wait ended, or it gave up
    BOOT_START_AWAITED,  // the boot awaits the process manager's start of it, without a request
    STARTED,             // report 0: the process (pid) started
    RESTARTED,           // report 1: the process (pid) was restarted by the process manager
    READY,               // the ready message on the base-service channel of the process pid
    TERM_TIMED_OUT,      // report 2: the process (pid) outlived its term request
    EXITED,              // report 3: the process (pid) ended normally
    CRASHED,             // report 4: the process (pid) ended abnormally
    RESTART_GRANTED,     // the restart policy allows a start after the crash
    RESTART_REFUSED,     // it does not
};

enum class AppAction : uint32_t {
    NONE,
    IGNORE,          // an end report about a process that is not the live one: log it, do nothing else
    ENDED_ALREADY,   // a report about a process whose end was already taken: log it, do nothing else
    REFUSE,          // a report from EM that would replace the live process: log it as a security
                     // event, do nothing else
    DUPLICATE,       // a start report of the live, opened process: log it (debug), do nothing else
    REPLACE,         // the process manager replaced the live process (closeChannelsOf): end that one
                     // as after an end report (never restarted), then open the new one
    WAKE,            // wake the waiters: the application may have reached what they wait for
    READY_REFUSED,   // a ready message in a state that expects none (now FAIL): log it, wake the
                     // waiters, answer failure
    READY_IGNORED,   // a ready that cannot be the live process's, or comes while the restarted
                     // process is due: change nothing, answer failure
    LATE_READY,      // the ready of the process being stopped: log it; a failed stop leaves it RUNNING
    DECIDE_RESTART,  // the crash follows the restart policy: decide, then apply the verdict
    STOP_ENDED,      // the crash is the stop itself: never restarted; wake the waiters
    SEND_START,      // send the start request of the restart
};

struct AppTransition {
    AppState next;
    AppAction action;
    // Open the reported process's channels (VFS and base-service channel,
    // sensor node, heartbeat check) now.
    bool openChannels = false;
    // The process whose channels, heartbeat check and status registrations
    // go now (it ended or was replaced); 0: none.
    uint32_t closeChannelsOf = 0;
    // Ask the process manager to end the application again (TERM AGAIN): the
    // reported process came while a stop awaited it, or after a stop.
    bool termAgain = false;
};

// The state after event (pid and source: the reported process and the pipe
// that reported it, for reports; for a ready, the process whose channel
// carried it; for START_WAIT_OVER, the number of the request whose wait ran
// out) and what to do.
AppTransition NextAppState(const AppState &state, AppEvent event, uint32_t pid = 0,
                           SourceProcess source = PROCESS_MANAGER);

// How a wait for expected stands for one application.
enum class AppWaitResult : uint32_t { PENDING, DONE, FAILED };

// untilSucceedFinished: an on-until-succeed application that ran, which counts
// as started whatever is expected.
AppWaitResult WaitResultOf(const AppState &state, bool untilSucceedFinished, AppRunState expected);

}  // namespace VuIam

#endif
