// The process-manager link in this process against a Python process manager
// (and execution manager) speaking the pipe's wire format.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "python_peer.h"
#include "warden/base/clock_seam.h"
#include "warden/core/PMHandler.h"
#include "warden_test_support.h"

using namespace VuIam;
using wardentest::LogCapture;
using wardentest::Logged;
using wardentest::ReadLines;
using wardentest::TempDir;

namespace {

// Builds the full log line that the tests look up. The caller supplies any trailing newline,
// because the expected texts differ: "StartApp failed!" has none.
std::string Pm(int level, const std::string &text) {
    return Logged(level, 0, "PMHandler", text);
}

// Runs the process-wide PMHandler singleton against a peer, directory, log capture and clock that
// are new for each test. Whatever a test leaves in the singleton or the environment lasts into the
// next test of the same process, so SetUp and TearDown reset both.
class PMHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("PIPELINK_DIR", (dir_ / "pipes/").c_str(), 1);
        // The retry test leaves this variable set; without the reset, injected open failures would
        // carry over into a later test.
        unsetenv("PIPELINK_FAIL_OPEN");
        // The link's waits while opening run on this clock, so a 60-second wait costs the test no
        // such real time.
        SetClockForTest(&clock_);
    }
    void TearDown() override {
        // The link is never destroyed: close its pipes so no callback outlives the test's state.
        EzcomClose(link_.ProcMgrFd());
        EzcomClose(link_.EmFd());
        link_.RegAppStateChangeCallBack(nullptr);
        // The seam holds a pointer to a fixture member, so it has to be cleared before the fixture
        // is destroyed.
        SetClockForTest(nullptr);
    }
    // Opens the link with the process manager connecting as soon as "PROCMGR" exists.
    void OpenWithProcessManager() {
        // Posted without waiting for the reply: the pipe appears only once IsOk() opens it on this
        // thread, so waiting here would hold up the very open the peer needs. The reply is read
        // after IsOk() returns.
        pm_.Post("connect PROCMGR 1 10000");
        ASSERT_TRUE(link_.IsOk());
        ASSERT_EQ(pm_.ReadLine(), "ok");
    }

    // Declared first because the log capture and the peer use the directory in their initialisers;
    // it is also destroyed last.
    TempDir dir_;
    LogCapture log_{dir_};
    FakeClock clock_;
    // The peer is constructed before SetUp runs, so it gets the pipe directory through its own
    // environment and not from the setenv there.
    PythonPeer pm_{PeerEnv{{"PIPELINK_DIR", dir_ / "pipes/"}}};
    PMHandler &link_ = PMHandler::GetInstance();
};

TEST_F(PMHandlerTest, ConfigurationLoadedAndRequestPieces) {
    OpenWithProcessManager();
    EXPECT_EQ(link_.ReportGetEnvResult(), 0);
    EXPECT_EQ(PeerPieceOf(pm_.Command("recv")), "6:1#");

    // The piece reads as type 0, two applications, "a" with 0 arguments, then "b" with 1 argument,
    // "x". In both two-entry requests here the later entry comes first within the piece, whereas
    // separate pieces keep the list's order.
    EXPECT_TRUE(link_.StartApp({{"b", {"x"}}, {"a", {}}}));
    EXPECT_EQ(PeerPieceOf(pm_.Command("recv")), "0:2#a#0#b#1#x#");
    EXPECT_TRUE(link_.RestartApp({{"netmgr", {"-v"}}}));
    EXPECT_EQ(PeerPieceOf(pm_.Command("recv")), "1:1#netmgr#1#-v#");
    EXPECT_TRUE(link_.TermApp({{"logmgr", {}}, {"devmgr", {}}}));
    EXPECT_EQ(PeerPieceOf(pm_.Command("recv")), "2:2#devmgr#logmgr#");
    EXPECT_EQ(link_.ReportInitState(), 0);
    EXPECT_EQ(link_.ReportRestartState(), 0);
    EXPECT_EQ(link_.ReportServiceState(2), 0);
    // The three state reports were sent before any was read, so these reads also check that the
    // pipe keeps their order.
    EXPECT_EQ(PeerPieceOf(pm_.Command("recv")), "3:1#0#");
    EXPECT_EQ(PeerPieceOf(pm_.Command("recv")), "3:1#1#");
    EXPECT_EQ(PeerPieceOf(pm_.Command("recv")), "3:1#2#");
    EXPECT_TRUE(log_.Has(Pm(6, "All app is running.\n")));

    // Two long applications need two pieces, sent in list order.
    std::string longA(2000, 'a');
    std::string longB(2500, 'b');
    // The names add up to 4500 characters. Each fits a piece alone, but together they exceed it:
    // the next test has a single name of 3956 refused.
    EXPECT_TRUE(link_.StartApp({{longB, {}}, {longA, {}}}));
    EXPECT_EQ(PeerPieceOf(pm_.Command("recv")), "0:1#" + longB + "#0#");
    EXPECT_EQ(PeerPieceOf(pm_.Command("recv")), "0:1#" + longA + "#0#");
}

