// Random sequences of what happens to one application (the table's requests,
// stops and restarts; the process and execution managers' reports of a few
// pids; ready messages from the channels of those pids), checked after every
// step against the rules of who speaks for its process, which process holds
// channels, a stop and a restart, what a report of an ended process does,
// and when the process manager is asked to end a process again. The model
// follows the rules as they are stated, never the machine's own fields. A
// failing sequence shrinks to the shortest one that still fails.
#include <set>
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
    // A stop found no process but one on its way: it waits for that
    // process's start (and then its end); during a restart that process is
    // the old one.
    bool stopAwaitsOnItsWay = false;
    // A stop (not a restart's) ended the application and no start was
    // requested since, nor did a crash hand it to the policy: a process
    // reported now is not wanted.
    bool stopped = false;
    // Start requests sent so far (the policy's included); the last one's
    // wait running out ends "on its way", an older one's does not.
    uint32_t requests = 0;
    // The pids whose end was reported (or that were replaced) since the
    // last process was taken: a report of one of them changes nothing.
    std::set<uint32_t> ended;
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
    // A stopped application stays stopped: nothing it is sent brings it back.
    if (m.stopped) {
        RC_ASSERT(s.runState != RUNNING && s.runState != WAIT_RUNNING_SIGNAL);
    }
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
                RC_PRE(!model.stopOn && model.requests != 0);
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
        if (event == AppEvent::START_WAIT_OVER) {
            // The wait of the last request, or of an older one.
            pid = *rc::gen::inRange<uint32_t>(1, model.requests + 1);
        }
        granted = *rc::gen::arbitrary<bool>();
    }

    // A start report that the rules take (see Model::live).
    static bool Takes(const Model &m, AppEvent event, uint32_t pid, SourceProcess source) {
        if (m.ended.count(pid) != 0) {
            return false;  // the process ended: its late report changes nothing
        }
        if (m.live == 0) {
            return true;
        }
        if (m.live == pid) {
            return (event == AppEvent::STARTED && !m.opened && !m.stopped) ||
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
                m.stopped = false;
                m.termPending = false;  // a start clears what an unwanted process's stop left
                ++m.requests;
                if (m.restartOn) {
                    m.restartStartSent = true;
                }
                break;
            case AppEvent::START_WAIT_OVER:
                if (pid == m.requests) {
                    m.onItsWay = false;
                }
                break;
            case AppEvent::TERM_REQUEST:
                m.stopAwaitsOnItsWay = m.live == 0 && m.onItsWay;
                m.stopOn = m.live != 0 || m.stopAwaitsOnItsWay;
                m.termPending = m.stopOn;
                if (!m.stopOn && !m.restartOn) {
                    m.stopped = true;  // nothing to end: stopped at once
                }
                if (m.restartOn && !m.restartStartSent) {
                    m.endDue = m.endDue || m.live != 0 || m.onItsWay;
                }
                break;
            case AppEvent::STOP_OVER:
                if (m.live == 0 && m.stopAwaitsOnItsWay) {
                    // Its start never came within the stop's wait: stopped.
                    m.onItsWay = false;
                    m.endDue = false;
                    m.stopped = m.stopped || !m.restartOn;
                }
                m.stopOn = false;
                m.termPending = false;
                m.stopAwaitsOnItsWay = false;
                break;
            case AppEvent::TERM_TIMED_OUT:
                if (m.ended.count(pid) == 0 && ((m.live == 0 && !m.stopAwaitsOnItsWay) || m.live == pid)) {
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
                    const uint32_t replaced = m.live;
                    m.ended.clear();  // a new process is taken
                    if (replaces) {
                        m.ended.insert(replaced);
                    }
                    m.onItsWay = false;
                    m.live = pid;
                    m.liveFromProcessManager = source == PROCESS_MANAGER;
                    if (m.stopped) {
                        // Nobody wants it: no channels, and it is stopped again.
                        m.opened = false;
                        m.termPending = true;
                    } else {
                        m.opened = replaces || event == AppEvent::STARTED;
                        // The process a stop awaited came: from now on an
                        // ordinary stop of a live process.
                        m.stopAwaitsOnItsWay = false;
                    }
                } else {
                    // The process manager's word on a process EM reported, or
                    // the start report of one taken from a restart report
                    // (which a stopped application does not open).
                    m.opened = m.opened || (event == AppEvent::STARTED && !m.stopped);
                    m.liveFromProcessManager = m.liveFromProcessManager || source == PROCESS_MANAGER;
                }
                break;
            }
            case AppEvent::EXITED:
            case AppEvent::CRASHED:
                if (m.ended.count(pid) != 0) {
                    break;  // its end was taken already
                }
                m.ended.insert(pid);
                if (m.live == 0 || m.live == pid) {
                    const bool endsAStop = m.termPending && !m.restartOn;
                    if (event == AppEvent::CRASHED && !m.termPending && !(m.restartOn && !m.restartedSeen)) {
                        // The policy decides: its start request, or FAIL.
                        if (granted) {
                            m.onItsWay = true;
                            ++m.requests;
                        }
                        m.stopped = false;
                    }
                    m.stopped = m.stopped || endsAStop;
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

        const bool ofAnEndedProcess = model.ended.count(pid) != 0;
        if ((IsStartReport(event) || IsEndReport(event)) && ofAnEndedProcess) {
            // A report of a process whose end was taken changes nothing.
            RC_ASSERT(step.action == AppAction::ENDED_ALREADY);
        }
        if (IsStartReport(event) && source == PROCESS_MANAGER && !ofAnEndedProcess) {
            // The process manager speaks for the process: never refused.
            RC_ASSERT(step.action != AppAction::REFUSE);
        }
        // The process manager is asked to end it again exactly when a new
        // process is taken while a stop awaits one on its way, or after a stop.
        const bool freshProcess = IsStartReport(event) && Takes(model, event, pid, source) &&
                                  (model.live == 0 || model.live != pid);
        RC_ASSERT(step.termAgain == (freshProcess && (model.stopAwaitsOnItsWay || model.stopped)));
        if (IsStartReport(event) && source == EXECUTION_MANAGER && model.live != 0 && model.live != pid &&
            !ofAnEndedProcess) {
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
            if (model.stopOn && model.termPending && ofTheLive) {
                // The process being stopped (the one a stop awaited too) was
                // ready: no failure, and RUNNING if it outlives the stop.
                RC_ASSERT(step.action == AppAction::LATE_READY);
                RC_ASSERT(NextAppState(step.next, AppEvent::STOP_OVER).next.runState == RUNNING);
            }
        }
        if (event == AppEvent::CRASHED && (model.live == 0 || model.live == pid) && !ofAnEndedProcess) {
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
