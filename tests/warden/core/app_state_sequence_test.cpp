// Random sequences of what happens to one application (the table's requests,
// stops and restarts; the process and execution managers' reports of a few
// pids; ready messages from the channels of those pids), checked after every
// step against the rules of who speaks for its process, which process holds
// channels, a stop and a restart. The model follows the rules as they are
// stated, never the machine's own fields. A failing sequence shrinks to the
// shortest one that still fails.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <map>
#include <ostream>

#include "testsupport/rc_cases.h"
#include "warden/base/app_state.h"

using namespace VuIam;

namespace {

// What the sequence told so far.
struct Model {
    int steps = 0;
    // The live process: the last one the process manager reported (state 0
    // or 1) and not yet ended, or one EM reported while none was known.
    uint32_t live = 0;
    // The process manager reported the live process, first or after EM did.
    bool liveFromProcessManager = false;
    bool opened = false;  // a start report (state 0) or a replacement opened it
    // A start is on its way: a start request went out, or the boot awaits
    // the process manager's own start, and no start report came since, nor
    // did the wait for that start run out.
    bool onItsWay = false;
    // A restart's stop found no process but one on its way: it waits for
    // that process's start and end, which are the old process's.
    bool stopAwaitsOnItsWay = false;
    bool stopOn = false;     // a term request went out, its stop's wait is not over
    // That term request reached a live process, and neither its end nor its
    // time-out (the stop failed) was reported: an end now is the stop's.
    bool termPending = false;
    bool restartOn = false;  // a restart began and is not over
    bool restartStartSent = false;
    // The restart's stop found a process alive or on its way, whose end is
    // not reported yet: the first start report after its start request may
    // still be that one's.
    bool endDue = false;
    // The restarted process was reported: a start report after the
    // restart's start request with no end due.
    bool restartedSeen = false;
};

struct Sut {
    AppState state;
    std::map<uint32_t, int> channels;  // pid -> channels opened minus closed
};

using Command = rc::state::Command<Model, Sut>;

bool IsStartReport(AppEvent event) {
    return event == AppEvent::STARTED || event == AppEvent::RESTARTED;
}

bool IsEndReport(AppEvent event) {
    return event == AppEvent::EXITED || event == AppEvent::CRASHED;
}

// The restarted process is due: the restart's start request went out and
// its process has not been reported.
bool RestartedProcessDue(const Model &m) {
    return m.restartOn && m.restartStartSent && !m.restartedSeen;
}

// What holds in every state the sequence reaches.
void CheckState(const Model &m, const Sut &sut) {
    const AppState &s = sut.state;
    RC_ASSERT(s.processAlive == (m.live != 0));
    if (m.live != 0) {
        RC_ASSERT(s.pid == m.live);
    }
    // Every process the process manager reported started and not ended has
    // its channels exactly once; nothing else has any.
    for (const auto &entry : sut.channels) {
        RC_ASSERT(entry.second == ((m.opened && entry.first == m.live) ? 1 : 0));
    }
    if (m.opened) {
        RC_ASSERT(sut.channels.count(m.live) == 1u);
    }
    // A process known only from EM is not one the process manager started:
    // a start of the application asks for one.
    if (m.live == 0 || !m.liveFromProcessManager) {
        RC_ASSERT(!IsStartedByProcessManager(s));
    }
    // Who speaks for the process is settled by the process manager's report.
    if (m.live != 0 && m.liveFromProcessManager && (s.runState == RUNNING || s.runState == WAIT_RUNNING_SIGNAL)) {
        RC_ASSERT(IsStartedByProcessManager(s));
    }
    RC_ASSERT(!s.stopRequested || s.processAlive || m.stopAwaitsOnItsWay);
    // A stop that awaits the process on its way is not over until its end.
    if (m.stopAwaitsOnItsWay && m.termPending) {
        RC_ASSERT(WaitResultOf(s, false, TERM) == AppWaitResult::PENDING);
    }
    RC_ASSERT(!(s.runState == RUNNING || s.runState == WAIT_RUNNING_SIGNAL) || s.processAlive);
    // Marks live only within a restart: no wait outlives it.
    RC_ASSERT(m.restartOn || !RestartMarked(s));
    // A stop's wait is not over while a process lives.
    RC_ASSERT(!(s.processAlive && WaitResultOf(s, false, TERM) == AppWaitResult::DONE));
    // Within a restart, a wait for RUNNING fails at an end only once the
    // restarted process was reported.
    if (s.runState != FAIL && WaitResultOf(s, false, RUNNING) == AppWaitResult::FAILED) {
        RC_ASSERT(!m.restartOn || m.restartedSeen);
    }
}

struct Step : Command {
    AppEvent event;
    uint32_t pid = 0;
    SourceProcess source = PROCESS_MANAGER;
    bool granted = false;  // the policy's verdict after a crash

