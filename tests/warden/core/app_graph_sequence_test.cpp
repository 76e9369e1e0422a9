// Random sequences of what happens to one resource manager (restart policy
// on-forever) in the application table, against the Python process manager:
// start, restart, end and crash reports of a few pids on the process
// manager's and the execution manager's pipes, its ready, and stops and
// restarts whose term request is answered with the end, a term time-out or
// nothing. After every step:
//   - the live process is the last one the process manager reported and not
//     yet ended, or the one EM reported while none was known;
//   - a live process reported started holds the only channel under the name
//     (one reported restarted while none was known gets none), and nothing
//     holds one while none lives; its sensor node is registered;
//   - a RUNNING application leaves RUNNING only when its process ends, is
//     replaced by the process manager, or a stop ends it;
//   - a crash is restarted by policy exactly when it is the live process's
//     (or no process is known) and the application had not ended; nothing
//     else sends the process manager a request.
// A failing sequence shrinks to the shortest one.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

enum class Kind { REPORT, READY, STOP, RESTART };

struct Step {
    Kind kind = Kind::REPORT;
    SourceProcess pipe = PROCESS_MANAGER;
    uint32_t state = RUNNING_NORMAL_START;  // a report's: 0, 1, 3 or 4
    int slot = 0;                           // a report's: which process
    int answer = kNoAnswer;                 // to a term request: 3, 2 or none
};

void showValue(const Step &step, std::ostream &os) {
    static const char *const kinds[] = {"report", "ready", "stop", "restart"};
    os << kinds[static_cast<int>(step.kind)];
    if (step.kind == Kind::REPORT) {
        os << " " << (step.pipe == PROCESS_MANAGER ? "PROCMGR" : "EM") << " state=" << step.state
           << " process=" << step.slot;
    } else if (step.kind != Kind::READY) {
        os << " answer=" << step.answer;
    }
}

rc::Gen<Step> AnyStep() {
    return rc::gen::build<Step>(
        rc::gen::set(&Step::kind,
                     rc::gen::weightedElement<Kind>(
                         {{8, Kind::REPORT}, {3, Kind::READY}, {1, Kind::STOP}, {1, Kind::RESTART}})),
        rc::gen::set(&Step::pipe, rc::gen::element(PROCESS_MANAGER, EXECUTION_MANAGER)),
        rc::gen::set(&Step::state,
                     rc::gen::element<uint32_t>(RUNNING_NORMAL_START, RUNNING_NORMAL_RESTART,
                                                TERMINATED_NORMAL_EXIT, TERMINATED_ABNORMAL_EXIT)),
        rc::gen::set(&Step::slot, rc::gen::inRange(0, kSlots)),
        rc::gen::set(&Step::answer, rc::gen::element<int>(TERMINATED_NORMAL_EXIT,
                                                          RUNNING_ABNORMAL_TERM_TIMEOUT, kNoAnswer)));
}

// What the sequence says of the process, never read off the table.
struct Model {
    bool alive = false;
    pid_t pid = 0;
    bool opened = false;  // it was reported started, so it has its channel
};

