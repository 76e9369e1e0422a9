// Random sequences of what happens to one resource manager (restart policy
// on-forever, sometimes a priority application the boot waits for) in the
// application table, against the Python process manager: start, restart, end
// and crash reports of a few pids on the process manager's and the execution
// manager's pipes, one at a time or one on each pipe at the same moment from
// two threads; ready messages from the live process's channel and from
// channels of processes that ended or were replaced; starts on request, which
// the process manager answers or leaves unanswered; stops and restarts whose
// term request is answered with the end, a term time-out or nothing, and
// within which the old process may still declare itself ready and the
// restarted one may crash before its ready. The model states the rules, never
// the table's fields. After every step:
//   - the live process is the last one the process manager reported and not
//     yet ended, or the one EM reported while none was known;
//   - every process reported started (state 0, or replacing the live one)
//     and not ended holds the only channel under the name, and nothing holds
//     one while none lives; its sensor node is registered;
//   - the run state is the one the rules give (two reports at once: the one
//     of either order, with that order's live process, channels and
//     requests);
//   - who speaks for a process is settled by the process manager's report in
//     either order: a process known only from EM is not taken for one the
//     process manager started (a start asks for one), and once the process
//     manager reported it, a start of it running asks for nothing;
//   - a ready from another process's channel changes nothing and is refused;
//     none makes the application FAIL while a restart's new process is due;
//   - a crash is restarted by policy exactly when it is the live process's
//     (or no process is known) and the application had not ended, unless it
//     ends a stop or a restart's old process; nothing else sends the process
//     manager a request;
//   - a start the process manager left unanswered past its time-out is no
//     longer on its way: a later restart takes its new process for the
//     restarted one;
//   - a stop (plain or a restart's) that finds no process alive but one on
//     its way waits for that one's start and end (no longer than the stop's
//     time-out); when it comes the process manager is asked again to end
//     it, and its ready counts as any ready during a stop: if it outlives
//     the stop the application keeps it (RUNNING once it was ready), else a
//     restart's start request follows, and the restart succeeds only after
//     a start;
//   - a stopped application stays stopped: a process reported after the
//     stop gets no channels and is asked to end;
//   - a report of a process whose end was taken changes nothing (two
//     reports at once may name one process's crash and its start);
//   - the ready of the live, opened process travels on its real channel
//     (the processes are real), so a channel closed under it shows;
//   - of two reports at once, the one decided first is held before its
//     steps until the other has come: they overlap unless the order keeps
//     them apart;
//   - every wait (a stop's, a restart's, the boot's) ends within its time-out.
// A failing sequence shrinks to the shortest one: whatever ends a sequence
// makes its pending operations end and waits for them a bounded time only.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_graph_fixture.h"
#include "testsupport/hex.h"
#include "testsupport/rc_cases.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/core/AppGraphTestHooks.h"
#include "warden/core/ReportHeartBeatEventDC.h"

using namespace VuIam;
using namespace wardentest;

