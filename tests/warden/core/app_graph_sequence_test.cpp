// Random sequences of what happens to one resource manager (restart policy
// on-forever, sometimes a priority application the boot waits for) in the
// application table, against the Python process manager: start, restart, end
// and crash reports of a few pids on the process manager's and the execution
// manager's pipes; ready messages from the live process's channel and from
// channels of processes that ended or were replaced; starts on request;
// stops and restarts whose term request is answered with the end, a term
// time-out or nothing, and within which the old process may still declare
// itself ready and the restarted one may crash before its ready. The model
// states the rules, never the table's fields. After every step:
//   - the live process is the last one the process manager reported and not
//     yet ended, or the one EM reported while none was known;
//   - every process reported started (state 0, or replacing the live one)
//     and not ended holds the only channel under the name, and nothing holds
//     one while none lives; its sensor node is registered;
//   - a process known only from EM is not taken for one the process manager
//     started: a start asks for one;
//   - a ready from another process's channel changes nothing and is refused;
//     none makes the application FAIL while a restart's new process is due;
//   - a RUNNING application leaves RUNNING only when its process ends, is
//     replaced by the process manager, or a stop ends it;
//   - a crash is restarted by policy exactly when it is the live process's
//     (or no process is known) and the application had not ended, unless it
//     ends a stop or a restart's old process; nothing else sends the process
//     manager a request;
//   - every wait (a stop's, a restart's, the boot's) ends within its time-out.
// A failing sequence shrinks to the shortest one.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app_graph_fixture.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/core/ReportHeartBeatEventDC.h"

using namespace VuIam;
using namespace wardentest;

