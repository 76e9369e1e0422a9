// The run-state machine of one application, transition by transition, and
// when a wait for a run state ends.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "warden/base/app_state.h"

using namespace VuIam;

namespace {

// These two name the second argument of S, so a table row shows at a glance whether a term request
// is still open; S(FAIL, kStop, 7) is a failed application whose process 7 is still being stopped.
constexpr bool kStop = true;
constexpr bool kNoStop = false;

// before: where it stood when its term request went out (with a stop). A
// live process is one whose channels are open.
AppState S(AppRunState run, bool stopRequested = false, uint32_t livePid = 0, AppRunState before = INIT) {
    // Fields not set here keep the defaults of AppState, and the helpers below switch them on one
    // at a time. A fresh state must therefore carry no restart mark, no ended pid and no request
    // number, or the rows would describe something else than they say.
    AppState state;
    state.runState = run;
    state.stopRequested = stopRequested;
    // Text prints this only while a stop is requested, so the default INIT does no harm in rows
    // without a stop. With kStop it matters: a failed stop goes back to it, as S(INIT, kStop, 7,
    // RUNNING) becomes S(RUNNING, kNoStop, 7).
    state.runStateBeforeStop = before;
    // The pid alone decides about the process: 0 means there is none, any other value sets
    // processAlive, pid and channelsOpen together. A live process without channels is therefore
    // made by wrapping the result in NotOpened.
    state.processAlive = livePid != 0;
    state.pid = livePid;
    state.channelsOpen = livePid != 0;
    return state;
}

// A restart's marks: its start request not out yet; the end of what its stop
// ended not reported yet; the restarted process's start report not come yet.
AppState Restarting(AppState state) {
    // The helpers take the state by value and return the changed copy, so they nest. Restarting,
    // EndDue and StartReportDue set different fields, so their order does not matter. A start
    // request turns this mark into the one StartReportDue sets: Restarting(S(TERM)) becomes INIT
    // with the start on its way and its report due.
    state.restartStartDue = true;
    return state;
}
AppState EndDue(AppState state) {
    // A restart's term request sets this when there is something to end, either a live process or
    // one on its way. With neither, as in Restarting(S(TERM)), the stop is done at once and the
    // mark stays off. While it is set, a crash of the process counts as the end of the stop and is
    // not put to the policy.
    state.restartEndDue = true;
    return state;
}
AppState StartReportDue(AppState state) {
    // While the end is due as well, a start report belongs to the old process and leaves both
    // marks in place. Once that end has come, the next start or restart report is the restarted
    // process and clears this one.
    state.restartStartReportDue = true;
    return state;
}

// A start is on its way (a start request went out, or the boot awaits it).
AppState OnItsWay(AppState state) {
    // A start or restart report that is taken ends this, and so does the end of the start's wait,
    // provided no newer request went out. It decides what a stop without a process does: with it
    // the stop waits for the process to appear, without it the stop is over immediately.
    state.startOnItsWay = true;
    return state;
}

// A restart's stop found no process but one on its way, and awaits it.
AppState AwaitsStart(AppState state) {
    // A plain stop sets this too when a start is on its way. It goes with a requested stop and no
    // process yet; when the process then appears, the mark is cleared and the process manager is
    // asked to end it again, as the first term request came before it was there.
    state.stopAwaitsStart = true;
    return state;
}

// The live process was taken from a restart report: no channels yet.
AppState NotOpened(AppState state) {
    // This has to wrap the result of S, which opens the channels of any live pid. A start report
    // of the same pid opens them later and moves the state to WAIT_RUNNING_SIGNAL; until then a
    // ready from that process is ignored.
    state.channelsOpen = false;
    return state;
}

// A stop (not a restart's) ended it, and no start was requested since.
AppState Stopped(AppState state) {
    // The mark outlasts the process: one that turns up afterwards is taken but not opened, and is
    // asked to end. A start request clears it. The end of a restart's own stop does not set it,
    // since a start is still to follow.
    state.stopped = true;
    return state;
}

// The pids whose end was taken since the last process was.
AppState Ended(AppState state, std::initializer_list<uint32_t> pids) {
    // Pids are added in the order given and EndedText prints them in that order, so a row must
    // list them in the order their ends were taken. Remembering them lets a late start report of
    // an ended pid be turned down instead of bringing a dead process back to life.
    for (uint32_t pid : pids) {
        state.ended.Add(pid);
    }
    return state;
}

// Its last start request was number n.
AppState Request(AppState state, uint32_t n) {
    // Each start request counts this up, from 4 to 5 in one row, and the event for a wait that ran
    // out carries the number it waited on. An old wait can thus not cancel a newer start: number 3
    // running out leaves request 4 on its way.
    state.startRequest = n;
    return state;
}

// The live process was reported on the execution manager's pipe.
AppState ViaEm(AppState state) {
    // The source decides who may replace the live process. It counts only while a process is
    // alive, and Text prints it only then. A start or restart report of the same pid by the
    // process manager turns it back to the process manager's.
    state.liveSource = EXECUTION_MANAGER;
    return state;
}

// Writes the ended pids as one word, " ended=7" for a single one and " ended=5,7" for two, or
// nothing when there are none.
std::string EndedText(const AppState &s) {
    std::string text;
    // Only the first count entries are read, so whatever lies in the rest of the array takes no
    // part in the comparison.
    for (uint32_t i = 0; i < s.ended.count; ++i) {
        text += (i == 0 ? " ended=" : ",") + std::to_string(s.ended.pids[i]);
    }
    return text;
}

// The transition test compares two states through this text, so a field left out here is not
// checked at all. A new field of AppState has to be printed here before the rows can prove
// anything about it. Marks appear only when set: a stopped application that remembers pid 7 reads
// as its state name followed by " stopped ended=7 no-process".
std::string Text(const AppState &s) {
    // The leading std::string is what lets + join the literals that the conditionals pick, which
    // are plain char pointers. The state before the stop is printed only during a stop, and pid,
    // channels and source only for a live process, so leftovers in those fields do not make two
    // states differ.
    return std::string(AppRunStateName(s.runState)) + (s.stopped ? " stopped" : "") +
           (s.startRequest != 0 ? " request=" + std::to_string(s.startRequest) : "") + EndedText(s) +
           (s.stopRequested ? std::string(" stop-requested from ") + AppRunStateName(s.runStateBeforeStop) : "") +
           (s.stopAwaitsStart ? " awaiting-the-start" : "") +
           (s.restartStartDue ? " restart-start-due" : "") + (s.restartEndDue ? " restart-end-due" : "") +
           (s.restartStartReportDue ? " start-report-due" : "") + (s.startOnItsWay ? " on-its-way" : "") +
           (s.processAlive ? " alive pid=" + std::to_string(s.pid) + (s.channelsOpen ? " opened" : "") +
                                 (s.liveSource == EXECUTION_MANAGER ? " via EM" : "")
                           : " no-process");
}

// Which channels a transition opens and closes, and whether it asks the
// process manager to end the application again: "", "open", "close P",
// "close P open", "open term-again", ...
std::string Channels(const AppTransition &step) {
    // A pid of 0 here means that nothing is to be closed. The parts come in a fixed order, close,
    // open, term-again, and the rows must spell them the same way: replacing process 7 by an
    // opened one gives "close 7 open".
    std::string text = step.closeChannelsOf != 0 ? "close " + std::to_string(step.closeChannelsOf) : "";
    if (step.openChannels) {
        // The space goes in only when something stands before it, so a lone step reads "open" and
        // the empty text still means no channel work.
        text += text.empty() ? "open" : " open";
    }
    if (step.termAgain) {
        text += text.empty() ? "term-again" : " term-again";
    }
    return text;
}

// Each row hands one state and one event to NextAppState and checks everything it returns. Rows do
// not build on each other, though many are written as a chain in which the state after one is the
// state before the next. A row whose text starts with "..." continues the case described above it.
TEST(AppStateMachine, Transitions) {
    struct Row {
        const char *what;
        AppState before;
        // A start and a restart report differ when nothing is alive: STARTED moves TERM to
        // WAIT_RUNNING_SIGNAL and opens the channels, while RESTARTED takes the pid but keeps the
        // run state and opens nothing. When the process manager reports another pid than the live
        // one, both replace it and open the new one, unless the application was stopped.
        AppEvent event;
        // 0 for events that name no process, such as requests. START_WAIT_OVER uses this column
        // for the number of the start request whose wait ran out, not for a pid.
        uint32_t pid;
        AppState after;
        // What the caller is told to do besides storing the new state. A crash of process 7 in
        // RUNNING keeps RUNNING, without a process, and asks for DECIDE_RESTART; the answer comes
        // back as an event of its own, where RESTART_REFUSED leads to FAIL and wakes the waiters,
        // and RESTART_GRANTED asks for the start request to be sent.
        AppAction action;
        // Rows without channel work leave this out. As the columns are filled by position, a row
        // that names a source must still write "" here.
        const char *channels = "";
        // Matters most when the reported pid is not the live one: with 7 alive, a start of 9 from
        // the process manager replaces it, while the same report from the execution manager is
        // refused and changes nothing. End reports are taken from either pipe.
        SourceProcess source = PROCESS_MANAGER;  // of a report
    };
    const SourceProcess em = EXECUTION_MANAGER;
    const AppAction none = AppAction::NONE;
    // Taking a new process empties the list of ended pids, and a replaced process is then entered
    // as ended itself. So Ended(S(INIT, kNoStop, 7), {5}) with a start of 9 comes out as {7}: 5 is
    // forgotten, 7 was just replaced. An end report of a pid that is not the live one is
    // remembered too, even when no process is known.
    const Row rows[] = {
        {"a start request clears a stop; the start is on its way", S(FAIL, kStop, 7), AppEvent::START_REQUEST, 0,
         Request(OnItsWay(S(INIT, kNoStop, 7)), 1), none},
        {"the boot awaits the process manager's own start", S(INIT), AppEvent::BOOT_START_AWAITED, 0,
         OnItsWay(S(INIT)), none},
        {"a term request for a live process waits for its end", S(RUNNING, kNoStop, 7), AppEvent::TERM_REQUEST, 0,
         S(INIT, kStop, 7, RUNNING), none},
        {"... even when it failed", S(FAIL, kNoStop, 7), AppEvent::TERM_REQUEST, 0, S(INIT, kStop, 7, FAIL), none},
        {"a repeated term request keeps where the first found it", S(INIT, kStop, 7, RUNNING),
         AppEvent::TERM_REQUEST, 0, S(INIT, kStop, 7, RUNNING), none},
        {"a term request without a process is done at once", S(INIT), AppEvent::TERM_REQUEST, 0, Stopped(S(TERM)),
         AppAction::WAKE},
        {"... failed without a process too", S(FAIL), AppEvent::TERM_REQUEST, 0, Stopped(S(TERM)), AppAction::WAKE},
        {"a failed stop from RUNNING: RUNNING again, the process left to the policy", S(INIT, kStop, 7, RUNNING),
         AppEvent::STOP_OVER, 0, S(RUNNING, kNoStop, 7), none},
        {"... from WAIT_RUNNING_SIGNAL: its ready is still awaited", S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL),
         AppEvent::STOP_OVER, 0, S(WAIT_RUNNING_SIGNAL, kNoStop, 7), none},
        {"... also when it failed meanwhile", S(FAIL, kStop, 7, RUNNING), AppEvent::STOP_OVER, 0,
         S(FAIL, kNoStop, 7), none},
        {"... or was reported started meanwhile", S(WAIT_RUNNING_SIGNAL, kStop, 9, RUNNING), AppEvent::STOP_OVER, 0,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), none},
        {"a stop over after the end changes nothing", S(TERM), AppEvent::STOP_OVER, 0, S(TERM), none},
        {"a start report with nothing alive takes its pid and opens it", S(INIT), AppEvent::STARTED, 9,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), none, "open"},
        {"a start report after the end", S(TERM), AppEvent::STARTED, 9, S(WAIT_RUNNING_SIGNAL, kNoStop, 9), none,
         "open"},
        {"a start report ends the start on its way", OnItsWay(S(INIT)), AppEvent::STARTED, 9,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), none, "open"},
        {"the process manager's start of another pid replaces the live one, which ended",
         Ended(S(INIT, kNoStop, 7), {5}), AppEvent::STARTED, 9, Ended(S(WAIT_RUNNING_SIGNAL, kNoStop, 9), {7}),
         AppAction::REPLACE, "close 7 open"},
        {"... its restart of another pid too: the new one is awaited", S(RUNNING, kNoStop, 7), AppEvent::RESTARTED, 9,
         Ended(S(WAIT_RUNNING_SIGNAL, kNoStop, 9), {7}), AppAction::REPLACE, "close 7 open"},
        {"... whatever EM reported before", ViaEm(S(WAIT_RUNNING_SIGNAL, kNoStop, 1)), AppEvent::STARTED, 9,
         Ended(S(WAIT_RUNNING_SIGNAL, kNoStop, 9), {1}), AppAction::REPLACE, "close 1 open"},
        {"... during a stop, which goes on: a failed stop leaves the new one awaiting its ready",
         S(INIT, kStop, 7, RUNNING), AppEvent::STARTED, 9, Ended(S(INIT, kStop, 9, WAIT_RUNNING_SIGNAL), {7}),
         AppAction::REPLACE, "close 7 open"},
        {"... as the end a restart's stop awaited", EndDue(S(INIT, kNoStop, 7)), AppEvent::STARTED, 9,
         Ended(S(WAIT_RUNNING_SIGNAL, kNoStop, 9), {7}), AppAction::REPLACE, "close 7 open"},
        {"... a process only taken from a restart report", NotOpened(S(TERM, kNoStop, 7)), AppEvent::STARTED, 9,
         Ended(S(WAIT_RUNNING_SIGNAL, kNoStop, 9), {7}), AppAction::REPLACE, "close 7 open"},
        {"... after a stop: the new one is not wanted either", NotOpened(Stopped(S(TERM, kStop, 7, TERM))),
         AppEvent::STARTED, 9, Ended(NotOpened(Stopped(S(TERM, kStop, 9, TERM))), {7}), AppAction::REPLACE,
         "close 7 term-again"},
        {"EM's start of another pid is refused", S(RUNNING, kNoStop, 7), AppEvent::STARTED, 9,
         S(RUNNING, kNoStop, 7), AppAction::REFUSE, "", em},
        {"... its restart too", S(RUNNING, kNoStop, 7), AppEvent::RESTARTED, 9, S(RUNNING, kNoStop, 7),
         AppAction::REFUSE, "", em},
        {"... even of a process EM reported", ViaEm(S(RUNNING, kNoStop, 7)), AppEvent::RESTARTED, 9,
         ViaEm(S(RUNNING, kNoStop, 7)), AppAction::REFUSE, "", em},
        {"a start report of the live, opened pid changes nothing", S(RUNNING, kNoStop, 7), AppEvent::STARTED, 7,
         S(RUNNING, kNoStop, 7), AppAction::DUPLICATE},
        {"... from EM either", S(RUNNING, kNoStop, 7), AppEvent::STARTED, 7, S(RUNNING, kNoStop, 7),
         AppAction::DUPLICATE, "", em},
        {"... nor during a stop", S(INIT, kStop, 7, RUNNING), AppEvent::STARTED, 7, S(INIT, kStop, 7, RUNNING),
         AppAction::DUPLICATE},
        {"a restart report of the live pid changes nothing", S(RUNNING, kNoStop, 7), AppEvent::RESTARTED, 7,
         S(RUNNING, kNoStop, 7), none, "", em},
        {"the process manager's start report of the live pid EM reported makes it the process manager's",
         ViaEm(S(RUNNING, kNoStop, 7)), AppEvent::STARTED, 7, S(RUNNING, kNoStop, 7), none},
        {"... its restart report too", ViaEm(S(RUNNING, kNoStop, 7)), AppEvent::RESTARTED, 7, S(RUNNING, kNoStop, 7),
         none},
        {"... EM's own report again changes nothing", ViaEm(S(RUNNING, kNoStop, 7)), AppEvent::STARTED, 7,
         ViaEm(S(RUNNING, kNoStop, 7)), AppAction::DUPLICATE, "", em},
        {"a restart report with nothing alive takes its pid, opens nothing", OnItsWay(S(TERM)), AppEvent::RESTARTED,
         9, NotOpened(ViaEm(S(TERM, kNoStop, 9))), none, "", em},
        {"... and the process manager's start report of it opens it, as one it started",
         NotOpened(ViaEm(S(TERM, kNoStop, 9))), AppEvent::STARTED, 9, S(WAIT_RUNNING_SIGNAL, kNoStop, 9), none,
         "open"},
        {"... EM's start report of it opens it too", NotOpened(ViaEm(S(TERM, kNoStop, 9))), AppEvent::STARTED, 9,
         ViaEm(S(WAIT_RUNNING_SIGNAL, kNoStop, 9)), none, "open", em},
        {"... or EM's", NotOpened(S(INIT, kNoStop, 9)), AppEvent::STARTED, 9, S(WAIT_RUNNING_SIGNAL, kNoStop, 9), none,
         "open", em},
        {"... while a second restart report of it changes nothing", NotOpened(S(TERM, kNoStop, 9)),
         AppEvent::RESTARTED, 9, NotOpened(S(TERM, kNoStop, 9)), none},
        {"nothing alive: a start report from either pipe is taken", S(TERM), AppEvent::STARTED, 9,
         ViaEm(S(WAIT_RUNNING_SIGNAL, kNoStop, 9)), none, "open", em},
        {"an end report of the live pid from the other pipe is taken", S(RUNNING, kNoStop, 7), AppEvent::EXITED, 7,
         Ended(S(TERM), {7}), AppAction::WAKE, "close 7", em},
        {"ready while its signal is awaited", S(WAIT_RUNNING_SIGNAL, kNoStop, 7), AppEvent::READY, 7,
         S(RUNNING, kNoStop, 7), AppAction::WAKE},
        {"ready again", S(RUNNING, kNoStop, 7), AppEvent::READY, 7, S(RUNNING, kNoStop, 7), none},
        {"ready of the live process in INIT (a start request went out after its start)", S(INIT, kNoStop, 7),
         AppEvent::READY, 7, S(FAIL, kNoStop, 7), AppAction::READY_REFUSED},
        {"... in FAIL", S(FAIL, kNoStop, 7), AppEvent::READY, 7, S(FAIL, kNoStop, 7), AppAction::READY_REFUSED},
        {"ready of another process than the live one: nobody's", S(WAIT_RUNNING_SIGNAL, kNoStop, 7), AppEvent::READY,
         8, S(WAIT_RUNNING_SIGNAL, kNoStop, 7), AppAction::READY_IGNORED},
        {"... with no process alive", S(INIT), AppEvent::READY, 7, S(INIT), AppAction::READY_IGNORED},
        {"... after the end", S(TERM), AppEvent::READY, 7, S(TERM), AppAction::READY_IGNORED},
        {"... when failed without a process", S(FAIL), AppEvent::READY, 7, S(FAIL), AppAction::READY_IGNORED},
        {"... of a process not opened", NotOpened(S(TERM, kNoStop, 7)), AppEvent::READY, 7,
         NotOpened(S(TERM, kNoStop, 7)), AppAction::READY_IGNORED},
        {"ready in INIT while the restarted process is due", StartReportDue(S(INIT, kNoStop, 7)), AppEvent::READY, 7,
         StartReportDue(S(INIT, kNoStop, 7)), AppAction::READY_IGNORED},
        {"... in TERM", StartReportDue(S(TERM, kNoStop, 7)), AppEvent::READY, 7, StartReportDue(S(TERM, kNoStop, 7)),
         AppAction::READY_IGNORED},
        {"ready of the process being stopped: RUNNING if it outlives the stop",
         S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL), AppEvent::READY, 7, S(INIT, kStop, 7, RUNNING),
         AppAction::LATE_READY},
        {"term timed out: the stop failed, RUNNING again", S(INIT, kStop, 7, RUNNING), AppEvent::TERM_TIMED_OUT, 7,
         S(RUNNING, kNoStop, 7), none},
        {"term timed out for another pid", S(INIT, kStop, 7, RUNNING), AppEvent::TERM_TIMED_OUT, 8,
         S(INIT, kStop, 7, RUNNING), none},
        {"term timed out after the stop was over", S(RUNNING, kNoStop, 7), AppEvent::TERM_TIMED_OUT, 7,
         S(RUNNING, kNoStop, 7), none},
        {"normal end", S(RUNNING, kNoStop, 7), AppEvent::EXITED, 7, Ended(S(TERM), {7}), AppAction::WAKE,
         "close 7"},
        {"normal end of a stop: stopped", S(INIT, kStop, 7), AppEvent::EXITED, 7, Ended(Stopped(S(TERM)), {7}),
         AppAction::WAKE, "close 7"},
        {"normal end of another pid: it is remembered", S(RUNNING, kNoStop, 7), AppEvent::EXITED, 8,
         Ended(S(RUNNING, kNoStop, 7), {8}), AppAction::IGNORE},
        {"normal end, no process known", S(TERM), AppEvent::EXITED, 8, Ended(S(TERM), {8}), AppAction::WAKE,
         "close 8"},
        {"crash: the policy decides", S(RUNNING, kNoStop, 7), AppEvent::CRASHED, 7, Ended(S(RUNNING), {7}),
         AppAction::DECIDE_RESTART, "close 7"},
        {"crash during a stop: the stop itself", S(INIT, kStop, 7), AppEvent::CRASHED, 7,
         Ended(Stopped(S(TERM)), {7}), AppAction::STOP_ENDED, "close 7"},
        {"crash of another pid", S(RUNNING, kNoStop, 7), AppEvent::CRASHED, 8, Ended(S(RUNNING, kNoStop, 7), {8}),
         AppAction::IGNORE},
        {"crash, no process known (read before its own start)", S(TERM), AppEvent::CRASHED, 8, Ended(S(TERM), {8}),
         AppAction::DECIDE_RESTART, "close 8"},
        {"a start report of an ended pid changes nothing", Ended(OnItsWay(S(INIT)), {8}), AppEvent::STARTED, 8,
         Ended(OnItsWay(S(INIT)), {8}), AppAction::ENDED_ALREADY, "", em},
        {"... nor does its restart report", Ended(S(TERM), {8}), AppEvent::RESTARTED, 8, Ended(S(TERM), {8}),
         AppAction::ENDED_ALREADY},
        {"... nor a second end report of it", Ended(S(TERM), {8}), AppEvent::CRASHED, 8, Ended(S(TERM), {8}),
         AppAction::ENDED_ALREADY},
        {"... nor its term time-out", Ended(S(INIT, kStop, 7, RUNNING), {8}), AppEvent::TERM_TIMED_OUT, 8,
         Ended(S(INIT, kStop, 7, RUNNING), {8}), none},
        {"the next process taken forgets the ended pids", Ended(S(TERM), {8}), AppEvent::STARTED, 9,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), none, "open"},
        {"a start report after a stop: taken, not opened, asked to end; the application stays stopped",
         Ended(Stopped(S(TERM)), {7}), AppEvent::STARTED, 9, NotOpened(Stopped(S(TERM, kStop, 9, TERM))), none,
         "term-again"},
        {"... a restart report too", Stopped(S(TERM)), AppEvent::RESTARTED, 9,
         NotOpened(Stopped(S(TERM, kStop, 9, TERM))), none, "term-again"},
        {"... its ready is nobody's", NotOpened(Stopped(S(TERM, kStop, 9, TERM))), AppEvent::READY, 9,
         NotOpened(Stopped(S(TERM, kStop, 9, TERM))), AppAction::READY_IGNORED},
        {"... its crash ends it for good", NotOpened(Stopped(S(TERM, kStop, 9, TERM))), AppEvent::CRASHED, 9,
         Ended(Stopped(S(TERM)), {9}), AppAction::STOP_ENDED, "close 9"},
        {"... its start report again opens nothing", NotOpened(Stopped(S(TERM, kStop, 9, TERM))), AppEvent::STARTED,
         9, NotOpened(Stopped(S(TERM, kStop, 9, TERM))), AppAction::DUPLICATE},
        {"restart granted: the start request moves it", S(RUNNING), AppEvent::RESTART_GRANTED, 0, S(RUNNING),
         AppAction::SEND_START},
        {"restart refused", S(RUNNING), AppEvent::RESTART_REFUSED, 0, S(FAIL), AppAction::WAKE},
        {"a restart begins", S(WAIT_RUNNING_SIGNAL, kNoStop, 7), AppEvent::RESTART_BEGIN, 0,
         Restarting(S(WAIT_RUNNING_SIGNAL, kNoStop, 7)), none},
        {"its term request: the end of the process is due", Restarting(S(WAIT_RUNNING_SIGNAL, kNoStop, 7)),
         AppEvent::TERM_REQUEST, 0, EndDue(Restarting(S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL))), none},
        {"... also with no process known but one on its way, whose start and end the stop awaits",
         Restarting(OnItsWay(S(INIT))), AppEvent::TERM_REQUEST, 0,
         AwaitsStart(EndDue(Restarting(OnItsWay(S(INIT, kStop))))), none},
        {"its start: opened, still stopping, and asked to end again",
         AwaitsStart(EndDue(Restarting(OnItsWay(S(INIT, kStop))))), AppEvent::STARTED, 7,
         EndDue(Restarting(S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL))), none, "open term-again"},
        {"... a restart report of it: taken, not opened, asked to end again",
         AwaitsStart(EndDue(Restarting(OnItsWay(S(INIT, kStop))))), AppEvent::RESTARTED, 7,
         NotOpened(EndDue(Restarting(S(INIT, kStop, 7)))), none, "term-again"},
        {"its ready counts as any ready during a stop: RUNNING if it outlives it",
         EndDue(Restarting(S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL))), AppEvent::READY, 7,
         EndDue(Restarting(S(INIT, kStop, 7, RUNNING))), AppAction::LATE_READY},
        {"its end ends the stop", EndDue(Restarting(S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL))), AppEvent::EXITED, 7,
         Ended(Restarting(S(TERM)), {7}), AppAction::WAKE, "close 7"},
        {"the stop's wait ran out and it never came: stopped, nothing on its way",
         AwaitsStart(EndDue(Restarting(OnItsWay(S(INIT, kStop))))), AppEvent::STOP_OVER, 0, Restarting(S(TERM)),
         AppAction::WAKE},
        {"... a term time-out before it came changes nothing",
         AwaitsStart(EndDue(Restarting(OnItsWay(S(INIT, kStop))))), AppEvent::TERM_TIMED_OUT, 7,
         AwaitsStart(EndDue(Restarting(OnItsWay(S(INIT, kStop))))), none},
        {"... it came and outlived the stop: where it stood", EndDue(Restarting(S(INIT, kStop, 7, RUNNING))),
         AppEvent::STOP_OVER, 0, EndDue(Restarting(S(RUNNING, kNoStop, 7))), none},
        {"... or its term timed out: the same", EndDue(Restarting(S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL))),
         AppEvent::TERM_TIMED_OUT, 7, EndDue(Restarting(S(WAIT_RUNNING_SIGNAL, kNoStop, 7))), none},
        {"a plain stop of something on its way awaits it too", OnItsWay(S(INIT)), AppEvent::TERM_REQUEST, 0,
         AwaitsStart(OnItsWay(S(INIT, kStop))), none},
        {"... its start: opened and asked to end again", AwaitsStart(OnItsWay(S(INIT, kStop))), AppEvent::STARTED,
         7, S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL), none, "open term-again"},
        {"... its end: stopped", S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL), AppEvent::EXITED, 7,
         Ended(Stopped(S(TERM)), {7}), AppAction::WAKE, "close 7"},
        {"... never came within the stop's wait: stopped, nothing on its way", AwaitsStart(OnItsWay(S(INIT, kStop))),
         AppEvent::STOP_OVER, 0, Stopped(S(TERM)), AppAction::WAKE},
        {"... not when it was stopped: nothing is on its way", Restarting(S(TERM)), AppEvent::TERM_REQUEST, 0,
         Restarting(S(TERM)), AppAction::WAKE},
        {"... nor when it failed after its policy refused", Restarting(S(FAIL)), AppEvent::TERM_REQUEST, 0,
         Restarting(S(TERM)), AppAction::WAKE},
        {"its stop ends the process: TERM, the restart still under way",
         EndDue(Restarting(S(INIT, kStop, 7, WAIT_RUNNING_SIGNAL))), AppEvent::EXITED, 7,
         Ended(Restarting(S(TERM)), {7}), AppAction::WAKE, "close 7"},
        {"its start request: the restarted process's start is awaited", Restarting(S(TERM)),
         AppEvent::START_REQUEST, 0, Request(OnItsWay(StartReportDue(S(INIT))), 1), none},
        {"... the end still due when its stop found the start on its way", EndDue(Restarting(OnItsWay(S(TERM)))),
         AppEvent::START_REQUEST, 0, Request(OnItsWay(StartReportDue(EndDue(S(INIT)))), 1), none},
        {"a start while the end is due: the process on its way, not the restarted one",
         OnItsWay(StartReportDue(EndDue(S(INIT)))), AppEvent::STARTED, 7,
         StartReportDue(EndDue(S(WAIT_RUNNING_SIGNAL, kNoStop, 7))), none, "open"},
        {"its end: not final, the restarted process is awaited",
         StartReportDue(EndDue(S(WAIT_RUNNING_SIGNAL, kNoStop, 7))), AppEvent::EXITED, 7,
         Ended(StartReportDue(S(TERM)), {7}), AppAction::WAKE, "close 7"},
        {"... a crash of it too, and it is never restarted", StartReportDue(EndDue(S(RUNNING, kNoStop, 7))),
         AppEvent::CRASHED, 7, Ended(StartReportDue(S(TERM)), {7}), AppAction::STOP_ENDED, "close 7"},
        {"an end with nothing alive before the restarted process: not final", StartReportDue(S(INIT)),
         AppEvent::EXITED, 5, Ended(StartReportDue(S(TERM)), {5}), AppAction::WAKE, "close 5"},
        {"the restarted process's start ends the marks", OnItsWay(StartReportDue(S(TERM))), AppEvent::STARTED, 9,
         S(WAIT_RUNNING_SIGNAL, kNoStop, 9), none, "open"},
        {"... and its crash before its ready follows the policy", S(WAIT_RUNNING_SIGNAL, kNoStop, 9),
         AppEvent::CRASHED, 9, Ended(S(WAIT_RUNNING_SIGNAL), {9}), AppAction::DECIDE_RESTART, "close 9"},
        {"a restart report of it ends the marks too, and opens nothing", OnItsWay(StartReportDue(S(INIT))),
         AppEvent::RESTARTED, 9, NotOpened(S(INIT, kNoStop, 9)), none},
        {"a start request after a crash is no restart's", S(TERM), AppEvent::START_REQUEST, 0,
         Request(OnItsWay(S(INIT)), 1), none},
        {"... nor one after a stop, which is no longer stopped", Request(Stopped(S(TERM)), 4),
         AppEvent::START_REQUEST, 0, Request(OnItsWay(S(INIT)), 5), none},
        {"its wait ran out unanswered: nothing is on its way", Request(OnItsWay(S(INIT)), 3),
         AppEvent::START_WAIT_OVER, 3, Request(S(INIT), 3), none},
        {"... unless a newer request went out since", Request(OnItsWay(S(INIT)), 4), AppEvent::START_WAIT_OVER, 3,
         Request(OnItsWay(S(INIT)), 4), none},
        {"... so a later restart's stop is done at once", Restarting(S(INIT)), AppEvent::TERM_REQUEST, 0,
         Restarting(S(TERM)), AppAction::WAKE},
        {"a restart over without its start: the end is final, waiters told", Restarting(S(TERM)),
         AppEvent::RESTART_OVER, 0, S(TERM), AppAction::WAKE},
        {"... an end still due is no longer awaited", EndDue(S(INIT)), AppEvent::RESTART_OVER, 0, S(INIT),
         AppAction::WAKE},
        {"... nor a new start", StartReportDue(S(TERM)), AppEvent::RESTART_OVER, 0, S(TERM), AppAction::WAKE},
        {"a restart over after its start changes nothing", S(INIT), AppEvent::RESTART_OVER, 0, S(INIT), none},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows every row
    // that a change has broken. The row's text is added to each message because all rows fail on
    // the same source lines.
    for (const auto &row : rows) {
        // The state goes in as it stands in the row and the new one comes back in step.next,
        // beside the action and the channel steps.
        AppTransition step = NextAppState(row.before, row.event, row.pid, row.source);
        // Comparing texts instead of structs makes a failure readable: it shows both states with
        // their marks spelled out.
        EXPECT_EQ(Text(step.next), Text(row.after)) << row.what;
        EXPECT_EQ(step.action, row.action) << row.what;
        // Checked apart from the state, because a transition can reach the right state and still
        // leave the channels of the old process open, or forget to ask for the end again.
        EXPECT_EQ(Channels(step), row.channels) << row.what;
    }
}

