// The peer link against an independent peer: the Python pipe peer plays the
// other warden instance, as server (this side host 1) or as client (this
// side host 2), and reads the pieces with its own decoder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel_fixture.h"
#include "warden/channels/SyncProcMgr.h"

using namespace VuIam;
using Clock = std::chrono::steady_clock;

namespace {

// What the synchroniser told the rest of warden.
class Heard {
  public:
    void Ready(const std::string &r) { Add("ready " + r); }
    void Fail(const std::string &r) { Add("fail " + r); }
    void Procs(const std::vector<IAMSyncProcInfo> &procs) {
        std::vector<std::string> shown;
        for (const auto &p : procs) shown.push_back(p.name + "/" + std::to_string(p.pid) + "/" + std::to_string(p.state));
        std::sort(shown.begin(), shown.end());
        std::string text = "procs";
        for (const auto &s : shown) text += " " + s;
        Add(text);
    }
    // Waits until line was heard; false after ms.
    bool WaitFor(const std::string &line, int ms = 5000) {
        std::unique_lock<std::mutex> guard(mutex_);
        return cv_.wait_for(guard, std::chrono::milliseconds(ms),
                            [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

  private:
    void Add(const std::string &line) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(line);
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

class SyncLink : public ChannelFixture {
  protected:
    std::unique_ptr<SyncProcMgr> Make(int host, bool enabled = true) {
        std::string cmdline = root + "/cmdline";
        wardentest::WriteFile(cmdline, enabled ? "console=x qelmode=a,kernel_utils quiet\n" : "quiet\n");
        auto sync = std::make_unique<SyncProcMgr>(
            SyncProcMgr::Settings{host, host == 2, cmdline},
            SyncProcMgr::Hooks{[this](const std::string &r) { heard.Ready(r); },
                               [this](const std::string &r) { heard.Fail(r); }, nullptr});
        sync->ReadCmdlineSyncSwitch();
        sync->RegRemoteProcChangeCallBack([this](const std::vector<IAMSyncProcInfo> &p) { heard.Procs(p); });
        return sync;
    }
    static IAMAppInfo App(const std::string &name, uint32_t pid, uint32_t state) {
        return IAMAppInfo{name, pid, 1000, state, 0};
    }
    // The record with which each side names its own warden after the handshake.
    static std::string SelfPiece() {
        return "4:1#warden#unconfined_u:object_r:unconfined_t:s0#" + std::to_string(getpid()) + "#" +
               std::to_string(getgid()) + "#0#";
    }
    Heard heard;
};

// "TYPE:TEXT" of the piece in a "request kind=call ..." line of the peer.
std::string Piece(const std::string &line) {
    size_t type = line.find(" type=");
    size_t text = line.find(" text=");
    if (line.rfind("request kind=call ", 0) != 0 || type == std::string::npos || text == std::string::npos) {
        return "(" + line + ")";
    }
    return line.substr(type + 6, line.find(' ', type + 1) - type - 6) + ":" + line.substr(text + 6);
}

}  // namespace

TEST_F(SyncLink, ServerHandshakesWithEachClientAndRecoversFromItsLoss) {
    auto sync = Make(2);
    ASSERT_EQ(sync->Start(), 0);
    // No client yet: each failed handshake is followed by a pause, so only a
    // few fit in this time; a loaded machine may take longer for the second.
    const std::string retry = "SyncProcMgr: unabled to handshake, retry later.";
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_LE(CountLogged(retry), 6);
    EXPECT_TRUE(testsupport::WaitFor([&] { return CountLogged(retry) >= 2; }, std::chrono::seconds(5)));

    PythonPeer peer(Env());
    ASSERT_EQ(peer.Command("connect sea_warden 1 3000"), "ok");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "8:1#heartBeat##0#0#5#");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), SelfPiece());
    EXPECT_TRUE(sync->HandshakeDone());
    // Nobody else may take the other end while the peer holds it.
    PythonPeer intruder(Env());
    EXPECT_EQ(intruder.Command("connect sea_warden 1 1000"), "error -16");