namespace {

// A report names one of three processes; one that ended is never named
// again (its slot gets a new pid), as a real pid is not reused at once.
constexpr int kSlots = 3;
constexpr int kNoAnswer = -1;
// The wait of a stop (or start) that is to run out.
constexpr int kStopTimeoutMs = 100;
// The same for a stop that awaits a process on its way: long enough, on a
// busy machine too, for that process's reports to come first, and for a
// restart's start that follows with the same time-out to be answered.
constexpr int kAwaitedStartTimeoutMs = 1000;
// The wait of an operation that is answered: never runs out.
constexpr int kLongWaitMs = 5000;
// How long an answered operation, or a request the table sends, may take.
constexpr int kAnswerMs = 1500;
// How long to look for a request the table would have sent already: every
// request goes out on the thread that made it, before that one returns.
constexpr int kSentAlreadyMs = 5;

enum class Kind { REPORT, TWO_REPORTS, READY, START, STOP, RESTART };

// What happens inside a restart, after its start request went out.
enum class Inside { NOTHING, OLD_READY, CRASH_BEFORE_READY };

struct Step {
    Kind kind = Kind::REPORT;
    SourceProcess pipe = PROCESS_MANAGER;
    uint32_t state = RUNNING_NORMAL_START;    // a report's: 0, 1, 3 or 4
    int slot = 0;                             // a report's or a ready's: which process
    uint32_t emState = RUNNING_NORMAL_START;  // two reports: EM's (the first is the process manager's)
    int emSlot = 0;
    int answer = kNoAnswer;           // to a term request: 3, 2 or none; to a start request: any or none
    bool readyDuringStop = false;     // the process being stopped declares itself ready
    Inside inside = Inside::NOTHING;  // a restart's
};

const char *PipeName(SourceProcess pipe) {
    return pipe == PROCESS_MANAGER ? "PROCMGR" : "EM";
}

void showValue(const Step &step, std::ostream &os) {
    static const char *const kinds[] = {"report", "two reports", "ready", "start", "stop", "restart"};
    static const char *const insides[] = {"", " then old ready", " then new crashes before ready"};
    os << kinds[static_cast<int>(step.kind)];
    switch (step.kind) {
        case Kind::REPORT:
            os << " " << PipeName(step.pipe) << " state=" << step.state << " process=" << step.slot;
            break;
        case Kind::TWO_REPORTS:
            os << " PROCMGR state=" << step.state << " process=" << step.slot
               << " with EM state=" << step.emState << " process=" << step.emSlot;
            break;
        case Kind::READY:
            os << " from process=" << step.slot;
            break;
        case Kind::START:
            os << (step.answer == kNoAnswer ? " unanswered" : "");
            break;
        case Kind::STOP:
        case Kind::RESTART:
            os << " answer=" << step.answer << (step.readyDuringStop ? " ready during the stop" : "");
            if (step.kind == Kind::RESTART) os << insides[static_cast<int>(step.inside)];
            break;
    }
}

rc::Gen<Step> AnyStep() {
    const auto anyState = rc::gen::element<uint32_t>(RUNNING_NORMAL_START, RUNNING_NORMAL_RESTART,
                                                     TERMINATED_NORMAL_EXIT, TERMINATED_ABNORMAL_EXIT);
    // Two reports at once may name one process's end and its start: taken
    // in that order (a crash read before its own start), the start changes
    // nothing.
    return rc::gen::build<Step>(
            rc::gen::set(&Step::kind, rc::gen::weightedElement<Kind>({{8, Kind::REPORT},
                                                                      {3, Kind::TWO_REPORTS},
                                                                      {3, Kind::READY},
                                                                      {1, Kind::START},
                                                                      {1, Kind::STOP},
                                                                      {2, Kind::RESTART}})),
            rc::gen::set(&Step::pipe, rc::gen::element(PROCESS_MANAGER, EXECUTION_MANAGER)),
            rc::gen::set(&Step::state, anyState), rc::gen::set(&Step::slot, rc::gen::inRange(0, kSlots)),
            rc::gen::set(&Step::emState, anyState), rc::gen::set(&Step::emSlot, rc::gen::inRange(0, kSlots)),
            rc::gen::set(&Step::answer, rc::gen::element<int>(TERMINATED_NORMAL_EXIT,
                                                              RUNNING_ABNORMAL_TERM_TIMEOUT, kNoAnswer)),
            rc::gen::set(&Step::readyDuringStop, rc::gen::arbitrary<bool>()),
            rc::gen::set(&Step::inside,
                         rc::gen::element(Inside::NOTHING, Inside::OLD_READY, Inside::CRASH_BEFORE_READY)));
}

// What the sequence says of the application, never read off the table.
struct Model {
    bool alive = false;
    pid_t pid = 0;
    bool opened = false;              // reported started (state 0), or it replaced the live one
    bool fromProcessManager = false;  // the process manager reported it
    AppRunState run = INIT;
    // A start request went out (or the boot awaits the process manager's own
    // start), no start report came since, and its wait has not run out.
    bool onItsWay = false;
    // A stop (not a restart's) ended it and no start was asked for since:
    // a process reported now is not wanted.
    bool stopped = false;
    // The live process is such an unwanted one, asked to end.
    bool unwanted = false;
    // The pids whose end was reported (or that were replaced) since the last
    // process was taken: their reports change nothing.
    std::vector<pid_t> ended;
};

// A process taken: what ended before it is forgotten.
Model Live(pid_t pid, bool opened, bool fromProcessManager, AppRunState run) {
    Model m;
    m.alive = true;
    m.pid = pid;
    m.opened = opened;
    m.fromProcessManager = fromProcessManager;
    m.run = run;
    return m;
}

bool Ended(const Model &m, pid_t pid) {
    return std::find(m.ended.begin(), m.ended.end(), pid) != m.ended.end();
}

// What a report leads to, by the rules.
struct Outcome {
    Model model;
    int startRequests = 0;     // the restart policy's
    int termRequests = 0;      // a process nobody wants is asked to end
    std::vector<pid_t> ended;  // never named again
    bool replaced = false;     // the process manager replaced the live process
};

bool StartedByProcessManager(const Model &m) {
    return m.alive && m.fromProcessManager && (m.run == WAIT_RUNNING_SIGNAL || m.run == RUNNING);
}

// A process that comes after a stop: nobody wants it. It gets no channels,
// the application stays where the stop left it, and the process manager is
// asked to end it.
Outcome Unwanted(const Model &before, SourceProcess pipe, pid_t pid, Outcome out) {
    Model m;
    m.alive = true;
    m.pid = pid;
    m.fromProcessManager = pipe == PROCESS_MANAGER;
    m.run = before.run;
    m.stopped = true;
    m.unwanted = true;
    if (out.replaced) m.ended.push_back(before.pid);
    out.model = m;
    out.termRequests = 1;
    return out;
}

Outcome AfterReport(const Model &before, SourceProcess pipe, uint32_t state, pid_t pid) {
    Outcome out;
    out.model = before;
    Model &m = out.model;
    if (Ended(before, pid)) {
        return out;  // a report of a process whose end was taken changes nothing
    }
    const bool ofTheLive = before.alive && pid == before.pid;
    if (state == RUNNING_NORMAL_START || state == RUNNING_NORMAL_RESTART) {
        const bool isStart = state == RUNNING_NORMAL_START;
        if (!before.alive) {
            if (before.stopped) return Unwanted(before, pipe, pid, out);
            // A restart report only takes the pid; a start report opens it.
            m = Live(pid, isStart, pipe == PROCESS_MANAGER, isStart ? WAIT_RUNNING_SIGNAL : before.run);
            return out;
        }
        if (ofTheLive) {
            // The process manager's word makes it the process manager's,
            // whoever reported it first; its start report opens it, unless
            // nobody wants it.
            m.fromProcessManager = before.fromProcessManager || pipe == PROCESS_MANAGER;
            if (isStart && !before.opened && !before.stopped) {
                m.opened = true;
                m.run = WAIT_RUNNING_SIGNAL;
            }
            return out;
        }
        if (pipe != PROCESS_MANAGER) {
            return out;  // EM replacing the live one: refused
        }
        // The process manager replaced the live process: it ended first.
        out.ended.push_back(before.pid);
        out.replaced = true;
        if (before.stopped) return Unwanted(before, pipe, pid, out);
        m = Live(pid, true, true, WAIT_RUNNING_SIGNAL);
        m.ended.push_back(before.pid);
        return out;
    }
    out.ended.push_back(pid);
    m.ended.push_back(pid);
    if (before.alive && !ofTheLive) {
        return out;  // about a process that is not the live one
    }
    m.alive = false;
    m.pid = 0;
    m.opened = false;
    m.fromProcessManager = false;
    m.unwanted = false;
    if (state == TERMINATED_NORMAL_EXIT || before.unwanted) {
        m.run = TERM;  // the end of an unwanted process is never restarted
    } else if (before.run == TERM) {
        m.run = FAIL;  // the policy restarts no application that had ended
        m.stopped = false;
    } else {
        m.run = INIT;
        m.onItsWay = true;
        m.stopped = false;
        out.startRequests = 1;
    }
    return out;
}

// A set operation (or the boot) on a thread of its own, whose state lives
// apart from the test's: if it does not end when it should, it is made to
// end, and waited for a bounded time only; one that runs on even then is
// left to end on its own and cannot touch what the test freed.
class Operation {
  public:
    Operation(std::function<int()> body, std::function<void(const std::function<bool()> &)> unblock)
        : shared_(std::make_shared<Shared>()), unblock_(std::move(unblock)) {
        std::shared_ptr<Shared> shared = shared_;
        thread_ = std::thread([shared, body = std::move(body)] {
            const int result = body();
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->result = result;
            shared->done = true;
            shared->cond.notify_all();
        });
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;
    ~Operation() {
        if (!Wait(0)) {
            unblock_([this] { return Wait(50); });
        }
        if (Wait(0)) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }
    // Its result once it ended within ms, else nothing.
    std::optional<int> Await(int ms) {
        if (!Wait(ms)) return std::nullopt;
        std::lock_guard<std::mutex> lock(shared_->mutex);
        return shared_->result;
    }
    bool Done() { return Wait(0); }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
        int result = 0;
    };
    bool Wait(int ms) {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        return shared_->cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return shared_->done; });
    }

    std::shared_ptr<Shared> shared_;
    std::function<void(const std::function<bool()> &)> unblock_;
    std::thread thread_;
};