// Who may be sent a start request: anything but a process the process
// manager reported that starts or runs.
TEST(AppStateMachine, WhatAStartAsksFor) {
    // The answer rests on two things together, the run state and who reported the live process.
    // RUNNING and WAIT_RUNNING_SIGNAL count only with a process reported by the process manager,
    // which is what S builds unless ViaEm is applied.
    EXPECT_TRUE(IsStartedByProcessManager(S(RUNNING, kNoStop, 7)));
    EXPECT_TRUE(IsStartedByProcessManager(S(WAIT_RUNNING_SIGNAL, kNoStop, 7)));
    // The same run state as the line before, differing only in the source, so this pins down that
    // a report from the execution manager alone does not hold back a start request.
    EXPECT_FALSE(IsStartedByProcessManager(ViaEm(S(WAIT_RUNNING_SIGNAL, kNoStop, 1))))
        << "a process known only from EM";
    EXPECT_FALSE(IsStartedByProcessManager(ViaEm(S(RUNNING, kNoStop, 1))));
    // INIT with a live process is what a start request leaves behind when the old process has not
    // ended yet. The process alone is not enough; the run state must say that it starts or runs.
    EXPECT_FALSE(IsStartedByProcessManager(S(INIT, kNoStop, 7)));
    EXPECT_FALSE(IsStartedByProcessManager(S(TERM)));
}