    // The peer's words, each answered with "1" before it is applied.
    EXPECT_EQ(peer.Command("callpiece 4 2#rm#rm_t#77#5#0#app#app_t#78#5#0#"), "reply id=1 size=1 hex=31");
    EXPECT_TRUE(heard.WaitFor("procs app/78/0 rm/77/0"));
    EXPECT_EQ(peer.Command("callpiece 9 2#dp:/res/y#0#sea:/res/own#0#"), "reply id=2 size=1 hex=31");
    EXPECT_TRUE(heard.WaitFor("ready dp:/res/y"));
    EXPECT_TRUE(sync->IsRemoteResource("dp:/res/y"));
    EXPECT_FALSE(sync->IsRemoteResource("sea:/res/own"));  // not a name of the peer's domain
    // Another type, and a request that is no piece: no answer at all.
    EXPECT_EQ(peer.Command("callpiece 7 1#x# 300"), "error -110");
    EXPECT_EQ(peer.Command("call 0102030405060708090a 300"), "error -110");

    // Local changes go out as one message.
    sync->ReportLocalProcChange(App("loc", 55, 0), "loc_t");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "4:1#loc#loc_t#55#1000#0#");
    sync->ReportLocalResStatus({"sea:/res/mine", 0});
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "9:1#sea:/res/mine#0#");

    // The client goes: both its processes end, its resource fails.
    ASSERT_EQ(peer.Command("close"), "ok");
    EXPECT_TRUE(heard.WaitFor("procs app/78/4 rm/77/4"));
    EXPECT_TRUE(heard.WaitFor("fail dp:/res/y"));
    EXPECT_FALSE(sync->IsRemoteResource("dp:/res/y"));

    // A new client is greeted on the same endpoint and hears the whole state.
    ASSERT_EQ(peer.Command("connect sea_warden 1 3000"), "ok");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "8:1#heartBeat##0#0#5#");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), SelfPiece());
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "4:1#loc#loc_t#55#1000#0#");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "9:1#sea:/res/mine#0#");
    sync->Stop();
    EXPECT_EQ(CountLogged("SyncProcMgr: re-establish link after the link is disconnected preprocess success."), 1);
    EXPECT_EQ(CountLogged("err code=f16a01"), 0);
}

TEST_F(SyncLink, APeerOfAnotherUserIsRefused) {
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to run the peer as another user";
    }
    ASSERT_EQ(chmod(root.c_str(), 0750), 0);  // the peer's group may reach the folders
    auto sync = Make(2);
    ASSERT_EQ(sync->Start(), 0);
    PeerEnv env = Env();
    env.emplace_back("PIPELINK_PEER_AS", "65534:" + std::to_string(getgid()));
    PythonPeer stranger(env);
    EXPECT_EQ(stranger.Command("connect sea_warden 1 2000"), "error -13");
    sync->Stop();
    EXPECT_EQ(CountLogged("SyncProcMgr: send iam msg info=warden"), 0);
}