namespace {

// A report names one of three processes; one that ended is never named
// again (its slot gets a new pid), as a real pid is not reused at once.
constexpr int kSlots = 3;
constexpr pid_t kFirstPid = 4242;
constexpr int kNoAnswer = -1;
constexpr int kStopTimeoutMs = 100;
constexpr int kLongWaitMs = 5000;

enum class Kind { REPORT, READY, START, STOP, RESTART };

// What happens inside a restart, after its start request went out.
enum class Inside { NOTHING, OLD_READY, CRASH_BEFORE_READY };

struct Step {
    Kind kind = Kind::REPORT;
    SourceProcess pipe = PROCESS_MANAGER;
    uint32_t state = RUNNING_NORMAL_START;  // a report's: 0, 1, 3 or 4
    int slot = 0;                           // a report's or a ready's: which process
    int answer = kNoAnswer;                 // to a term request: 3, 2 or none
    bool readyDuringStop = false;           // the live process declares itself ready after the term request
    Inside inside = Inside::NOTHING;        // a restart's
};

void showValue(const Step &step, std::ostream &os) {
    static const char *const kinds[] = {"report", "ready", "start", "stop", "restart"};
    static const char *const insides[] = {"", " then old ready", " then new crashes before ready"};
    os << kinds[static_cast<int>(step.kind)];
    switch (step.kind) {
        case Kind::REPORT:
            os << " " << (step.pipe == PROCESS_MANAGER ? "PROCMGR" : "EM") << " state=" << step.state
               << " process=" << step.slot;
            break;
        case Kind::READY:
            os << " from process=" << step.slot;
            break;
        case Kind::START:
            break;
        case Kind::STOP:
        case Kind::RESTART:
            os << " answer=" << step.answer << (step.readyDuringStop ? " ready during the stop" : "");
            if (step.kind == Kind::RESTART) os << insides[static_cast<int>(step.inside)];
            break;
    }
}

rc::Gen<Step> AnyStep() {
    return rc::gen::build<Step>(
        rc::gen::set(&Step::kind, rc::gen::weightedElement<Kind>({{8, Kind::REPORT},
                                                                  {3, Kind::READY},
                                                                  {1, Kind::START},
                                                                  {1, Kind::STOP},
                                                                  {2, Kind::RESTART}})),
        rc::gen::set(&Step::pipe, rc::gen::element(PROCESS_MANAGER, EXECUTION_MANAGER)),
        rc::gen::set(&Step::state,
                     rc::gen::element<uint32_t>(RUNNING_NORMAL_START, RUNNING_NORMAL_RESTART,
                                                TERMINATED_NORMAL_EXIT, TERMINATED_ABNORMAL_EXIT)),
        rc::gen::set(&Step::slot, rc::gen::inRange(0, kSlots)),
        rc::gen::set(&Step::answer,
                     rc::gen::element<int>(TERMINATED_NORMAL_EXIT, RUNNING_ABNORMAL_TERM_TIMEOUT, kNoAnswer)),
        rc::gen::set(&Step::readyDuringStop, rc::gen::arbitrary<bool>()),
        rc::gen::set(&Step::inside, rc::gen::element(Inside::NOTHING, Inside::OLD_READY, Inside::CRASH_BEFORE_READY)));
}

// What the sequence says of the process, never read off the table.
struct Model {
    bool alive = false;
    pid_t pid = 0;
    bool opened = false;       // reported started (state 0), or it replaced the live one
    bool fromProcessManager = false;
    bool ended = false;        // the application's last process ended (or was stopped): TERM
};

class AppGraphSequenceTest : public AppGraphFixture {
  protected:
    // One sequence, on a fresh table entry named name; priority: the boot
    // waits for it.
    void Run(const std::string &name, bool priority, const std::vector<Step> &steps) {
        RC_ASSERT(graph_.LoadResMgrConfig({Config(name, priority, priority ? 10 : 256, "on-forever", false, {}, 7)}) ==
                  0);
        name_ = name;
        model_ = Model{};
        onItsWay_ = priority;  // the process manager starts it by itself at the boot
        used_.clear();
        for (pid_t &pid : slots_) pid = NewPid();
        while (!NextPiece(20).empty()) {
        }
        hooks_.Take();
        struct CleanUp {
            const std::string &name;
            const std::vector<pid_t> &used;
            ~CleanUp() {
                for (pid_t pid : used) AppGraph::CleanResMgrResource(name, static_cast<uint32_t>(pid));
                UnregisterSensorNode(name);
            }
        } cleanUp{name, used_};
        std::set<std::string> started;
        std::future<int> boot;
        if (priority) {
            boot = std::async(std::launch::async, [&] { return graph_.StartAllApps(started); });
        }
        for (const Step &step : steps) {
            log_.Clear();
            const AppRunState before = StateOf(name_);
            bool mayLeaveRunning = false;
            switch (step.kind) {
                case Kind::REPORT:
                    mayLeaveRunning = ApplyReport(step, before);
                    break;
                case Kind::READY:
                    ApplyReady(slots_[step.slot], before, false);
                    break;
                case Kind::START:
                    ApplyStart();
                    break;
                case Kind::STOP:
                    mayLeaveRunning = ApplyStop(step);
                    break;
                case Kind::RESTART:
                    mayLeaveRunning = true;
                    ApplyRestart(step);
                    break;
            }
            CheckInvariants(before, mayLeaveRunning);
        }
        if (priority) {
            // The boot's wait ends at the latest with the application's end.
            if (boot.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
                Tell(PROCESS_MANAGER, TERMINATED_NORMAL_EXIT, model_.alive ? model_.pid : slots_[0]);
            }
            RC_ASSERT(boot.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
            (void)boot.get();
        }
        RC_ASSERT(NextPiece(50).empty());  // no request nobody asked for
    }

  private:
    pid_t NewPid() {
        used_.push_back(kFirstPid + static_cast<pid_t>(used_.size()));
        return used_.back();
    }

    // pid ended: it is never named again.
    void Retire(pid_t pid) {
        for (pid_t &slot : slots_) {
            if (slot == pid) slot = NewPid();
        }
    }

    void Tell(SourceProcess pipe, uint32_t state, pid_t pid) {
        graph_.ProcChangeCallBack({IAMAppInfo{name_, static_cast<uint32_t>(pid), getgid(), state, 0}}, pipe);
    }

    // A process the process manager started on request.
    void StartedOnRequest(pid_t pid) {
        Tell(PROCESS_MANAGER, RUNNING_NORMAL_START, pid);
        model_ = Model{true, pid, true, true, false};
        onItsWay_ = false;
    }

    // The process manager was asked for a start (the piece is read).
    void StartRequested() {
        RC_ASSERT(NextPiece() == "0:1#" + name_ + "#0#");
        onItsWay_ = true;
    }

    // Applies a report to the table and the model; true when it may end RUNNING.
    bool ApplyReport(const Step &step, AppRunState before) {
        const pid_t pid = slots_[step.slot];
        const bool ofTheLive = model_.alive && pid == model_.pid;
        Tell(step.pipe, step.state, pid);
        const std::vector<std::string> calls = hooks_.Take();
        if (step.state == RUNNING_NORMAL_START || step.state == RUNNING_NORMAL_RESTART) {
            const bool isStart = step.state == RUNNING_NORMAL_START;
            if (!model_.alive) {
                model_ = Model{true, pid, isStart, step.pipe == PROCESS_MANAGER, model_.ended && !isStart};
                onItsWay_ = false;
                return false;
            }
            if (ofTheLive) {
                // Its start report opens a process taken from a restart report.
                if (isStart && !model_.opened) {
                    model_.opened = true;
                    model_.ended = false;
                    model_.fromProcessManager = model_.fromProcessManager || step.pipe == PROCESS_MANAGER;
                }
                return false;
            }
            if (step.pipe != PROCESS_MANAGER) {
                return false;  // EM replacing the live one: refused
            }
            // The process manager replaced the live process: it ended first.
            Retire(model_.pid);
            model_ = Model{true, pid, true, true, false};
            onItsWay_ = false;
            RC_ASSERT(std::find(calls.begin(), calls.end(), "unregisterResourceStatus " + name_ + " all") !=
                      calls.end());
            return true;
        }
        Retire(pid);
        if (model_.alive && !ofTheLive) {
            return false;  // about a process that is not the live one
        }
        const bool wasEnded = model_.ended;
        model_ = Model{};
        // A normal end is TERM. A crash is restarted by policy unless the
        // application had ended; either way it is no longer TERM (INIT, or
        // FAIL when refused).
        model_.ended = step.state == TERMINATED_NORMAL_EXIT;
        if (step.state == TERMINATED_ABNORMAL_EXIT && !wasEnded) {
            StartRequested();
        }
        (void)before;
        return true;
    }

    // A ready from the channel of pid. duringRestart: the restart's new
    // process is due.
    void ApplyReady(pid_t pid, AppRunState before, bool duringRestart) {
        const bool ofTheLive = model_.alive && model_.opened && pid == model_.pid;
        const int answer = Ready(name_, pid);
        const AppRunState after = StateOf(name_);
        if (!ofTheLive || duringRestart) {
            RC_ASSERT(answer != 0);
            RC_ASSERT(after == before);
            return;
        }
        if (before == WAIT_RUNNING_SIGNAL || before == RUNNING) {
            RC_ASSERT(answer == 0);
            RC_ASSERT(after == RUNNING);
        }
    }

    // A start on request: one is asked of the process manager unless the
    // process manager's own process starts or runs; it starts one at once.
    void ApplyStart() {
        AppRunningInfo info;
        RC_ASSERT(graph_.GetAppInfo(name_, info));
        const bool managersOwn = model_.alive && model_.fromProcessManager && model_.opened &&
                                 (info.runState == WAIT_RUNNING_SIGNAL || info.runState == RUNNING);
        std::set<std::string> out;
        auto start = std::async(std::launch::async, [&] { return graph_.StartApps({name_}, out, kLongWaitMs); });
        if (managersOwn) {
            RC_ASSERT(start.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
            RC_ASSERT(start.get() == 0);
            RC_ASSERT(NextPiece(50).empty());
            return;
        }
        // A process known only from EM is not one the process manager started.
        StartRequested();
        const pid_t old = model_.alive ? model_.pid : 0;
        const pid_t fresh = NewPid();
        StartedOnRequest(fresh);
        if (old != 0) Retire(old);
        RC_ASSERT(Ready(name_, fresh) == 0);
        RC_ASSERT(start.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        RC_ASSERT(start.get() == 0);
    }

    // A stop answered so ends the process, or finds none.
    bool Ends(int answer) const { return !model_.alive || answer == TERMINATED_NORMAL_EXIT; }
    // Short for a stop the process outlives (its wait runs out), long enough
    // for the others never to run out.
    int TimeoutMs(bool ends) const { return ends ? kLongWaitMs : kStopTimeoutMs; }

    // The process manager got the term request; the live process may still
    // declare itself ready; the request is answered as told.
    void AnswerTerm(const Step &step) {
        RC_ASSERT(NextPiece() == "2:1#" + name_ + "#");
        if (!model_.alive) {
            return;
        }
        if (step.readyDuringStop) {
            // A late ready of the process being stopped is no failure.
            (void)Ready(name_, model_.pid);
            RC_ASSERT(StateOf(name_) != FAIL);
        }
        if (step.answer != kNoAnswer) {
            Tell(PROCESS_MANAGER, static_cast<uint32_t>(step.answer), model_.pid);
        }
        if (step.answer == TERMINATED_NORMAL_EXIT) {
            Retire(model_.pid);
            model_ = Model{};
            model_.ended = true;
        }
    }

    // Waits for a set operation, bounded by its own time-out.
    static int Await(std::future<int> &operation, int timeoutMs) {
        RC_ASSERT(operation.wait_for(std::chrono::milliseconds(timeoutMs + 3000)) == std::future_status::ready);
        return operation.get();
    }

    bool ApplyStop(const Step &step) {
        const bool ends = Ends(step.answer);
        const int timeoutMs = TimeoutMs(ends);
        std::set<std::string> out;
        auto stop = std::async(std::launch::async, [&] { return graph_.StopApps({name_}, out, timeoutMs); });
        AnswerTerm(step);
        RC_ASSERT((Await(stop, timeoutMs) == 0) == ends);  // a stop its process outlived failed
        if (ends) model_.ended = true;
        return ends;
    }

    void ApplyRestart(const Step &step) {
        const bool ends = Ends(step.answer);
        const int timeoutMs = TimeoutMs(ends);
        std::set<std::string> out;
        auto restart = std::async(std::launch::async, [&] { return graph_.RestartApp({name_}, out, timeoutMs); });
        const pid_t old = model_.alive ? model_.pid : slots_[0];
        // With none alive but a start on its way, the first start report after
        // the restart's start request may be that one's: its end is the
        // restart's stop, not the restarted process's.
        const bool endDue = !model_.alive && onItsWay_;
        AnswerTerm(step);
        if (!ends) {
            RC_ASSERT(Await(restart, 2 * timeoutMs) == -1);  // no start after a failed stop
            return;
        }
        StartRequested();
        if (step.inside == Inside::OLD_READY) {
            // The ended process's late ready, or its channel's: never a failure.
            ApplyReady(old, StateOf(name_), true);
        }
        pid_t fresh = NewPid();
        StartedOnRequest(fresh);
        if (step.inside == Inside::CRASH_BEFORE_READY) {
            Tell(PROCESS_MANAGER, TERMINATED_ABNORMAL_EXIT, fresh);
            if (endDue) {
                // The end of the one on its way: never restarted by policy;
                // the restarted process is still to come.
                RC_ASSERT(NextPiece(50).empty());
            } else {
                // The restarted process's crash follows the policy.
                StartRequested();
            }
            fresh = NewPid();
            StartedOnRequest(fresh);
        }
        RC_ASSERT(Ready(name_, fresh) == 0);
        RC_ASSERT(Await(restart, 2 * timeoutMs) == 0);
        RC_ASSERT(StateOf(name_) == RUNNING);
    }

    void CheckInvariants(AppRunState before, bool mayLeaveRunning) {
        AppRunningInfo info;
        RC_ASSERT(graph_.GetAppInfo(name_, info));
        RC_ASSERT(info.processAlive == model_.alive);
        if (model_.alive) {
            RC_ASSERT(static_cast<pid_t>(info.pid) == model_.pid);
        }
        if (model_.alive && !model_.fromProcessManager) {
            RC_ASSERT(!info.IsStartingOrRunning());  // a start asks the process manager
        }
        if (before == RUNNING && !mayLeaveRunning) {
            RC_ASSERT(info.runState == RUNNING);
        }
        if (!(model_.alive && model_.opened)) {
            RC_ASSERT(genProcMgr.CheckProcUnique(name_) == -ENOENT);
            return;
        }
        RC_ASSERT(genProcMgr.CheckProcUnique(name_) == 0);
        RC_ASSERT(static_cast<pid_t>(genProcMgr.GetProcPid(name_)) == model_.pid);
        // Its heartbeat loss reaches fault management.
        ReportHeartBeatEvent(name_.c_str(), name_.size(), 0, 0);
        RC_ASSERT(
            !log_.Has(Logged(3, 0, "ReportHeartBeatEventDC", "Resmgr " + name_ + " is not registered.\n")));
    }

    std::string name_;
    Model model_;
    // A start request went out (or the boot awaits the process manager's own
    // start) and no start report came since.
    bool onItsWay_ = false;
    pid_t slots_[kSlots] = {};
    std::vector<pid_t> used_;  // every pid of this sequence
};

TEST_F(AppGraphSequenceTest, EveryStepKeepsTheLiveProcessItsChannelsAndItsRunState) {
    InitWith({Config("seq", false)});
    int round = 0;
    EXPECT_TRUE(rc::check("every step keeps the live process, its channels and its run state", [&] {
        const bool priority = *rc::gen::arbitrary<bool>();
        const auto steps = *rc::gen::resize(40, rc::gen::container<std::vector<Step>>(AnyStep()));
        Run("seq" + std::to_string(++round), priority, steps);
    }));
}

}  // namespace
