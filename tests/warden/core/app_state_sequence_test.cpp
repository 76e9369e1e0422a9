// Random sequences of what happens to one application (the table's requests,
// stops and restarts; the process and execution managers' reports of a few
// pids; ready messages), checked after every step against the rules of who
// speaks for its process, a stop and a restart. A failing sequence shrinks to
// the shortest one that still fails.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <ostream>

#include "warden/base/app_state.h"

using namespace VuIam;

namespace {

// What the table did so far, as the sequence tells it (never read off the machine).
struct Model {
    bool stopOn = false;         // a term request went out, its stop's wait is not over
    bool restartOn = false;      // a restart began and is not over
    bool restartStartSent = false;
    bool startedSinceRestartStart = false;  // a start report since the restart's start request
    bool endedSinceThat = false;            // and an end report after it
};

struct Sut {
    AppState state;
};

using Command = rc::state::Command<Model, Sut>;

bool Same(const AppState &a, const AppState &b) {
    return a.runState == b.runState && a.stopRequested == b.stopRequested &&
           a.runStateBeforeStop == b.runStateBeforeStop && a.restartStartDue == b.restartStartDue &&
           a.restartEndDue == b.restartEndDue && a.restartStartReportDue == b.restartStartReportDue &&
           a.processAlive == b.processAlive && a.pid == b.pid && a.liveSource == b.liveSource;
}

bool IsStartReport(AppEvent event) {
    return event == AppEvent::STARTED || event == AppEvent::RESTARTED;
}

bool IsEndReport(AppEvent event) {
    return event == AppEvent::EXITED || event == AppEvent::CRASHED;
}

// What holds in every state the sequence reaches.
void CheckState(const Model &model, const AppState &s) {
    RC_ASSERT(!s.stopRequested || s.processAlive);
    RC_ASSERT(!(s.runState == RUNNING || s.runState == WAIT_RUNNING_SIGNAL) || s.processAlive);
    // Marks live only within a restart: no wait outlives it.
    RC_ASSERT(model.restartOn || !RestartMarked(s));
    // A stop's wait is not over while a process lives.
    RC_ASSERT(!(s.processAlive && WaitResultOf(s, false, TERM) == AppWaitResult::DONE));
    // Within a restart, an end fails a wait for RUNNING only once a process
    // started after the restart's start request and ended.
    if (s.runState != FAIL && WaitResultOf(s, false, RUNNING) == AppWaitResult::FAILED) {
        RC_ASSERT(!model.restartOn || model.endedSinceThat);
    }
}

struct Step : Command {
    AppEvent event;
    uint32_t pid = 0;
    SourceProcess source = PROCESS_MANAGER;
    bool granted = false;  // the policy's verdict after a crash

    explicit Step(const Model &model)
        : event(*rc::gen::element(AppEvent::START_REQUEST, AppEvent::TERM_REQUEST, AppEvent::STOP_OVER,
                                  AppEvent::RESTART_BEGIN, AppEvent::RESTART_OVER, AppEvent::STARTED,
                                  AppEvent::RESTARTED, AppEvent::READY, AppEvent::TERM_TIMED_OUT, AppEvent::EXITED,
                                  AppEvent::CRASHED)) {
        // As the table calls them: one stop at a time, a restart's stop
        // before its start, and a restart ends with no stop under way.
        switch (event) {
            case AppEvent::START_REQUEST:
                RC_PRE(!model.stopOn && !(model.restartOn && model.restartStartSent));
                break;
            case AppEvent::TERM_REQUEST:
                RC_PRE(!model.stopOn && !(model.restartOn && model.restartStartSent));
                break;
            case AppEvent::STOP_OVER:
                RC_PRE(model.stopOn);
                break;
            case AppEvent::RESTART_BEGIN:
                RC_PRE(!model.restartOn && !model.stopOn);
                break;
            case AppEvent::RESTART_OVER:
                RC_PRE(model.restartOn && !model.stopOn);
                break;
            default:
                break;
        }
        if (event == AppEvent::STARTED || event == AppEvent::RESTARTED || event == AppEvent::TERM_TIMED_OUT ||
            IsEndReport(event)) {
            pid = *rc::gen::inRange<uint32_t>(1, 4);
            source = *rc::gen::element(PROCESS_MANAGER, EXECUTION_MANAGER);
        }
        granted = *rc::gen::arbitrary<bool>();
    }

