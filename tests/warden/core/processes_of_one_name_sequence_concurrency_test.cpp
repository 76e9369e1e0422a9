// Random sequences of the reports about processes of one name outside the
// application table: starts and ends of a few pids on the process manager's
// and the execution manager's pipes, one at a time or an end and a start at
// the same moment from two threads, and the peer's messages about the
// processes of one of its names. The model states the rule, never the
// table's fields: an end takes away only what is its own process's; the
// name's shared things (status registrations, shared-memory files) go only
// with its last live process; the synchroniser forgets the process it
// recorded, and the peer's side closes the process it holds, only at the end
// of that pid. After every step:
//   - every live process of the name holds its channel, and nothing else does;
//   - the name's status registrations were dropped in the step exactly when
//     an end left no live process of the name (for an end and a start at
//     once: the end was taken first, and its process was the only one);
//   - the shared-memory files of the name are those its processes made since
//     the last such drop;
//   - a reconnect would announce the last process reported started, unless
//     that one ended;
//   - the peer's name holds a channel for the last process the peer reported
//     started, unless it ended, and for nothing else.
// A failing sequence shrinks to the shortest one. One whose failing step is
// an end and a start at once may pass when replayed: the order the two are
// taken in varies.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app_graph_fixture.h"
#include "testsupport/rc_cases.h"
#include "testsupport/together.h"
#include "warden/channels/sync_state_tables.h"

using namespace VuIam;
using namespace wardentest;

namespace {

constexpr uint32_t kFirstPid = 530001;
constexpr uint32_t kFirstPeerPid = 560001;

// What the sequence told so far.
struct Model {
    std::vector<uint32_t> started;  // local pids, in the order they started
    std::set<uint32_t> live;
    uint32_t recorded = 0;              // the synchroniser's record of the name: 0 for none
    std::vector<uint32_t> peerStarted;  // the peer's pids
    uint32_t held = 0;                  // the peer's process this side holds: 0 for none
};

// One sequence's world: the table's hooks record here.
struct Sut {
    Sut(AppGraph &table, int round, const std::string &pipeDir, const std::string &peerPipeDir,
        const std::string &shmDir, SyncStateTables &sentTables, SyncStateTables &heardTables)
        : graph(table),
          name("solo" + std::to_string(round)),
          peerName("far" + std::to_string(round)),
          pipes(pipeDir),
          peerPipes(peerPipeDir),
          shm(shmDir),
          sent(sentTables),
          heard(heardTables) {}