    explicit Step(const Model &model)
        : event(*rc::gen::element(AppEvent::START_REQUEST, AppEvent::START_WAIT_OVER, AppEvent::TERM_REQUEST,
                                  AppEvent::STOP_OVER,
                                  AppEvent::RESTART_BEGIN, AppEvent::RESTART_OVER, AppEvent::BOOT_START_AWAITED,
                                  AppEvent::STARTED, AppEvent::RESTARTED, AppEvent::READY, AppEvent::TERM_TIMED_OUT,
                                  AppEvent::EXITED, AppEvent::CRASHED)) {
        // As the table calls them: the boot's wait only at first, one stop at
        // a time, a restart's stop before its start, and a restart ends with
        // no stop under way.
        switch (event) {
            case AppEvent::BOOT_START_AWAITED:
                RC_PRE(model.steps == 0);
                break;
            case AppEvent::START_REQUEST:
            case AppEvent::TERM_REQUEST:
                RC_PRE(!model.stopOn && !(model.restartOn && model.restartStartSent));
                break;
            case AppEvent::START_WAIT_OVER:
                RC_PRE(!model.stopOn);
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
        if (IsStartReport(event) || IsEndReport(event) || event == AppEvent::TERM_TIMED_OUT ||
            event == AppEvent::READY) {
            pid = *rc::gen::inRange<uint32_t>(1, 4);
            source = *rc::gen::element(PROCESS_MANAGER, EXECUTION_MANAGER);
        }
        granted = *rc::gen::arbitrary<bool>();
    }

    // A start report that the rules take (see Model::live).
    static bool Takes(const Model &m, AppEvent event, uint32_t pid, SourceProcess source) {
        if (m.live == 0) {
            return true;
        }
        if (m.live == pid) {
            return (event == AppEvent::STARTED && !m.opened) ||
                   (source == PROCESS_MANAGER && !m.liveFromProcessManager);
        }
        return source == PROCESS_MANAGER;
    }

    void apply(Model &m) const override {
        ++m.steps;
        switch (event) {
            case AppEvent::BOOT_START_AWAITED:
                m.onItsWay = true;
                break;
            case AppEvent::START_REQUEST:
                m.onItsWay = true;
                if (m.restartOn) {
                    m.restartStartSent = true;
                }
                break;
            case AppEvent::START_WAIT_OVER:
                m.onItsWay = false;
                break;
            case AppEvent::TERM_REQUEST:
                m.stopAwaitsOnItsWay = m.live == 0 && m.onItsWay && m.restartOn && !m.restartStartSent;
                m.stopOn = m.live != 0 || m.stopAwaitsOnItsWay;
                m.termPending = m.stopOn;
                if (m.restartOn && !m.restartStartSent) {
                    m.endDue = m.endDue || m.live != 0 || m.onItsWay;
                }
                break;
            case AppEvent::STOP_OVER:
                if (m.live == 0 && m.stopAwaitsOnItsWay) {
                    // Neither its start nor its end came within the stop's wait.
                    m.onItsWay = false;
                    m.endDue = false;
                }
                m.stopOn = false;
                m.termPending = false;
                m.stopAwaitsOnItsWay = false;
                break;
            case AppEvent::TERM_TIMED_OUT:
                if ((m.live == 0 && !m.stopAwaitsOnItsWay) || m.live == pid) {
                    m.termPending = false;
                }
                break;
            case AppEvent::RESTART_BEGIN:
                m.restartOn = true;
                m.restartStartSent = false;
                m.endDue = false;
                m.restartedSeen = false;
                break;
            case AppEvent::RESTART_OVER:
                m.restartOn = false;
                m.endDue = false;
                break;
            case AppEvent::STARTED:
            case AppEvent::RESTARTED: {
                if (!Takes(m, event, pid, source)) {
                    break;
                }
                const bool replaces = m.live != 0 && m.live != pid;
                const bool fresh = m.live == 0 || replaces;
                if (replaces) {
                    m.endDue = false;  // the replaced process ended
                }
                if (fresh) {
                    if (m.restartOn && m.restartStartSent && !m.endDue) {
                        m.restartedSeen = true;
                    }
                    m.onItsWay = false;
                    m.live = pid;
                    m.liveFromProcessManager = source == PROCESS_MANAGER;
                    m.opened = replaces || event == AppEvent::STARTED;
                } else {
                    // The process manager's word on a process EM reported, or
                    // the start report of one taken from a restart report.
                    m.opened = m.opened || event == AppEvent::STARTED;
                    m.liveFromProcessManager = m.liveFromProcessManager || source == PROCESS_MANAGER;
                }
                break;
            }
            case AppEvent::EXITED:
            case AppEvent::CRASHED:
                if (m.live == 0 || m.live == pid) {
                    // The policy's start request, for a crash that follows the policy.
                    if (event == AppEvent::CRASHED && granted && !m.termPending &&
                        !(m.restartOn && !m.restartedSeen)) {
                        m.onItsWay = true;
                    }
                    m.live = 0;
                    m.opened = false;
                    m.termPending = false;
                    m.stopAwaitsOnItsWay = false;
                    m.endDue = false;
                }
                break;
            default:
                break;
        }
    }

    void run(const Model &model, Sut &sut) const override {
        const AppState before = sut.state;
        AppTransition step = NextAppState(before, event, pid, source);

        // The machine's word on channels, kept as the table carries it out.
        if (step.closeChannelsOf != 0) {
            sut.channels[step.closeChannelsOf] -= sut.channels[step.closeChannelsOf] > 0 ? 1 : 0;
        }
        if (step.openChannels) {
            sut.channels[pid] += 1;
        }

        if (IsStartReport(event) && source == PROCESS_MANAGER) {
            // The process manager speaks for the process: never refused.
            RC_ASSERT(step.action != AppAction::REFUSE);
        }
        if (IsStartReport(event) && source == EXECUTION_MANAGER && model.live != 0 && model.live != pid) {
            RC_ASSERT(step.action == AppAction::REFUSE);
        }
        if (event == AppEvent::READY) {
            const bool ofTheLive = model.live == pid && model.opened;
            if (!ofTheLive) {
                // A ready from a channel of a process that ended, was
                // replaced or never opened changes nothing.
                RC_ASSERT(step.action == AppAction::READY_IGNORED);
            }
            // Never the application's failure while the restarted process is due.
            if (RestartedProcessDue(model) && before.runState != FAIL) {
                RC_ASSERT(step.next.runState != FAIL);
            }
            if (model.stopAwaitsOnItsWay && model.termPending) {
                // The late ready of the process the restart's stop awaited.
                RC_ASSERT(step.action == AppAction::READY_IGNORED);
            } else if (before.stopRequested && before.runState == INIT && ofTheLive) {
                // The process being stopped was ready: RUNNING if it outlives the stop.
                RC_ASSERT(step.next.runState != FAIL);
                RC_ASSERT(NextAppState(step.next, AppEvent::STOP_OVER).next.runState == RUNNING);
            }
        }
        if (event == AppEvent::CRASHED && (model.live == 0 || model.live == pid)) {
            // A crash follows the policy unless it ends a stop or a restart's old process.
            const bool endsAStop = model.termPending;
            const bool endsTheOldProcess = model.restartOn && !model.restartedSeen;
            RC_ASSERT((step.action == AppAction::DECIDE_RESTART) == !(endsAStop || endsTheOldProcess));
        }

        if (event == AppEvent::STOP_OVER && model.stopAwaitsOnItsWay && model.live == 0) {
            RC_ASSERT(IsStopped(step.next));  // what it awaited never came: the stop is over
        }
        // A crash: the table asks the policy, and sends the start it grants.
        if (step.action == AppAction::DECIDE_RESTART) {
            step = NextAppState(step.next, granted ? AppEvent::RESTART_GRANTED : AppEvent::RESTART_REFUSED);
            if (step.action == AppAction::SEND_START) {
                step = NextAppState(step.next, AppEvent::START_REQUEST);
            }
        }
        sut.state = step.next;

        Model next = model;
        apply(next);
        CheckState(next, sut);
    }

    void show(std::ostream &os) const override {
        static const char *const names[] = {
            "START_REQUEST", "START_WAIT_OVER", "TERM_REQUEST", "STOP_OVER",      "RESTART_BEGIN",
            "RESTART_OVER",  "BOOT_START_AWAITED", "STARTED",  "RESTARTED",      "READY",
            "TERM_TIMED_OUT", "EXITED",         "CRASHED"};
        static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(AppEvent::RESTART_GRANTED),
                      "every event a step makes has its name");
        os << names[static_cast<uint32_t>(event)];
        if (pid != 0) {
            os << " pid=" << pid << (source == PROCESS_MANAGER ? " PROCMGR" : " EM");
        }
        if (event == AppEvent::CRASHED) {
            os << (granted ? " (restart granted)" : " (restart refused)");
        }
    }
};

// Cheap enough for many more sequences than RapidCheck's default hundred.
TEST(AppStateSequence, EveryStepKeepsTheRules) {
    EXPECT_TRUE(testsupport::CheckCases("every step keeps the rules", 3000, [] {
        Sut sut;
        rc::state::check(Model{}, sut, rc::state::gen::execOneOfWithArgs<Step>());
    }));
}

}  // namespace