TEST_F(PMHandlerTest, RequestsBeforeTheLinkIsOpenAndEmptyLists) {
    // The empty list is reported even though the link is closed, and the "not ok" message must
    // still be absent. That check has to come before the next calls, which do log it.
    EXPECT_FALSE(link_.StartApp({}));
    EXPECT_TRUE(log_.Has(Pm(3, "PMHandler: StartApp failed: startAppList is zero.\n")));
    EXPECT_FALSE(log_.Has(Pm(3, "PMHandler: handler is not ok, please exec isOk.\n")));
    EXPECT_FALSE(link_.StartApp({{"a", {}}}));
    EXPECT_FALSE(link_.TermApp({{"a", {}}}));
    EXPECT_FALSE(link_.ReportBaseServiceState(0));
    EXPECT_EQ(link_.ReportGetEnvResult(), -1);
    EXPECT_FALSE(link_.RestartApp({{"a", {}}}));
    EXPECT_TRUE(log_.Has(Pm(3, "PMHandler: handler is not ok, please exec isOk.\n")));
    EXPECT_TRUE(log_.Has(Pm(3, "RestartApp failed: handler is not ok, please exec isOk.\n")));

    OpenWithProcessManager();
    EXPECT_FALSE(link_.TermApp({}));
    EXPECT_TRUE(log_.Has(Pm(3, "PMHandler: TermApp failed: TermAppList is zero.\n")));
    // An empty restart list is refused only when the pieces are combined, so the expected messages
    // come from RequestToPM and not from a list check as in StartApp and TermApp.
    EXPECT_FALSE(link_.RestartApp({}));
    EXPECT_TRUE(log_.Has(Pm(3, "RequestToPM failed: CombinePiecesMsg failed.\n")));
    EXPECT_TRUE(log_.Has(Pm(3, "PMHandler: RestartApp failed!")));
    // With its count and separators this one entry takes 3961 characters ("1#", the name, "#0#").
    // An application that does not fit one piece is refused, not split over two.
    EXPECT_FALSE(link_.StartApp({{std::string(3956, 'n'), {}}}));
    EXPECT_TRUE(log_.Has(Pm(3, "PMHandler: StartApp failed: PackStartRequest failed.\n")));
}

TEST_F(PMHandlerTest, SendFailureStopsAtTheFailingPiece) {
    OpenWithProcessManager();
    std::string journal = dir_ / "journal";
    // Set after the link is open, so the journal holds the send calls and not the opens.
    setenv("STUB_JOURNAL", journal.c_str(), 1);
    setenv("STUB_RC_EzcomSendRequest", "-32", 1);
    EXPECT_FALSE(link_.StartApp({{std::string(2500, 'b'), {}}, {std::string(2000, 'a'), {}}}));  // two pieces
    unsetenv("STUB_RC_EzcomSendRequest");
    unsetenv("STUB_JOURNAL");
    EXPECT_EQ(ReadLines(journal),
              (std::vector<std::string>{"pipelink EzcomSendRequest fd=" + std::to_string(link_.ProcMgrFd()) +
                                        " size=3984 rc=-32"}))
        << "the second piece is not tried";
    EXPECT_TRUE(log_.Has(Pm(3, "PMHandler:SendRequest failed: err=-32.\n")));
    EXPECT_TRUE(log_.Has(Pm(3, "RequestToPM failed: SendRequestMsg failed.\n")));
    EXPECT_TRUE(log_.Has(Pm(3, "PMHandler: StartApp failed!")));
    // Nothing arrives within 100 ms, so neither the failed piece nor the second one reached the
    // peer.
    EXPECT_EQ(pm_.Command("recv 100"), "error -110");
}