TEST(AppStateMachine, WhenAWaitEnds) {
    // One state and one wait per row. The last two columns are optional and change the state
    // before it is judged; a row that needs only the live pid has to write nullptr for the mark,
    // as the columns are filled by position.
    struct Row {
        AppRunState state;
        // When true, a wait may end although the expected state is not the current one: TERM then
        // satisfies a wait for RUNNING, and RUNNING a wait for TERM. It does not override a live
        // process under TERM, for which a wait for TERM stays pending.
        bool untilSucceedFinished;
        AppRunState expected;
        // PENDING keeps the waiter waiting, DONE and FAILED both end the wait. FAIL ends it as
        // FAILED whichever state was expected, even with a restart's mark.
        AppWaitResult result;
        // Points to one of the helpers above, which fit because they take and return an AppState
        // by value. The mark turns a plain TERM from a failed wait for RUNNING into a pending one,
        // since a start is still to come; a wait for TERM is done all the same.
        AppState (*restarting)(AppState) = nullptr;  // a restart's mark on it
        // Sets a process alive under the row's state; 0 leaves it without one. This is how a row
        // tells an application that has really ended from one whose run state merely reads TERM.
        uint32_t livePid = 0;
    };
    // The three rows with TERM, a wait for RUNNING and a mark cover a restart from its beginning
    // to the new start report. If any of the marks were overlooked, a waiter would be told FAILED
    // in the middle of a restart that is still going on.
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
        {TERM, false, RUNNING, AppWaitResult::PENDING, StartReportDue},  // that end came: its new start follows
        {TERM, false, TERM, AppWaitResult::DONE, Restarting},        // the restart's own stop is done
        {FAIL, false, RUNNING, AppWaitResult::FAILED, Restarting},
        // A restart report left a process under TERM: a stop of it is over
        // only at its end.
        {TERM, false, TERM, AppWaitResult::PENDING, nullptr, 7},
        {TERM, true, TERM, AppWaitResult::PENDING, nullptr, 7},
    };
    for (const auto &row : rows) {
        // No row has a stop requested, so the result depends only on the run state, the live
        // process and the mark.
        AppState state = S(row.state, false, row.livePid);
        // The mark goes on after S has built the state, because S starts from a fresh AppState
        // each time.
        state = row.restarting != nullptr ? row.restarting(state) : state;
        // The message spells out the row's inputs, as these rows carry no description of their
        // own; it does not say which of the three marks was set, only that there was one.
        EXPECT_EQ(WaitResultOf(state, row.untilSucceedFinished, row.expected), row.result)
            << AppRunStateName(row.state) << " waiting for " << AppRunStateName(row.expected)
            << (row.untilSucceedFinished ? " (ran)" : "") << (row.restarting != nullptr ? " (restarting)" : "")
            << (row.livePid != 0 ? " (alive)" : "");
    }
}

}  // namespace