class AppGraphSequenceTest : public AppGraphFixture {
  protected:
    // One sequence, on a fresh table entry named name; priority: the boot
    // waits for it.
    void Run(const std::string &name, bool priority, const std::vector<Step> &steps) {
        RC_ASSERT(graph_.LoadResMgrConfig(
                      {Config(name, priority, priority ? 10 : 256, "on-forever", false, {}, 7)}) == 0);
        name_ = name;
        model_ = Model{};
        model_.onItsWay = priority;  // the process manager starts it by itself at the boot
        used_.clear();
        for (std::string &as : connectedAs_) as.clear();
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
        std::unique_ptr<Operation> boot;
        if (priority) {
            boot = Launch([](AppGraph &graph) {
                std::set<std::string> started;
                return graph.StartAllApps(started);
            });
        }
        for (const Step &step : steps) {
            log_.Clear();
            switch (step.kind) {
                case Kind::REPORT:
                    ApplyReport(step);
                    break;
                case Kind::TWO_REPORTS:
                    ApplyTwoReports(step);
                    break;
                case Kind::READY:
                    ApplyReady(slots_[step.slot], false);
                    break;
                case Kind::START:
                    ApplyStart(step);
                    break;
                case Kind::STOP:
                    ApplyStop(step);
                    break;
                case Kind::RESTART:
                    ApplyRestart(step);
                    break;
            }
            CheckInvariants();
        }
        if (boot) {
            // The boot's wait ends at the latest with the application's end.
            if (!boot->Done()) {
                Tell(PROCESS_MANAGER, TERMINATED_NORMAL_EXIT, model_.alive ? model_.pid : slots_[0]);
            }
            RC_ASSERT(boot->Await(kAnswerMs).has_value());
        }
        RC_ASSERT(NextPiece(kSentAlreadyMs).empty());  // no request nobody asked for
    }

