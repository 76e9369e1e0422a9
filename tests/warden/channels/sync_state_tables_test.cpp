// What the peer hears of local changes queued between two pushes, and what
// this side reports when the peer speaks or goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "warden/channels/sync_state_tables.h"

using namespace VuIam;

namespace {

struct Change {
    std::string name;
    uint32_t pid;
    // By the case descriptions below, 0 is a start, 1 a restart, 3 and 4 are ends, and 2 is a
    // state that is not queued for the peer.
    uint32_t state;
};

struct Heard {
    std::vector<std::string> ready;
    std::vector<std::string> fail;
    std::vector<std::vector<IAMSyncProcInfo>> procs;
    int wakes = 0;
};

// The callbacks hold a reference to heard, so it must outlive the tables. The tests declare heard
// first, and locals are destroyed in reverse order.
SyncStateTables::Calls CallsInto(Heard &heard) {
    return SyncStateTables::Calls{[&heard](const std::string &r) { heard.ready.push_back(r); },
                                  [&heard](const std::string &r) { heard.fail.push_back(r); },
                                  [&heard] { ++heard.wakes; }};
}

// The fixed 7 and the context made from the pid are filler: Push prints only name, pid and state,
// so no expectation in this file depends on them.
void Report(SyncStateTables &tables, const Change &c) {
    tables.ReportLocalProcChange(IAMAppInfo{c.name, c.pid, 7, c.state, 0}, "ctx_" + std::to_string(c.pid));
}

// "name/pid/state" of every record of one push, sorted by name.
std::string Push(SyncStateTables &tables) {
    std::vector<IAMSyncProcInfo> out;
    // A false return means there is nothing to send. It is written as "-" so that a table of
    // expected pushes can tell silence from a record.
    if (!tables.DrainPendingProcs(out)) {
        return "-";
    }
    // The order of records within a push is not under test, so sorting by name keeps the expected
    // strings stable.
    std::sort(out.begin(), out.end(), [](auto &a, auto &b) { return a.name < b.name; });
    std::string text;
    for (const auto &r : out) {
        text += (text.empty() ? "" : " ") + r.name + "/" + std::to_string(r.pid) + "/" + std::to_string(r.state);
    }
    // This plays the part of a send that succeeded: the ends just drained have reached the peer
    // and may be forgotten. A test that wants a failed send calls DrainPendingProcs itself and
    // leaves this step out.
    tables.ClearTerminatedProcs();
    return text;
}

}  // namespace