    void apply(Model &model) const override {
        switch (event) {
            case AppEvent::START_REQUEST:
                if (model.restartOn) {
                    model.restartStartSent = true;
                }
                break;
            case AppEvent::TERM_REQUEST:
                model.stopOn = true;
                break;
            case AppEvent::STOP_OVER:
                model.stopOn = false;
                break;
            case AppEvent::RESTART_BEGIN:
                model = Model{};
                model.restartOn = true;
                break;
            case AppEvent::RESTART_OVER:
                model.restartOn = false;
                break;
            default:
                if (model.restartOn && model.restartStartSent) {
                    if (IsStartReport(event)) {
                        model.startedSinceRestartStart = true;
                    } else if (IsEndReport(event) && model.startedSinceRestartStart) {
                        model.endedSinceThat = true;
                    }
                }
                break;
        }
    }

    void run(const Model &model, Sut &sut) const override {
        const AppState before = sut.state;
        AppTransition step = NextAppState(before, event, pid, source);
        const AppState after = step.next;
        const bool liveBefore = before.processAlive;

        if (IsStartReport(event) && source == PROCESS_MANAGER) {
            // The process manager speaks for the process: never refused.
            RC_ASSERT(step.action != AppAction::REFUSE);
            RC_ASSERT(after.processAlive && after.pid == pid);
            RC_ASSERT((step.action == AppAction::REPLACE) == (liveBefore && before.pid != pid));
            if (step.action == AppAction::REPLACE) {
                RC_ASSERT(after.runState == WAIT_RUNNING_SIGNAL);
            }
        }
        if (IsStartReport(event) && source == EXECUTION_MANAGER && liveBefore && before.pid != pid) {
            RC_ASSERT(step.action == AppAction::REFUSE);
            RC_ASSERT(Same(after, before));
        }
        if (event == AppEvent::STARTED && liveBefore && before.pid == pid) {
            RC_ASSERT(step.action == AppAction::DUPLICATE);
            RC_ASSERT(Same(after, before));
        }
        if (event == AppEvent::RESTARTED && liveBefore && before.pid == pid) {
            RC_ASSERT(after.runState == before.runState);
        }
        if (event == AppEvent::READY && before.stopRequested && before.runState == INIT) {
            // The process being stopped was ready: RUNNING if it outlives the stop.
            RC_ASSERT(after.runState != FAIL);
            RC_ASSERT(NextAppState(after, AppEvent::STOP_OVER).next.runState == RUNNING);
        }

        // A crash: the table asks the policy, and sends the start it grants.
        if (step.action == AppAction::DECIDE_RESTART) {
            // Never a restart by policy of the stop's own end, nor while a
            // restart will start the application anyway.
            RC_ASSERT(!before.stopRequested);
            RC_ASSERT(!(model.restartOn && !model.restartStartSent));
            step = NextAppState(step.next, granted ? AppEvent::RESTART_GRANTED : AppEvent::RESTART_REFUSED);
            if (step.action == AppAction::SEND_START) {
                step = NextAppState(step.next, AppEvent::START_REQUEST);
            }
        }
        sut.state = step.next;

        Model next = model;
        apply(next);
        CheckState(next, sut.state);
    }

    void show(std::ostream &os) const override {
        static const char *const names[] = {"START_REQUEST", "TERM_REQUEST", "STOP_OVER", "RESTART_BEGIN",
                                            "RESTART_OVER",  "STARTED",      "RESTARTED", "READY",
                                            "TERM_TIMED_OUT", "EXITED",      "CRASHED"};
        os << names[static_cast<uint32_t>(event)];
        if (pid != 0) {
            os << " pid=" << pid << (source == PROCESS_MANAGER ? " PROCMGR" : " EM");
        }
        if (event == AppEvent::CRASHED) {
            os << (granted ? " (restart granted)" : " (restart refused)");
        }
    }
};

RC_GTEST_PROP(AppStateSequence, EveryStepKeepsTheRules, ()) {
    Sut sut;
    rc::state::check(Model{}, sut, rc::state::gen::execOneOfWithArgs<Step>());
}

}  // namespace