TEST_F(SyncLink, ClientReconnectsAfterThePeerIsGone) {
    PythonPeer peer(Env());
    ASSERT_EQ(peer.Command("listen sea_warden 2"), "ok");
    auto sync = Make(1);
    sync->ReportLocalProcChange(App("a", 10, 0), "a_t");
    ASSERT_EQ(sync->Start(), 0);
    ASSERT_EQ(peer.Command("accept 3000"), "ok");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "8:1#heartBeat##0#0#5#");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), SelfPiece());
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "4:1#a#a_t#10#1000#0#");

    EXPECT_EQ(peer.Command("callpiece 4 2#warden#w_t#4242#0#0#rm#rm_t#77#0#0#"), "reply id=1 size=1 hex=31");
    EXPECT_EQ(peer.Command("callpiece 9 1#sea:/res/y#0#"), "reply id=2 size=1 hex=31");
    EXPECT_TRUE(heard.WaitFor("ready sea:/res/y"));
    // The security extension's record counts only from the peer's warden.
    EXPECT_EQ(peer.Command("callpiece 10000 4343#xpc-1"), "reply id=3 size=1 hex=31");
    EXPECT_TRUE(WaitLogged("xpc info of pid=4343 is not from the remote warden"));

    // The server restarts: the old link is closed before a new one is opened.
    ASSERT_EQ(peer.Command("close"), "ok");
    ASSERT_EQ(peer.Command("listen sea_warden 2"), "ok");
    EXPECT_TRUE(heard.WaitFor("procs rm/77/4 warden/4242/4"));
    EXPECT_TRUE(heard.WaitFor("fail sea:/res/y"));
    ASSERT_EQ(peer.Command("accept 5000"), "ok");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "8:1#heartBeat##0#0#5#");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), SelfPiece());
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "4:1#a#a_t#10#1000#0#");
    EXPECT_EQ(peer.Command("callpiece 9 1#sea:/res/y#0#"), "reply id=4 size=1 hex=31");
    EXPECT_EQ(heard.WaitFor("ready sea:/res/y"), true);
    sync->Stop();
    EXPECT_EQ(CountLogged("Reconnect to remote warden: close"), 1);
}

TEST_F(SyncLink, AnOverLongRecordIsDroppedWithoutBreakingTheLink) {
    PythonPeer peer(Env());
    ASSERT_EQ(peer.Command("listen sea_warden 2"), "ok");
    auto sync = Make(1);
    ASSERT_EQ(sync->Start(), 0);
    ASSERT_EQ(peer.Command("accept 3000"), "ok");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "8:1#heartBeat##0#0#5#");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), SelfPiece());
    sync->ReportLocalProcChange(App("big", 10, 0), std::string(4000, 'c'));
    sync->ReportLocalProcChange(App("small", 11, 0), "s_t");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "4:1#small#s_t#11#1000#0#");
    sync->ReportLocalProcChange(App("big", 10, 4), "");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "4:1#big##10#1000#4#");
    EXPECT_EQ(peer.Command("recv 300"), "error -110");
    sync->Stop();
    EXPECT_EQ(CountLogged("SyncProcMgr: failed: big size=4015 bytes beyond theMSG_SIZE_MAX=3960 bytes!!"), 1);
    EXPECT_EQ(CountLogged("Reconnect to remote warden"), 0);
}

TEST_F(SyncLink, SwitchedOffServerStillAnswersButQueuesNothing) {
    auto sync = Make(2, false);
    ASSERT_EQ(sync->Start(), 0);
    PythonPeer peer(Env());
    ASSERT_EQ(peer.Command("connect sea_warden 1 3000"), "ok");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "8:1#heartBeat##0#0#5#");
    EXPECT_EQ(Piece(peer.Command("answer 3000")).substr(0, 10), "4:1#warden");
    sync->ReportLocalProcChange(App("loc", 55, 0), "loc_t");
    EXPECT_EQ(peer.Command("recv 300"), "error -110");
    EXPECT_EQ(peer.Command("callpiece 8 1#heartBeat##0#0#5#"), "reply id=1 size=1 hex=31");
    sync->Stop();
}

TEST_F(SyncLink, StopEndsAWaitingServerAndARetryingClient) {
    {
        auto server = Make(2);
        ASSERT_EQ(server->Start(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto begin = Clock::now();
        server->Stop();
        EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(200));
    }
    {
        auto client = Make(1);  // nobody serves the pipe: each open waits 1 s
        ASSERT_EQ(client->Start(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto begin = Clock::now();
        client->Stop();
        EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1200));
    }
    {
        setenv("PIPELINK_FAIL_OPEN", "sea_warden=-13", 1);  // refused at once, every time
        auto client = Make(1);
        ASSERT_EQ(client->Start(), 0);
        // Each refusal is followed by a pause: only a few fit in this time; a
        // loaded machine may take longer for the second.
        const std::string refusal = "Create channel with sea warden sea_warden for base service fail fd=-13";
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        EXPECT_LE(CountLogged(refusal), 6);
        EXPECT_TRUE(testsupport::WaitFor([&] { return CountLogged(refusal) >= 2; }, std::chrono::seconds(5)));
        auto begin = Clock::now();
        client->Stop();
        unsetenv("PIPELINK_FAIL_OPEN");
        EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(200));
    }
}