// One injected open failure and its expected outcome. The faults read as name=result:count, so
// "PROCMGR=-11:2" makes the first two opens of that pipe return -11.
struct OpenCase {
    const char *faults;
    bool ok;
    int procMgrOpens;
    std::vector<std::string> lines;
};

// Only -11 earns a second try. With -11 twice the open is tried twice and then given up; with -110
// there is a single try and no "again" line.
TEST_F(PMHandlerTest, OpenRetriesOnceOnTryAgain) {
    std::string journal = dir_ / "journal";
    setenv("STUB_JOURNAL", journal.c_str(), 1);
    const OpenCase cases[] = {
        {"PROCMGR=-11:2",
         false,
         2,
         {Pm(6, "Warden register open pipe to PROCMGR again: ret=-11.\n"),
          Pm(3, "Warden register failed: open pipe to PROCMGR, ret=-11.\n"),
          Pm(3, "PMHandler: Open pipe timeout!!\n")}},
        {"PROCMGR=-110:1", false, 1, {Pm(3, "Warden register failed: open pipe to PROCMGR, ret=-110.\n")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.faults);
        // The journal and the log start empty for each case, so an earlier case's opens are not
        // counted and its messages cannot satisfy this one.
        unlink(journal.c_str());
        log_.Clear();
        setenv("PIPELINK_FAIL_OPEN", c.faults, 1);
        auto start = clock_.Now();
        EXPECT_EQ(link_.IsOk(), c.ok);
        EXPECT_GE(clock_.Now() - start, std::chrono::seconds(60)) << "the full wait, on the clock seam";
        int opens = 0;
        for (const auto &line : ReadLines(journal)) {
            // The space after the name keeps longer pipe names from matching, and rfind from
            // position 0 tests for a prefix.
            opens += line.rfind("pipelink EzcomOpen name=PROCMGR ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(opens, c.procMgrOpens);
        for (const auto &line : c.lines) {
            EXPECT_TRUE(log_.Has(line)) << line;
        }
        // Drops any EM pipe the failed open left behind, so the next round starts without one.
        link_.DisconnectEM();
    }
    // One -11, then the open succeeds; "EM" failing does not matter.
    setenv("PIPELINK_FAIL_OPEN", "PROCMGR=-11:1,EM=-5", 1);
    OpenWithProcessManager();
    EXPECT_TRUE(log_.Has(Pm(3, "Warden register failed: open pipe to EM, ret=-5.\n")));
    EXPECT_EQ(link_.EmFd(), -1);
    EXPECT_GT(link_.ProcMgrFd(), 0);
    unsetenv("STUB_JOURNAL");
}

TEST_F(PMHandlerTest, OpensWithTheirAttributes) {
    std::string journal = dir_ / "journal";
    setenv("STUB_JOURNAL", journal.c_str(), 1);
    OpenWithProcessManager();
    unsetenv("STUB_JOURNAL");
    std::string gid = std::to_string(getgid());
    std::vector<std::string> opens;
    for (const auto &line : ReadLines(journal)) {
        // The part from " rc=" on is cut off because the returned descriptor varies from run to
        // run.
        if (line.rfind("pipelink EzcomOpen ", 0) == 0) opens.push_back(line.substr(0, line.find(" rc=")));
    }
    // The comparison also fixes the order: PROCMGR is opened before EM.
    EXPECT_EQ(opens, (std::vector<std::string>{
                         "pipelink EzcomOpen name=PROCMGR server=1 domain=1 optionA=2000 optionB=0 gid=" +
                             gid + " pid=-1 context=(null)",
                         "pipelink EzcomOpen name=EM server=1 domain=1 optionA=-1 optionB=1 gid=" + gid +
                             " pid=-1 context=(null)"}));
    EXPECT_TRUE(log_.Has(
        Pm(5, "Warden register handler to PROCMGR(7), fd=" + std::to_string(link_.ProcMgrFd()) + ".\n")));

    link_.DisconnectEM();
    EXPECT_EQ(link_.EmFd(), -1);
    link_.OpenPipe("other", 0);
    EXPECT_TRUE(log_.Has(Pm(3, "Warden register failed: invalid name other.\n")));
    link_.OpenPipe("EM", 0);
    EXPECT_GT(link_.EmFd(), link_.ProcMgrFd()) << "reopened";
}

// Lists the callback received, for the test thread to wait on.
struct Received {
    // Guards lists, which the callback fills on the pipes' dispatch threads while the test thread
    // waits.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::vector<IAMAppInfo>, SourceProcess>> lists;
    // Returns false if fewer than n lists came within 10 seconds. Lists that arrived before the
    // call count too, since the predicate is tested before waiting.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return lists.size() >= n; });
    }
};

TEST_F(PMHandlerTest, ReceivedMessagesTable) {
    OpenWithProcessManager();
    // A list before any callback is registered is logged and dropped.
    EXPECT_EQ(pm_.Command("piece 4 1#early#1#1#0#0#"), "ok id=1");

    auto received = std::make_shared<Received>();
    PythonPeer em(PeerEnv{{"PIPELINK_DIR", dir_ / "pipes/"}});
    ASSERT_EQ(em.Command("connect EM 1 5000"), "ok");
    EXPECT_EQ(pm_.Command("sendtext marker"), "ok id=2");  // serial per pipe: after the early list
    // The marker follows the early list on the same pipe, so its "6 bytes" line shows that the
    // list was already handled. Registering the callback sooner could let the early list reach it.
    // The wait is at most 500 times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !log_.Has(Pm(3, "PMHandler: drop a message of 6 bytes.\n")); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The callback shares ownership of the received lists, because the singleton may keep it
    // longer than this test's locals live.
    link_.RegAppStateChangeCallBack([received](const std::vector<IAMAppInfo> &apps, SourceProcess source) {
        {
            std::lock_guard<std::mutex> lock(received->mutex);
            received->lists.push_back({apps, source});
        }
        received->cv.notify_all();
    });
    EXPECT_TRUE(log_.Has(Pm(3, "PMHandler not register cbForIam before.\n")));

    // Only the last piece is delivered. Types 0 and 6 are not state lists, "send 0102" is just two
    // bytes, "0#" announces no entries, and "1#x#" announces one but ends after its name. In the
    // last piece, b's state 7 and reason 9 are expected to arrive as 5 and 2.
    for (const char *command : {"piece 0 1#a#0#", "piece 6 1#", "send 0102", "piece 4 0#", "piece 4 1#x#",
                                "piece 4 2#a#1#2#0#0#b#3#4#7#9#"}) {
        EXPECT_EQ(pm_.Command(command).rfind("ok id=", 0), 0u) << command;
    }
    EXPECT_EQ(em.Command("piece 4 1#em-app#9#8#4#1#"), "ok id=1");
    ASSERT_TRUE(received->WaitFor(2));
    EzcomClose(link_.ProcMgrFd());  // no further delivery: the dispatch threads have ended
    EzcomClose(link_.EmFd());

    std::vector<std::string> got;
    for (const auto &entry : received->lists) {
        std::string text = SourceProcessName(entry.second);
        for (const auto &a : entry.first) {
            text += " " + a.name + "/" + std::to_string(a.pid) + "/" + std::to_string(a.gid) + "/" +
                    std::to_string(a.state) + "/" + std::to_string(a.reason);
        }
        got.push_back(text);
    }
    // The two pipes deliver independently, so either list may come first; sorting makes the
    // comparison independent of that.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"EXECUTION_MANAGER em-app/9/8/4/1",
                                             "PROCESS_MANAGER a/1/2/0/0 b/3/4/5/2"}));
    int dropped = 0;
    for (const auto &line : log_.Lines()) {
        // This line is logged for delivered lists as well as for the two unwanted types. The early
        // list, the short messages and the empty or truncated lists do not log it, hence 4 in
        // total.
        dropped += line == Pm(6, "Get privilege msg end.\n") ? 1 : 0;
    }
    EXPECT_EQ(dropped, 2 + 2) << "types 0 and 6 dropped, two lists delivered";
    EXPECT_TRUE(log_.Has(Pm(3, "PMHandler: drop a message of 2 bytes.\n")));
    EXPECT_TRUE(log_.Has(Pm(3, "PMHandler: unpackedAppStateRequest appstateList is null.\n")));
    EXPECT_TRUE(log_.Has(
        Logged(3, 0, "Serialization", "Serialization: app state list ends after 0 of 1 entries.\n")));
}

}  // namespace