  private:
    // Runs body (a set operation of the table) on its own thread.
    std::unique_ptr<Operation> Launch(std::function<int(AppGraph &)> body) {
        AppGraph *graph = &graph_;
        return std::make_unique<Operation>([graph, body = std::move(body)] { return body(*graph); },
                                           [this](const std::function<bool()> &ended) { Unblock(ended); });
    }

    // Ends whatever waits, until ended() holds (for about three seconds at
    // most): the live process ends (a stop is over, a wait for RUNNING
    // fails), or a new one starts and declares itself ready (a wait for
    // RUNNING is over, through a restart's marks too). Asserts nothing: it
    // runs while a failure unwinds.
    void Unblock(const std::function<bool()> &ended) {
        for (int i = 0; i < 60 && !ended(); ++i) {
            AppRunningInfo info;
            if (!graph_.GetAppInfo(name_, info)) return;
            if (i % 2 == 0) {
                Tell(PROCESS_MANAGER, TERMINATED_NORMAL_EXIT,
                     info.processAlive ? static_cast<pid_t>(info.pid) : NewPid());
            } else {
                const pid_t fresh = NewPid();
                Tell(PROCESS_MANAGER, RUNNING_NORMAL_START, fresh);
                (void)Ready(name_, fresh);
            }
        }
    }

    // Every process of a sequence is a real one, so that a ready of the live
    // process travels on its real base-service channel, and a channel the
    // table closed under it shows. The processes are kept for the next
    // sequence, which names a fresh application.
    pid_t NewPid() {
        const size_t next = used_.size();
        if (next == peers_.size()) {
            peers_.push_back(std::make_unique<PythonPeer>(PeerEnv{{"PIPELINK_DIR", dir_ / "pipes/"}}));
            connectedAs_.emplace_back();
        }
        used_.push_back(peers_[next]->pid());
        return used_.back();
    }

    // The ready of the process pid: on its real channel when the rules say
    // it has one (the live, opened process); otherwise through the table's
    // callback, as if from a channel that is gone. 0, or a failure.
    int ReadyOf(pid_t pid) {
        if (model_.alive && model_.opened && pid == model_.pid) return ReadyOnChannel(pid);
        return Ready(name_, pid);
    }