TEST_F(SyncLink, AClientThatDropsDuringTheHandshakeLeavesTheNextClientKnown) {
    auto sync = Make(2);
    ASSERT_EQ(sync->Start(), 0);
    ASSERT_TRUE(WaitLogged("SyncProcMgr: unabled to handshake, retry later."));
    {
        PythonPeer flap(Env());
        ASSERT_EQ(flap.Command("connect sea_warden 1 3000"), "ok");
        ASSERT_EQ(flap.Command("close"), "ok");
    }
    ASSERT_TRUE(WaitLogged("SyncProcMgr: Revice Msg from fd="));
    PythonPeer peer(Env());
    ASSERT_EQ(peer.Command("connect sea_warden 1 3000"), "ok");
    EXPECT_EQ(peer.Command("callpiece 4 1#afterflap#a_t#91#5#0#"), "reply id=1 size=1 hex=31");
    EXPECT_TRUE(heard.WaitFor("procs afterflap/91/0"));
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "8:1#heartBeat##0#0#5#");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), SelfPiece());
    // The link is alive: the client's process stays known.
    EXPECT_FALSE(heard.WaitFor("procs afterflap/91/4", 1000));
    sync->ReportLocalProcChange(App("loc", 55, 0), "loc_t");
    EXPECT_EQ(Piece(peer.Command("answer 3000")), "4:1#loc#loc_t#55#1000#0#");
    sync->Stop();
}

// Each way the server may break the link while the client handshakes; the
// client must open the pipe again and greet the server anew.
struct HandshakeBreak {
    const char *name;
    std::vector<std::string> steps;  // peer commands after the first accept
    bool kill;                       // the server process dies instead
};
void PrintTo(const HandshakeBreak &way, std::ostream *out) { *out << way.name; }

class SyncLinkHandshakeBreak : public SyncLink, public ::testing::WithParamInterface<HandshakeBreak> {};

TEST_P(SyncLinkHandshakeBreak, ClientOpensThePipeAgain) {
    auto server = std::make_unique<PythonPeer>(Env());
    ASSERT_EQ(server->Command("listen sea_warden 2"), "ok");
    auto sync = Make(1);
    ASSERT_EQ(sync->Start(), 0);
    ASSERT_EQ(server->Command("accept 3000"), "ok");
    for (const std::string &step : GetParam().steps) {
        server->Command(step);
    }
    if (GetParam().kill) {
        server->Kill(SIGKILL);
        server = std::make_unique<PythonPeer>(Env());
        ASSERT_EQ(server->Command("listen sea_warden 2"), "ok");
    } else {
        ASSERT_EQ(server->Command("close"), "ok");
    }
    ASSERT_EQ(server->Command("accept 5000"), "ok");
    EXPECT_EQ(Piece(server->Command("answer 3000")), "8:1#heartBeat##0#0#5#");
    sync->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SyncLinkHandshakeBreak,
    ::testing::Values(HandshakeBreak{"CloseBeforeTheAnswer", {}, false},
                      HandshakeBreak{"SilenceThenClose", {"recv 3000", "recv 3000", "recv 3000"}, false},
                      HandshakeBreak{"Kill", {"recv 3000"}, true}),
    [](const ::testing::TestParamInfo<HandshakeBreak> &info) { return std::string(info.param.name); });

TEST_F(SyncLink, ALossBeforeThePipeIsRegisteredStillCounts) {
    // The reader of a client's new pipe may see its server go before the open
    // that made the pipe has returned and registered its descriptor.
    auto sync = Make(1);
    sync->ReceiveSyncMsg(7, nullptr);
    EXPECT_TRUE(WaitLogged("From warden process failed: ezcomm request=null."));
}