    AppGraph &graph;
    std::string name;      // the local processes'
    std::string peerName;  // the peer's processes'
    std::string pipes;
    std::string peerPipes;
    std::string shm;
    SyncStateTables &sent;
    SyncStateTables &heard;
    std::mutex mutex;
    int drops = 0;                   // status registrations of name dropped
    std::set<uint32_t> files;        // the shared-memory files there should be, by pid
    std::set<uint32_t> everStarted;  // for the clean-up
};

using Command = rc::state::Command<Model, Sut>;

std::string PipeName(SourceProcess pipe) {
    return pipe == PROCESS_MANAGER ? "PROCMGR" : "EM";
}

std::string FileOf(const Sut &sut, uint32_t pid) {
    return sut.shm + "iam_" + sut.name + "_" + std::to_string(pid);
}

void Tell(Sut &sut, SourceProcess pipe, uint32_t state, uint32_t pid) {
    sut.graph.ProcChangeCallBack({IAMAppInfo{sut.name, pid, static_cast<uint32_t>(getgid()), state, 0}},
                                 pipe);
}

// A started process makes its file once its start was taken.
void MakeFile(Sut &sut, uint32_t pid) {
    WriteFile(FileOf(sut, pid), "");
    sut.files.insert(pid);
}

int TakeDrops(Sut &sut) {
    std::lock_guard<std::mutex> lock(sut.mutex);
    int drops = sut.drops;
    sut.drops = 0;
    return drops;
}

std::set<std::string> ChannelsOf(const std::string &pipes, const std::string &name) {
    std::set<std::string> channels;
    for (const auto &pipe : ChannelPipesIn(pipes)) {
        if (pipe.rfind(name + "__", 0) == 0) channels.insert(pipe);
    }
    return channels;
}

std::set<std::string> ChannelNames(const std::string &name, const std::set<uint32_t> &pids) {
    std::set<std::string> channels;
    for (uint32_t pid : pids) channels.insert(name + "__" + std::to_string(pid) + "__10000");
    return channels;
}

// What holds after every step (the drops are checked by the steps).
void CheckState(const Model &m, Sut &sut) {
    RC_ASSERT(ChannelsOf(sut.pipes, sut.name) == ChannelNames(sut.name, m.live));
    std::set<std::string> files;
    for (const auto &entry : EntriesOf(sut.shm)) {
        if (entry.find("_" + sut.name + "_") != std::string::npos) files.insert(entry);
    }
    std::set<std::string> expected;
    for (uint32_t pid : sut.files) expected.insert("iam_" + sut.name + "_" + std::to_string(pid));
    RC_ASSERT(files == expected);
    // A reconnect queues the local state again.
    sut.sent.RequeueLocalProcInfo(true);
    std::set<uint32_t> announced;
    for (std::vector<IAMSyncProcInfo> message; sut.sent.DrainPendingProcs(message); message.clear()) {
        for (const auto &record : message) {
            if (record.name == sut.name) announced.insert(record.pid);
        }
    }
    sut.sent.ClearTerminatedProcs();
    RC_ASSERT(announced == (m.recorded != 0 ? std::set<uint32_t>{m.recorded} : std::set<uint32_t>{}));
    RC_ASSERT(ChannelsOf(sut.peerPipes, sut.peerName) ==
              ChannelNames(sut.peerName, m.held != 0 ? std::set<uint32_t>{m.held} : std::set<uint32_t>{}));
}

// One of pids, drawn; a command that needs one is not made while there is none.
template <typename Pids>
uint32_t AnyOf(const Pids &pids) {
    RC_PRE(!pids.empty());
    return *rc::gen::elementOf(pids);
}

bool Contains(const std::vector<uint32_t> &pids, uint32_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

struct LocalStart : Command {
    SourceProcess pipe = *rc::gen::element(PROCESS_MANAGER, EXECUTION_MANAGER);

    static uint32_t PidOf(const Model &m) { return kFirstPid + static_cast<uint32_t>(m.started.size()); }
    void apply(Model &m) const override {
        const uint32_t pid = PidOf(m);
        m.started.push_back(pid);
        m.live.insert(pid);
        m.recorded = pid;
    }
    void run(const Model &model, Sut &sut) const override {
        const uint32_t pid = PidOf(model);
        sut.everStarted.insert(pid);
        Tell(sut, pipe, RUNNING_NORMAL_START, pid);
        MakeFile(sut, pid);
        RC_ASSERT(TakeDrops(sut) == 0);
        Model next = model;
        apply(next);
        CheckState(next, sut);
    }
    void show(std::ostream &os) const override { os << "start of a new process on " << PipeName(pipe); }
};

struct LocalEnd : Command {
    SourceProcess pipe = *rc::gen::element(PROCESS_MANAGER, EXECUTION_MANAGER);
    uint32_t state = *rc::gen::element<uint32_t>(TERMINATED_NORMAL_EXIT, TERMINATED_ABNORMAL_EXIT);
    // A process that started: live, or ended already (its end again).
    uint32_t pid;

    explicit LocalEnd(const Model &m) : pid(AnyOf(m.started)) {}
    void checkPreconditions(const Model &m) const override { RC_PRE(Contains(m.started, pid)); }
    void apply(Model &m) const override {
        m.live.erase(pid);
        if (m.recorded == pid) m.recorded = 0;
    }
    void run(const Model &model, Sut &sut) const override {
        Model next = model;
        apply(next);
        Tell(sut, pipe, state, pid);
        const bool last = next.live.empty();
        RC_ASSERT(TakeDrops(sut) == (last ? 1 : 0));
        if (last) sut.files.clear();
        CheckState(next, sut);
    }
    void show(std::ostream &os) const override {
        os << "end (state " << state << ") of " << pid << " on " << PipeName(pipe);
    }
};

// An end of a live process on one pipe and the start of a new one on the
// other, at the same moment.
struct EndAndStartAtOnce : Command {
    SourceProcess endPipe = *rc::gen::element(PROCESS_MANAGER, EXECUTION_MANAGER);
    uint32_t pid;

    explicit EndAndStartAtOnce(const Model &m) : pid(AnyOf(m.live)) {}
    void checkPreconditions(const Model &m) const override { RC_PRE(m.live.count(pid) == 1u); }
    uint32_t NewPid(const Model &m) const { return LocalStart::PidOf(m); }
    void apply(Model &m) const override {
        const uint32_t fresh = NewPid(m);
        m.live.erase(pid);
        m.started.push_back(fresh);
        m.live.insert(fresh);
        m.recorded = fresh;  // in either order
    }
    void run(const Model &model, Sut &sut) const override {
        const uint32_t fresh = NewPid(model);
        const SourceProcess startPipe = endPipe == PROCESS_MANAGER ? EXECUTION_MANAGER : PROCESS_MANAGER;
        sut.everStarted.insert(fresh);
        testsupport::RunTogether([&] { Tell(sut, endPipe, TERMINATED_NORMAL_EXIT, pid); },
                                 [&] { Tell(sut, startPipe, RUNNING_NORMAL_START, fresh); });
        // Dropped only when the end came first and its process was the only one.
        const int drops = TakeDrops(sut);
        RC_ASSERT(drops == 0 || (drops == 1 && model.live.size() == 1u));
        if (drops == 1) sut.files.clear();
        MakeFile(sut, fresh);
        Model next = model;
        apply(next);
        CheckState(next, sut);
    }
    void show(std::ostream &os) const override {
        os << "end of " << pid << " on " << PipeName(endPipe) << " with a new start on the other pipe";
    }
};

void HearFromPeer(Sut &sut, uint32_t pid, uint32_t state) {
    sut.heard.ApplyRemoteProcInfo(
        {IAMSyncProcInfo{sut.peerName, pid, static_cast<uint32_t>(getgid()), state, "x_t"}});
}

struct PeerStart : Command {
    static uint32_t PidOf(const Model &m) {
        return kFirstPeerPid + static_cast<uint32_t>(m.peerStarted.size());
    }
    void apply(Model &m) const override {
        const uint32_t pid = PidOf(m);
        m.peerStarted.push_back(pid);
        m.held = pid;
    }
    void run(const Model &model, Sut &sut) const override {
        HearFromPeer(sut, PidOf(model), RUNNING_NORMAL_START);
        RC_ASSERT(TakeDrops(sut) == 0);  // no word of the peer touches the local name
        Model next = model;
        apply(next);
        CheckState(next, sut);
    }
    void show(std::ostream &os) const override { os << "the peer starts a new process"; }
};

struct PeerEnd : Command {
    uint32_t pid;

    explicit PeerEnd(const Model &m) : pid(AnyOf(m.peerStarted)) {}
    void checkPreconditions(const Model &m) const override { RC_PRE(Contains(m.peerStarted, pid)); }
    void apply(Model &m) const override {
        if (m.held == pid) m.held = 0;
    }
    void run(const Model &model, Sut &sut) const override {
        HearFromPeer(sut, pid, TERMINATED_NORMAL_EXIT);
        RC_ASSERT(TakeDrops(sut) == 0);
        Model next = model;
        apply(next);
        CheckState(next, sut);
    }
    void show(std::ostream &os) const override { os << "the peer ends " << pid; }
};

class ProcessesOfOneNameSequenceConcurrency : public AppGraphFixture {
  protected:
    void SetUp() override {
        AppGraphFixture::SetUp();
        setenv("PIPELINK_PEER_DIR", peerPipes_.c_str(), 1);
    }
    void TearDown() override {
        AppGraphFixture::TearDown();
        unsetenv("PIPELINK_PEER_DIR");
    }

    // One sequence under names of its own; whatever it left running ends.
    void Run(int round) {
        SyncStateTables sent{SyncStateTables::Calls{}};
        SyncStateTables heard{SyncStateTables::Calls{}};
        sent.Enable();
        Sut sut(graph_, round, pipes_, peerPipes_, dir_ / "dev/shm/iam/", sent, heard);
        AppGraphHooks hooks;
        hooks.unregisterResourceStatus = [&sut](const std::string &name, bool) {
            if (name == sut.name) {
                std::lock_guard<std::mutex> lock(sut.mutex);
                sut.drops++;
            }
            return 0;
        };
        hooks.reportLocalProcChange = [&sent](const IAMAppInfo &app, const std::string &context) {
            sent.ReportLocalProcChange(app, context);
        };
        graph_.SetHooks(hooks);
        heard.SetRemoteProcCallback(
            [this](const std::vector<IAMSyncProcInfo> &procs) { graph_.RemoteProcChangeCallBack(procs); });
        struct CleanUp {
            Sut &sut;
            ~CleanUp() {
                for (uint32_t pid : sut.everStarted) Tell(sut, PROCESS_MANAGER, TERMINATED_NORMAL_EXIT, pid);
                sut.heard.ReportRemoteProcsLost();
                sut.graph.SetHooks(AppGraphHooks{});
            }
        } cleanUp{sut};
        rc::state::check(
            Model{}, sut,
            rc::state::gen::execOneOfWithArgs<LocalStart, LocalEnd, EndAndStartAtOnce, PeerStart, PeerEnd>());
    }

    std::string pipes_ = dir_ / "pipes/";
    std::string peerPipes_ = dir_ / "peerpipes/";
};

TEST_F(ProcessesOfOneNameSequenceConcurrency, AnEndTakesOnlyWhatIsItsOwnProcesss) {
    int round = 0;
    EXPECT_TRUE(
        testsupport::CheckCasesWithin("an end takes only what is its own process's", 100, std::chrono::seconds(120),
                                      [&] { Run(++round); }));
}

}  // namespace