TEST(SyncStateTables, ProcessChangesReachThePeerWithoutLoss) {
    struct Case {
        const char *what;
        std::vector<std::vector<Change>> rounds;  // changes, then one push each
        std::vector<std::string> pushes;          // what each push sends, then the pushes after
    };
    // What cancels out depends on what the peer has already been told. A start and end of 10 with
    // no push between them leave nothing to say, but once a/10/0 has gone out the end must follow.
    // With the end of 10 queued, a start of 11 waits for the next push, so one push never carries
    // two records of one name; if 11 also ends while it waits, the peer never hears of it.
    const std::vector<Case> cases = {
        {"start and end before a push: nothing", {{{"a", 10, 0}, {"a", 10, 4}}}, {"-"}},
        {"start then restart before a push: still a start", {{{"a", 10, 0}, {"a", 10, 1}}}, {"a/10/0", "-"}},
        {"announced, restarted, ended: the end is sent",
         {{{"a", 10, 0}}, {{"a", 10, 1}, {"a", 10, 3}}},
         {"a/10/0", "a/10/3", "-"}},
        {"end of 10 queued, start of 11: both, one per push",
         {{{"a", 10, 0}}, {{"a", 10, 4}, {"a", 11, 0}}},
         {"a/10/0", "a/10/4", "a/11/0", "-"}},
        {"end of 10, start and end of 11: only the end of 10",
         {{{"a", 10, 0}}, {{"a", 10, 4}, {"a", 11, 0}, {"a", 11, 4}}},
         {"a/10/0", "a/10/4", "-"}},
        {"a second start of a queued start stays one record", {{{"a", 10, 0}, {"a", 10, 0}}}, {"a/10/0", "-"}},
        {"names are independent", {{{"a", 10, 0}, {"b", 20, 0}, {"b", 20, 4}}}, {"a/10/0", "-"}},
        {"state 2 is not queued", {{{"a", 10, 2}}}, {"-"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Heard heard;
        SyncStateTables tables(CallsInto(heard));
        tables.Enable();
        std::vector<std::string> sent;
        // Each round is followed by one push, and the entries of pushes beyond the rounds are read
        // with no new changes. In the case of 10 and 11, two rounds give a/10/0 and a/10/4, then
        // the extra pushes give the held back a/11/0 and a final "-", which shows that nothing is
        // sent twice.
        for (const auto &round : c.rounds) {
            for (const auto &change : round) Report(tables, change);
            sent.push_back(Push(tables));
        }
        while (sent.size() < c.pushes.size()) sent.push_back(Push(tables));
        EXPECT_EQ(sent, c.pushes);
    }
}

// A restart is passed on even when no start was seen, but it does not make the process one that
// the table counts as running. The requeue therefore finds nothing to announce again.
TEST(SyncStateTables, RestartOfAnUnknownProcessIsSentButNotKept) {
    Heard heard;
    SyncStateTables tables(CallsInto(heard));
    tables.Enable();
    Report(tables, {"a", 10, 1});
    EXPECT_EQ(Push(tables), "a/10/1");
    tables.RequeueLocalProcInfo(true);
    EXPECT_EQ(Push(tables), "-");
}

// Enable is left out here. Local reports are then dropped rather than stored for later, and the
// wake callback stays silent because there is nothing to push.
TEST(SyncStateTables, NothingIsRecordedWhileSwitchedOff) {
    Heard heard;
    SyncStateTables tables(CallsInto(heard));
    Report(tables, {"a", 10, 0});
    tables.ReportLocalResStatus({"dp:/r", 0});
    EXPECT_EQ(Push(tables), "-");
    std::vector<SyncResStatus> res;
    EXPECT_FALSE(tables.CollectPendingResStatus(res));
    EXPECT_EQ(heard.wakes, 0);
}

// A requeue rebuilds the queue from what the table still holds. The process a was sent long before
// but still runs, so its start is announced again; the end of b was drained without
// ClearTerminatedProcs, so it is still held and goes out again.
TEST(SyncStateTables, RequeueSendsRunningProcessesAndEndsOfAFailedSend) {
    Heard heard;
    SyncStateTables tables(CallsInto(heard));
    tables.Enable();
    Report(tables, {"a", 10, 0});
    Report(tables, {"b", 20, 0});
    EXPECT_EQ(Push(tables), "a/10/0 b/20/0");
    Report(tables, {"b", 20, 4});
    std::vector<IAMSyncProcInfo> inFlight;
    ASSERT_TRUE(tables.DrainPendingProcs(inFlight));  // the send fails; the link comes back
    tables.RequeueLocalProcInfo(false);
    EXPECT_EQ(Push(tables), "a/10/0 b/20/4");
    // The push above did clear the end of b, so this time only the running process a is left to
    // announce.
    tables.RequeueLocalProcInfo(true);
    EXPECT_EQ(Push(tables), "a/10/0");
}

// Several processes of one name may live at once: an end forgets the
// process the table recorded only when it is that process's own.
TEST(SyncStateTables, AnEndForgetsOnlyTheRecordedProcess) {
    struct Case {
        const char *what;
        std::vector<Change> reports;
        std::string announced;  // what a reconnect sends then
    };
    // The table records one process per name, the last one started. After starts of 10 and 11 the
    // record is 11, so an end of 10 does not match and a/11/0 is announced. An end of 11 does
    // match and empties the record, although 10 was never reported as ended, so the result is "-".
    const std::vector<Case> cases = {
        {"start P, end P", {{"a", 10, 0}, {"a", 10, 3}}, "-"},
        {"start P, start P2, end P: P2 is announced", {{"a", 10, 0}, {"a", 11, 0}, {"a", 10, 4}}, "a/11/0"},
        {"start P, end of a pid never started", {{"a", 10, 0}, {"a", 12, 3}}, "a/10/0"},
        {"start P, start P2, end P2: the record is P2's", {{"a", 10, 0}, {"a", 11, 0}, {"a", 11, 3}}, "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Heard heard;
        SyncStateTables tables(CallsInto(heard));
        tables.Enable();
        for (const auto &r : c.reports) Report(tables, r);
        tables.RequeueLocalProcInfo(true);
        EXPECT_EQ(Push(tables), c.announced);
    }
}

namespace {

// Makes one resource push and tells the tables how the send went. The text is not sorted, unlike
// that of Push, because the order of the records is part of what the cases check. Status 0 is
// ready and 1 is failed.
std::string Collect(SyncStateTables &tables, bool sendSucceeds = true) {
    std::vector<SyncResStatus> out;
    if (!tables.CollectPendingResStatus(out)) return "-";
    // Until this call the collected records count as in flight. Passing false keeps the failures
    // for another push, and passing true lets them go.
    tables.FinishResPush(sendSucceeds);
    std::string text;
    for (const auto &r : out) text += (text.empty() ? "" : " ") + r.name + "/" + std::to_string(r.status);
    return text;
}

}  // namespace

TEST(SyncStateTables, ResourceChangesReachThePeerWithoutLoss) {
    struct Step {
        char op;  // 'r' ready, 'f' fail, 'p' push, 'x' push that fails, 'q' requeue
        const char *name;
        const char *expect;  // for pushes
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    };
    // Only the difference from what the peer believes is sent. In the last case the peer knows
    // dp:/a as ready; then dp:/b becomes ready and dp:/a fails, and the push of both is lost.
    // After the requeue the same "dp:/b/0 dp:/a/1" goes out again, and since that send succeeds
    // the next push is "-".
    const std::vector<Case> cases = {
        {"ready then fail before a push: nothing", {{'r', "dp:/a", ""}, {'f', "dp:/a", ""}, {'p', "", "-"}}},
        {"fail then ready before the failure is sent: nothing",
         {{'r', "dp:/a", ""}, {'p', "", "dp:/a/0"}, {'f', "dp:/a", ""}, {'r', "dp:/a", ""}, {'p', "", "-"}}},
        {"ready sorted before failures",
         {{'f', "dp:/b", ""}, {'r', "dp:/z", ""}, {'r', "dp:/c", ""}, {'p', "", "dp:/c/0 dp:/z/0 dp:/b/1"}}},
        {"a failed send keeps failures; requeue sends every ready one",
         {{'r', "dp:/a", ""},
          {'p', "", "dp:/a/0"},
          {'r', "dp:/b", ""},
          {'f', "dp:/a", ""},
          {'x', "", "dp:/b/0 dp:/a/1"},
          {'q', "", ""},
          {'p', "", "dp:/b/0 dp:/a/1"},
          {'p', "", "-"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Heard heard;
        SyncStateTables tables(CallsInto(heard));
        tables.Enable();
        for (const auto &s : c.steps) {
            if (s.op == 'r' || s.op == 'f') tables.ReportLocalResStatus({s.name, s.op == 'r' ? 0U : 1U});
            if (s.op == 'p' || s.op == 'x') {
                EXPECT_EQ(Collect(tables, s.op == 'p'), s.expect);
            }
            if (s.op == 'q') tables.RequeueLocalResStatus();
        }
    }
}

// A ready report cancels a failure that is still queued, but not one already collected: the peer
// is about to hear of the failure, so the ready must follow it. Dropping both would leave the peer
// believing that dp:/a is gone.
TEST(SyncStateTables, ReadyDuringAFailureInFlightIsSentAfterIt) {
    Heard heard;
    SyncStateTables tables(CallsInto(heard));
    tables.Enable();
    tables.ReportLocalResStatus({"dp:/a", 0});
    EXPECT_EQ(Collect(tables), "dp:/a/0");
    tables.ReportLocalResStatus({"dp:/a", 1});
    std::vector<SyncResStatus> inFlight;
    // Collect would finish the push at once, so the two halves are called separately to leave room
    // for a report between them.
    ASSERT_TRUE(tables.CollectPendingResStatus(inFlight));
    tables.ReportLocalResStatus({"dp:/a", 0});  // while the failure is on its way
    // Finishing the push may drop only the failure it carried, not the ready that arrived in the
    // meantime.
    tables.FinishResPush(true);
    EXPECT_EQ(Collect(tables), "dp:/a/0");
}

TEST(SyncStateTables, PeerReportsReachTheResourceCenterOnce) {
    Heard heard;
    SyncStateTables tables(CallsInto(heard));
    tables.Enable();
    // The second report of sea:/y changes nothing and is not passed on. The failure of sea:/z is
    // not passed on either, because that resource was never ready here.
    tables.ApplyRemoteResStatus({{"sea:/y", 0}, {"sea:/y", 0}, {"sea:/z", 1}, {"sea:/w", 0}});
    EXPECT_EQ(heard.ready, (std::vector<std::string>{"sea:/y", "sea:/w"}));
    EXPECT_TRUE(heard.fail.empty());
    EXPECT_TRUE(tables.IsRemoteResource("sea:/y"));
    // The first failure removes sea:/y from the peer's resources, so the repeat finds nothing to
    // fail and the callback runs once.
    tables.ApplyRemoteResStatus({{"sea:/y", 1}, {"sea:/y", 1}});
    EXPECT_EQ(heard.fail, (std::vector<std::string>{"sea:/y"}));
    EXPECT_FALSE(tables.IsRemoteResource("sea:/y"));
}

TEST(SyncStateTables, LinkLossReportsEveryPeerProcessAndResource) {
    Heard heard;
    SyncStateTables tables(CallsInto(heard));
    tables.Enable();
    tables.SetRemoteProcCallback([&heard](const std::vector<IAMSyncProcInfo> &p) { heard.procs.push_back(p); });
    // The record named "warden" also supplies RemoteWardenPid, here 5, which goes back to 0 when
    // the link is lost.
    tables.ApplyRemoteProcInfo({{"warden", 5, 0, 0, "u:r:t:s0"}, {"rm", 6, 9, 0, "rm_t"}});
    tables.ApplyRemoteResStatus({{"sea:/res/y", 0}});
    EXPECT_EQ(tables.RemoteWardenPid(), 5U);
    tables.ReportRemoteProcsLost();
    ASSERT_EQ(heard.procs.size(), 2U);
    // Entry 0 is the message applied above and entry 1 the loss. The loss keeps name, pid and gid,
    // but sets the state to 4 and empties the info.
    auto lost = heard.procs[1];
    std::sort(lost.begin(), lost.end(), [](auto &a, auto &b) { return a.name < b.name; });
    ASSERT_EQ(lost.size(), 2U);
    EXPECT_EQ(lost[0].name, "rm");
    EXPECT_EQ(lost[0].pid, 6U);
    EXPECT_EQ(lost[0].gid, 9U);
    EXPECT_EQ(lost[0].state, 4U);
    EXPECT_EQ(lost[0].info, "");
    EXPECT_EQ(lost[1].name, "warden");
    EXPECT_EQ(lost[1].state, 4U);
    EXPECT_EQ(heard.fail, (std::vector<std::string>{"sea:/res/y"}));
    EXPECT_EQ(tables.RemoteWardenPid(), 0U);
    EXPECT_FALSE(tables.IsRemoteResource("sea:/res/y"));
    tables.ReportRemoteProcsLost();  // nothing left: an empty list, no failure
    ASSERT_EQ(heard.procs.size(), 3U);
    EXPECT_TRUE(heard.procs[2].empty());
    EXPECT_EQ(heard.fail.size(), 1U);
}

TEST(SyncStateTables, ReportsBeforeTheCallbackAreReplayedInOrder) {
    Heard heard;
    SyncStateTables tables(CallsInto(heard));
    // Enable is not called, yet the peer's reports are taken: the switch governs local changes,
    // not what the peer says.
    tables.ApplyRemoteProcInfo({{"a", 5, 0, 0, "a_t"}});
    tables.ApplyRemoteProcInfo({{"a", 5, 0, 3, "a_t"}});
    tables.SetRemoteProcCallback([&heard](const std::vector<IAMSyncProcInfo> &p) { heard.procs.push_back(p); });
    // The two early messages arrive as two calls, not merged into one list, so the start of a is
    // still heard before its end.
    ASSERT_EQ(heard.procs.size(), 2U);
    EXPECT_EQ(heard.procs[0][0].state, 0U);
    EXPECT_EQ(heard.procs[1][0].state, 3U);
    tables.ApplyRemoteProcInfo({{"b", 6, 0, 0, "b_t"}});
    ASSERT_EQ(heard.procs.size(), 3U);
    EXPECT_EQ(heard.procs[2][0].name, "b");
}

// The peer speaks for its own processes: what the application table hears
// of them (it opens and closes their channels by it) follows what this table
// holds, so every channel it opened is ended by the peer's word on that
// process or the loss. The end of another pid of the name (one that the held
// process replaced, or never held) closes nothing.
TEST(SyncStateTables, PeerProcessesAreHeardAsTheTableHoldsThem) {
    struct Case {
        const char *what;
        std::vector<Change> reports;  // one message each; then the link is lost
        std::string heard;            // "name/pid/state" per record, messages split by "|"
    };
    // A start of 11 while 10 is held is heard as "a/10/4 a/11/0", so the old channel is closed
    // before the new one opens. A restart with a new pid is heard alone and moves the record to
    // that pid. State 2 leaves the record as it was, which is why the loss then ends 10 and not
    // 11.
    const std::vector<Case> cases = {
        {"start P, end Q: P lives on", {{"a", 10, 0}, {"a", 11, 3}}, "a/10/0|a/10/4"},
        {"start P, end P", {{"a", 10, 0}, {"a", 10, 4}}, "a/10/0|a/10/4|"},
        {"start P, link lost", {{"a", 10, 0}}, "a/10/0|a/10/4"},
        {"start P, start P2: P ends first", {{"a", 10, 0}, {"a", 11, 0}}, "a/10/0|a/10/4 a/11/0|a/11/4"},
        {"start P, start P2, end Q",
         {{"a", 10, 0}, {"a", 11, 0}, {"a", 12, 3}},
         "a/10/0|a/10/4 a/11/0|a/11/4"},
        {"start P, start P2, end P: P2 lives on",
         {{"a", 10, 0}, {"a", 11, 0}, {"a", 10, 3}},
         "a/10/0|a/10/4 a/11/0|a/11/4"},
        {"start P, start P2, end P2",
         {{"a", 10, 0}, {"a", 11, 0}, {"a", 11, 3}},
         "a/10/0|a/10/4 a/11/0|a/11/3|"},
        {"a repeated start is no end", {{"a", 10, 0}, {"a", 10, 0}}, "a/10/0|a/10/0|a/10/4"},
        {"start P, restart P2, end Q", {{"a", 10, 0}, {"a", 11, 1}, {"a", 12, 4}}, "a/10/0|a/11/1|a/11/4"},
        {"start P, restart P2, end P2", {{"a", 10, 0}, {"a", 11, 1}, {"a", 11, 4}}, "a/10/0|a/11/1|a/11/4|"},
        {"names never started: an end as it came, no restart", {{"a", 10, 3}, {"b", 20, 1}}, "a/10/3|"},
        {"state 2 passes unchanged", {{"a", 10, 0}, {"a", 11, 2}}, "a/10/0|a/11/2|a/10/4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Heard heard;
        SyncStateTables tables(CallsInto(heard));
        tables.SetRemoteProcCallback([&heard](const std::vector<IAMSyncProcInfo> &p) { heard.procs.push_back(p); });
        for (const auto &r : c.reports) tables.ApplyRemoteProcInfo({{r.name, r.pid, 7, r.state, "x_t"}});
        // The loss closes each case, so the last segment of the text shows which process the table
        // still held: "a/10/4" if 10 was left, nothing if none was.
        tables.ReportRemoteProcsLost();
        std::string text;
        for (size_t i = 0; i < heard.procs.size(); ++i) {
            std::string message;
            for (const auto &p : heard.procs[i]) {
                message += (message.empty() ? "" : " ") + p.name + "/" + std::to_string(p.pid) + "/" +
                           std::to_string(p.state);
            }
            // The bar is written even before an empty message. A trailing "|" thus means that an
            // empty list was heard, whereas an end that was swallowed adds no segment at all.
            text += (i ? "|" : "") + message;
        }
        EXPECT_EQ(text, c.heard);
    }
}