class AppGraphSequenceTest : public AppGraphFixture {
  protected:
    // One sequence, on a fresh table entry named name.
    void Run(const std::string &name, const std::vector<Step> &steps) {
        RC_ASSERT(graph_.LoadResMgrConfig({Config(name, false, 256, "on-forever", false, {}, 7)}) == 0);
        name_ = name;
        model_ = Model{};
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
        for (const Step &step : steps) {
            log_.Clear();
            const AppRunState before = StateOf(name_);
            bool mayLeaveRunning = false;
            switch (step.kind) {
                case Kind::REPORT:
                    mayLeaveRunning = ApplyReport(step, before);
                    break;
                case Kind::READY:
                    (void)Ready(name_, model_.alive ? model_.pid : 1);
                    if (before == WAIT_RUNNING_SIGNAL) RC_ASSERT(StateOf(name_) == RUNNING);
                    break;
                case Kind::STOP:
                    mayLeaveRunning = ApplyStop(step.answer);
                    break;
                case Kind::RESTART:
                    mayLeaveRunning = true;
                    ApplyRestart(step.answer);
                    break;
            }
            CheckInvariants(before, mayLeaveRunning);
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

    // Applies a report to the table and the model; true when it may end RUNNING.
    bool ApplyReport(const Step &step, AppRunState before) {
        const pid_t pid = slots_[step.slot];
        const bool ofTheLive = model_.alive && pid == model_.pid;
        Tell(step.pipe, step.state, pid);
        const std::vector<std::string> calls = hooks_.Take();
        if (step.state == RUNNING_NORMAL_START || step.state == RUNNING_NORMAL_RESTART) {
            if (!model_.alive) {
                model_ = Model{true, pid, step.state == RUNNING_NORMAL_START};
                return false;
            }
            if (ofTheLive) {
                // Its start report opens a process taken from a restart report.
                model_.opened = model_.opened || step.state == RUNNING_NORMAL_START;
                return false;
            }
            if (step.pipe != PROCESS_MANAGER) {
                return false;  // EM replacing the live one: refused
            }
            // The process manager replaced the live process: it ended first.
            model_ = Model{true, pid, true};
            RC_ASSERT(std::find(calls.begin(), calls.end(), "unregisterResourceStatus " + name_ + " all") !=
                      calls.end());
            return true;
        }
        Retire(pid);
        if (model_.alive && !ofTheLive) {
            return false;  // about a process that is not the live one
        }
        model_ = Model{};
        if (step.state == TERMINATED_ABNORMAL_EXIT && before != TERM) {
            RC_ASSERT(NextPiece() == "0:1#" + name_ + "#0#");
        }
        return true;
    }

    // A stop answered so ends the process, or finds none.
    bool Ends(int answer) const { return !model_.alive || answer == TERMINATED_NORMAL_EXIT; }
    // Short for a stop the process outlives (its wait runs out), long enough
    // for the others never to run out.
    int TimeoutMs(bool ends) const { return ends ? kLongWaitMs : kStopTimeoutMs; }

    // The process manager got the term request; answers it as told.
    void AnswerTerm(int answer) {
        RC_ASSERT(NextPiece() == "2:1#" + name_ + "#");
        if (!model_.alive) {
            return;
        }
        if (answer != kNoAnswer) {
            Tell(PROCESS_MANAGER, static_cast<uint32_t>(answer), model_.pid);
        }
        if (answer == TERMINATED_NORMAL_EXIT) {
            Retire(model_.pid);
            model_ = Model{};
        }
    }

    bool ApplyStop(int answer) {
        const bool ends = Ends(answer);
        const int timeoutMs = TimeoutMs(ends);
        std::set<std::string> out;
        auto stop = std::async(std::launch::async, [&] { return graph_.StopApps({name_}, out, timeoutMs); });
        AnswerTerm(answer);
        RC_ASSERT((stop.get() == 0) == ends);  // a stop its process outlived failed
        return ends;
    }

    void ApplyRestart(int answer) {
        const bool ends = Ends(answer);
        const int timeoutMs = TimeoutMs(ends);
        std::set<std::string> out;
        auto restart =
            std::async(std::launch::async, [&] { return graph_.RestartApp({name_}, out, timeoutMs); });
        AnswerTerm(answer);
        if (!ends) {
            RC_ASSERT(restart.get() == -1);  // no start after a failed stop
            return;
        }
        RC_ASSERT(NextPiece() == "0:1#" + name_ + "#0#");
        const pid_t fresh = NewPid();
        Tell(PROCESS_MANAGER, RUNNING_NORMAL_START, fresh);
        model_ = Model{true, fresh, true};
        RC_ASSERT(Ready(name_, fresh) == 0);
        RC_ASSERT(restart.get() == 0);
        RC_ASSERT(StateOf(name_) == RUNNING);
    }

    void CheckInvariants(AppRunState before, bool mayLeaveRunning) {
        AppRunningInfo info;
        RC_ASSERT(graph_.GetAppInfo(name_, info));
        RC_ASSERT(info.processAlive == model_.alive);
        if (model_.alive) {
            RC_ASSERT(static_cast<pid_t>(info.pid) == model_.pid);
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
    pid_t slots_[kSlots] = {};
    std::vector<pid_t> used_;  // every pid of this sequence
};

TEST_F(AppGraphSequenceTest, EveryStepKeepsTheLiveProcessItsChannelAndItsRunState) {
    InitWith({Config("seq", false)});
    int round = 0;
    EXPECT_TRUE(rc::check("every step keeps the live process, its channel and its run state", [&] {
        const auto steps = *rc::gen::resize(40, rc::gen::container<std::vector<Step>>(AnyStep()));
        Run("seq" + std::to_string(++round), steps);
    }));
}

}  // namespace