    // The process pid connects to its base-service channel (once) and asks:
    // 0 for the success byte; a closed or missing channel, or the failure
    // byte, is a failure.
    int ReadyOnChannel(pid_t pid) {
        const size_t at = static_cast<size_t>(std::find(used_.begin(), used_.end(), pid) - used_.begin());
        RC_ASSERT(at < used_.size());
        PythonPeer &peer = *peers_[at];
        if (connectedAs_[at] != name_) {
            RC_ASSERT(peer.Command("self " + name_) == "ok");
            // The channel's pipe is named after the serving end: this program.
            if (peer.Command(std::string("connect ") + program_invocation_short_name + " 0 1000") != "ok") {
                return -ECONNREFUSED;
            }
            connectedAs_[at] = name_;
        }
        std::vector<uint8_t> request{4};
        request.insert(request.end(), name_.begin(), name_.end());
        const std::string answer = peer.Command("call " + testsupport::Hex(request) + " 2000");
        if (answer.rfind("reply ", 0) == 0 && answer.find(" size=1 hex=00") != std::string::npos) return 0;
        if (answer == "closed") connectedAs_[at].clear();
        return -EPERM;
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

    // One report on each pipe, from two threads released together. The
    // report the table decides on first is held there, before its steps,
    // until the other report has come and either ended (which only an order
    // that keeps nothing apart lets it do) or a short while passed: the two
    // overlap every time unless the order holds the second one back.
    void TellTogether(uint32_t pmState, pid_t pmPid, uint32_t emState, pid_t emPid) {
        struct Pin {
            std::mutex mutex;
            std::condition_variable cond;
            int arrived = 0;
            int done = 0;
            bool held = false;
        };
        auto pin = std::make_shared<Pin>();
        ReportHooks hooks;
        hooks.beforeUnit = [pin](const std::string &, uint32_t) {
            std::lock_guard<std::mutex> lock(pin->mutex);
            ++pin->arrived;
            pin->cond.notify_all();
        };
        hooks.decided = [pin](const std::string &, uint32_t) {
            std::unique_lock<std::mutex> lock(pin->mutex);
            if (pin->held) return;
            pin->held = true;
            pin->cond.wait_for(lock, std::chrono::seconds(1), [&] { return pin->arrived == 2; });
            pin->cond.wait_for(lock, std::chrono::milliseconds(10), [&] { return pin->done > 0; });
        };
        SetReportHooksForTest(hooks);
        struct Unhook {
            ~Unhook() { SetReportHooksForTest(ReportHooks()); }
        } unhook;
        std::atomic<int> waiting{0};
        std::atomic<bool> go{false};
        auto deliver = [&](SourceProcess pipe, uint32_t state, pid_t pid) {
            waiting++;
            while (!go) {
            }
            Tell(pipe, state, pid);
            std::lock_guard<std::mutex> lock(pin->mutex);
            ++pin->done;
            pin->cond.notify_all();
        };
        std::thread pm(deliver, PROCESS_MANAGER, pmState, pmPid);
        std::thread em(deliver, EXECUTION_MANAGER, emState, emPid);
        while (waiting < 2) {
        }
        go = true;
        pm.join();
        em.join();
    }

    // A process the process manager started on request.
    void StartedOnRequest(pid_t pid) {
        Tell(PROCESS_MANAGER, RUNNING_NORMAL_START, pid);
        model_ = Live(pid, true, true, WAIT_RUNNING_SIGNAL);
    }

    // The process manager was asked for a start (the piece is read).
    void StartRequested() {
        RC_ASSERT(NextPiece(kAnswerMs) == StartPiece());
        model_.onItsWay = true;
    }
    std::string StartPiece() const { return "0:1#" + name_ + "#0#"; }
    std::string TermPiece() const { return "2:1#" + name_ + "#"; }

    // The process manager was asked to end the application.
    void TermRequested() { RC_ASSERT(NextPiece(kAnswerMs) == TermPiece()); }

    void Adopt(const Outcome &outcome) {
        for (pid_t pid : outcome.ended) {
            if (!(outcome.model.alive && outcome.model.pid == pid)) Retire(pid);
        }
        model_ = outcome.model;
    }

    void ApplyReport(const Step &step) {
        const Outcome outcome = AfterReport(model_, step.pipe, step.state, slots_[step.slot]);
        Tell(step.pipe, step.state, slots_[step.slot]);
        const std::vector<std::string> calls = hooks_.Take();
        if (outcome.replaced) {
            // The replaced process's status registrations went with it.
            RC_ASSERT(std::find(calls.begin(), calls.end(), "unregisterResourceStatus " + name_ + " all") !=
                      calls.end());
        }
        Adopt(outcome);
        for (int i = 0; i < outcome.startRequests; ++i) {
            StartRequested();
        }
        for (int i = 0; i < outcome.termRequests; ++i) {
            TermRequested();
        }
    }

    // The process manager's and EM's report at the same moment: the table
    // ends as after one of the two orders, live process, channels, run state
    // and requests alike.
    void ApplyTwoReports(const Step &step) {
        const pid_t pmPid = slots_[step.slot];
        const pid_t emPid = slots_[step.emSlot];
        Outcome orders[2];
        for (int first = 0; first < 2; ++first) {
            const Outcome a = first == 0 ? AfterReport(model_, PROCESS_MANAGER, step.state, pmPid)
                                         : AfterReport(model_, EXECUTION_MANAGER, step.emState, emPid);
            Outcome b = first == 0 ? AfterReport(a.model, EXECUTION_MANAGER, step.emState, emPid)
                                   : AfterReport(a.model, PROCESS_MANAGER, step.state, pmPid);
            b.startRequests += a.startRequests;
            b.termRequests += a.termRequests;
            b.ended.insert(b.ended.end(), a.ended.begin(), a.ended.end());
            orders[first] = b;
        }
        TellTogether(step.state, pmPid, step.emState, emPid);
        hooks_.Take();
        int requests = 0;
        int terms = 0;
        for (std::string piece = NextPiece(kSentAlreadyMs); !piece.empty();
             piece = NextPiece(kSentAlreadyMs)) {
            RC_ASSERT(piece == StartPiece() || piece == TermPiece());
            ++(piece == StartPiece() ? requests : terms);
        }
        AppRunningInfo info;
        RC_ASSERT(graph_.GetAppInfo(name_, info));
        const bool opened = genProcMgr.CheckProcUnique(name_) == 0;
        auto matches = [&](const Outcome &o) {
            return info.processAlive == o.model.alive &&
                   (!o.model.alive || static_cast<pid_t>(info.pid) == o.model.pid) &&
                   opened == (o.model.alive && o.model.opened) && info.runState == o.model.run &&
                   requests == o.startRequests && terms == o.termRequests &&
                   info.startOnItsWay == o.model.onItsWay;
        };
        const int taken = matches(orders[0]) ? 0 : 1;
        if (!matches(orders[taken])) {
            RC_LOG() << "after both: alive=" << info.processAlive << " pid=" << info.pid
                     << " opened=" << opened << " state=" << info.runState << " start requests=" << requests
                     << " on its way=" << info.startOnItsWay << "\n";
            for (const Outcome &o : orders) {
                RC_LOG() << (&o == &orders[0] ? "PROCMGR first" : "EM first") << ": alive=" << o.model.alive
                         << " pid=" << o.model.pid << " opened=" << o.model.opened << " state=" << o.model.run
                         << " start requests=" << o.startRequests << "\n";
            }
        }
        RC_ASSERT(matches(orders[taken]));
        // What either order ends is never named again.
        Outcome adopted = orders[taken];
        adopted.ended.insert(adopted.ended.end(), orders[1 - taken].ended.begin(),
                             orders[1 - taken].ended.end());
        Adopt(adopted);
    }

    // A ready from the channel of pid. duringRestart: the restart's new
    // process is due.
    void ApplyReady(pid_t pid, bool duringRestart) {
        const bool ofTheLive = model_.alive && model_.opened && pid == model_.pid;
        const AppRunState before = StateOf(name_);
        const int answer = ReadyOf(pid);
        if (!ofTheLive || duringRestart) {
            RC_ASSERT(answer != 0);
            RC_ASSERT(StateOf(name_) == before);
            return;
        }
        if (model_.run == WAIT_RUNNING_SIGNAL || model_.run == RUNNING) {
            RC_ASSERT(answer == 0);
            model_.run = RUNNING;
        } else {
            // Where no ready is expected, it is refused and the application failed.
            RC_ASSERT(answer != 0);
            model_.run = FAIL;
        }
    }

    // A start on request: one is asked of the process manager unless the
    // process manager's own process starts or runs. The process manager
    // starts one at once, or leaves the request unanswered until the start's
    // wait runs out.
    void ApplyStart(const Step &step) {
        const bool managersOwn = StartedByProcessManager(model_);
        const bool answered = step.answer != kNoAnswer;
        const int timeoutMs = managersOwn || answered ? kLongWaitMs : kStopTimeoutMs;
        auto start = Launch([name = name_, timeoutMs](AppGraph &graph) {
            std::set<std::string> out;
            return graph.StartApps({name}, out, timeoutMs);
        });
        if (managersOwn) {
            RC_ASSERT(start->Await(kAnswerMs) == 0);
            RC_ASSERT(NextPiece(kSentAlreadyMs).empty());
            return;
        }
        // A process known only from EM is not one the process manager started.
        StartRequested();
        model_.run = INIT;
        model_.stopped = false;  // wanted again
        model_.unwanted = false;
        if (!answered) {
            RC_ASSERT(start->Await(timeoutMs + kAnswerMs).value_or(0) != 0);
            model_.onItsWay = false;  // its wait is over
            return;
        }
        const pid_t old = model_.alive ? model_.pid : 0;
        const pid_t fresh = NewPid();
        StartedOnRequest(fresh);
        if (old != 0) Retire(old);
        RC_ASSERT(ReadyOf(fresh) == 0);
        model_.run = RUNNING;
        RC_ASSERT(start->Await(kAnswerMs) == 0);
    }

    // The process manager got the term request; the live process may still
    // declare itself ready; the request is answered as told.
    void AnswerTerm(const Step &step) {
        TermRequested();
        if (!model_.alive) {
            return;
        }
        if (step.readyDuringStop) {
            // A late ready of the process being stopped is no failure.
            (void)ReadyOf(model_.pid);
            RC_ASSERT(StateOf(name_) != FAIL);
        }
        if (step.answer != kNoAnswer) {
            Tell(PROCESS_MANAGER, static_cast<uint32_t>(step.answer), model_.pid);
        }
    }

    // A stop that finds no process alive but one on its way awaits it: the
    // process comes or not; if it comes it is asked to end again, its ready
    // counts as any ready during a stop, and it ends as answered.
    void ApplyStop(const Step &step) {
        const Model before = model_;
        const bool awaited = !before.alive && before.onItsWay;
        const bool ends = awaited ? step.answer != RUNNING_ABNORMAL_TERM_TIMEOUT
                                  : !before.alive || step.answer == TERMINATED_NORMAL_EXIT;
        const int timeoutMs = step.answer == TERMINATED_NORMAL_EXIT || (!awaited && ends) ? kLongWaitMs
                              : awaited                                                   ? kAwaitedStartTimeoutMs
                                                                                          : kStopTimeoutMs;
        auto stop = Launch([name = name_, timeoutMs](AppGraph &graph) {
            std::set<std::string> out;
            return graph.StopApps({name}, out, timeoutMs);
        });
        pid_t came = 0;
        if (awaited) {
            came = AwaitedProcessComes(step);
        } else {
            AnswerTerm(step);
        }
        const bool answeredAtOnce = step.answer == TERMINATED_NORMAL_EXIT || (!awaited && !before.alive);
        const std::optional<int> result = stop->Await((answeredAtOnce ? 0 : timeoutMs) + kAnswerMs);
        RC_ASSERT(result.has_value());
        RC_ASSERT((*result == 0) == ends);  // a stop its process outlived failed
        if (ends) {
            if (before.alive) Retire(before.pid);
            if (came != 0) Retire(came);
            const bool onItsWay = model_.onItsWay && !awaited;
            model_ = Model{};
            model_.run = TERM;
            model_.onItsWay = onItsWay;
            model_.stopped = true;
        } else if (awaited) {
            // It came and outlived the stop: the application keeps it.
            model_ = Live(came, true, true, step.readyDuringStop ? RUNNING : WAIT_RUNNING_SIGNAL);
        } else if (step.readyDuringStop && before.opened) {
            model_.run = RUNNING;  // it declared itself ready and outlived the stop
        }
        model_.unwanted = false;  // whatever lives on was asked to end and outlived it
    }

    // A stop found no process but one on its way: its term request went out;
    // the process comes (unless there is no answer), is asked to end again,
    // may declare itself ready (no failure: it counts if it outlives the
    // stop) and is answered as the step says. Its pid, or 0.
    pid_t AwaitedProcessComes(const Step &step) {
        TermRequested();
        if (step.answer == kNoAnswer) {
            return 0;
        }
        const pid_t came = NewPid();
        Tell(PROCESS_MANAGER, RUNNING_NORMAL_START, came);
        TermRequested();  // its first term request found nothing to end
        if (step.readyDuringStop) {
            RC_ASSERT(ReadyOnChannel(came) == 0);  // its start report opened it
            RC_ASSERT(StateOf(name_) != FAIL);
        }
        Tell(PROCESS_MANAGER, static_cast<uint32_t>(step.answer), came);
        return came;
    }

    void ApplyRestart(const Step &step) {
        const Model before = model_;
        // No process alive but one on its way: the stop waits for its start
        // and end, or until its time-out, and then the restart goes on.
        const bool awaited = !before.alive && before.onItsWay;
        bool stopEnds = true;
        int timeoutMs = kLongWaitMs;
        if (before.alive) {
            stopEnds = step.answer == TERMINATED_NORMAL_EXIT;
            timeoutMs = stopEnds ? kLongWaitMs : kStopTimeoutMs;
        } else if (awaited) {
            stopEnds = step.answer != RUNNING_ABNORMAL_TERM_TIMEOUT;
            timeoutMs = step.answer == TERMINATED_NORMAL_EXIT ? kLongWaitMs : kAwaitedStartTimeoutMs;
        }
        auto restart = Launch([name = name_, timeoutMs](AppGraph &graph) {
            std::set<std::string> out;
            return graph.RestartApp({name}, out, timeoutMs);
        });
        pid_t old = before.alive ? before.pid : slots_[0];
        if (awaited) {
            const pid_t came = AwaitedProcessComes(step);
            if (came != 0) old = came;
            if (!stopEnds) {
                // It outlived the stop: the restart failed, and the
                // application keeps it, RUNNING if it was ready.
                RC_ASSERT(restart->Await(timeoutMs + kAnswerMs).value_or(0) == -1);
                model_ = Live(old, true, true, step.readyDuringStop ? RUNNING : WAIT_RUNNING_SIGNAL);
                return;
            }
        } else {
            AnswerTerm(step);
        }
        if (!stopEnds) {
            // No start after a failed stop.
            RC_ASSERT(restart->Await(2 * timeoutMs + kAnswerMs).value_or(0) == -1);
            // Where it stood; a ready during the stop may have been taken for
            // the old process's, which counts once the stop failed.
            const AppRunState now = StateOf(name_);
            RC_ASSERT(now == before.run || (step.readyDuringStop && before.opened && now == RUNNING));
            model_.run = now;
            model_.unwanted = false;
            return;
        }
        if (before.alive) Retire(before.pid);
        StartRequested();
        RC_ASSERT(!restart->Done());  // it succeeds only after a start
        if (step.inside == Inside::OLD_READY) {
            // The ended process's late ready, or its channel's: never a failure.
            ApplyReady(old, true);
        }
        pid_t fresh = NewPid();
        StartedOnRequest(fresh);
        if (step.inside == Inside::CRASH_BEFORE_READY) {
            // The restarted process's crash follows the policy: what its stop
            // awaited is over.
            Tell(PROCESS_MANAGER, TERMINATED_ABNORMAL_EXIT, fresh);
            StartRequested();
            fresh = NewPid();
            StartedOnRequest(fresh);
        }
        RC_ASSERT(ReadyOf(fresh) == 0);
        RC_ASSERT(restart->Await(kAnswerMs) == 0);
        RC_ASSERT(StateOf(name_) == RUNNING);
        model_.run = RUNNING;
    }

    void CheckInvariants() {
        AppRunningInfo info;
        RC_ASSERT(graph_.GetAppInfo(name_, info));
        RC_ASSERT(info.processAlive == model_.alive);
        if (model_.alive) {
            RC_ASSERT(static_cast<pid_t>(info.pid) == model_.pid);
        }
        RC_ASSERT(info.runState == model_.run);
        if (!(model_.alive && model_.opened)) {
            RC_ASSERT(genProcMgr.CheckProcUnique(name_) == -ENOENT);
            return;
        }
        RC_ASSERT(genProcMgr.CheckProcUnique(name_) == 0);
        RC_ASSERT(static_cast<pid_t>(genProcMgr.GetProcPid(name_)) == model_.pid);
        // Its heartbeat loss reaches fault management. The heartbeat
        // library's own thread may have found the name silent while a stop
        // had taken its node away, and said so: only this call's line counts.
        const std::string notRegistered =
            Logged(3, 0, "ReportHeartBeatEventDC", "Resmgr " + name_ + " is not registered.\n");
        const long before = log_.Count(notRegistered);
        ReportHeartBeatEvent(name_.c_str(), name_.size(), 0, 0);
        RC_ASSERT(log_.Count(notRegistered) == before);
    }

    std::string name_;
    Model model_;
    pid_t slots_[kSlots] = {};
    std::vector<pid_t> used_;  // every pid of this sequence
    std::vector<std::unique_ptr<PythonPeer>> peers_;  // the processes behind them
    std::vector<std::string> connectedAs_;  // per process: the application whose channel it holds
};

TEST_F(AppGraphSequenceTest, EveryStepKeepsTheLiveProcessItsChannelsAndItsRunState) {
    InitWith({Config("seq", false)});
    int round = 0;
    // Real processes and waits: on a busy machine fewer sequences run, within
    // the test's time-out.
    EXPECT_TRUE(testsupport::CheckCasesWithin(
        "every step keeps the live process, its channels and its run state", 100, std::chrono::seconds(120), [&] {
            const bool priority = *rc::gen::arbitrary<bool>();
            const auto steps = *rc::gen::resize(40, rc::gen::container<std::vector<Step>>(AnyStep()));
            Run("seq" + std::to_string(++round), priority, steps);
        }));
}

}  // namespace
