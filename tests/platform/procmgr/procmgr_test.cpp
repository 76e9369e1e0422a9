// The process-manager stand-in, met as warden meets it: a Python peer of the
// pipes (its own piece encoder and decoder) serves "PROCMGR", sends requests
// and reads the state lists that come back; the applications are real
// processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "python_peer.h"
#include "testsupport/procmgr_run.h"
#include "testsupport/temp_dir.h"

extern char **environ;

namespace {

using testsupport::ProcMgrRun;

class ProcMgrStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(config_) << R"({"apps": [
  {"name": "boot", "cmd": ["/bin/sleep", "30"], "boot": true},
  {"name": "zero", "cmd": ["/bin/sh", "-c", "exit 0"]},
  {"name": "eio", "cmd": ["/bin/sh", "-c", "exit 5"]},
  {"name": "seven", "cmd": ["/bin/sh", "-c", "exit 7"]},
  {"name": "args", "cmd": ["/bin/sh", "-c", "echo \"$WARDEN_PROC_NAME $PIPELINK_SELF_NAME $PULSECHECK_SELF_NAME $*\" > )" +
                                  (dir_ / "args.out") + R"(; exec sleep 30", "sh"]},
  {"name": "so_a", "cmd": ["/bin/sleep"], "so": true, "args": ["31"]},
  {"name": "so_b", "cmd": ["/bin/sleep"], "so": true, "args": ["32"]},
  {"name": "stubborn", "cmd": ["/bin/sh", "-c", "trap '' TERM; exec sleep 30"], "term_timeout_ms": 300}
]})";
        std::string pipes = dir_ / "pipes/";
        warden_ = std::make_unique<PythonPeer>(PeerEnv{{"PIPELINK_DIR", pipes}});
        ASSERT_EQ(warden_->Command("listen PROCMGR 1"), "ok");
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; e++) env.push_back(*e);
        env.push_back("PIPELINK_DIR=" + pipes);
        pm_ = std::make_unique<ProcMgrRun>(config_, events_, std::vector<std::string>{}, env);
        ASSERT_EQ(warden_->Command("accept 10000"), "ok");
    }
    void TearDown() override { pm_->Stop(); }

    // Sends a piece and returns nothing; the stand-in answers with lists.
    void Send(int type, const std::string &text) {
        ASSERT_EQ(warden_->Command("piece " + std::to_string(type) + " " + text).rfind("ok", 0), 0u);
    }
    // The next state list "4:TEXT" that reached the peer.
    std::string NextList() { return PeerPieceOf(warden_->Command("recv 10000", 12000)); }
    // "1#NAME#<pid>#<gid>#STATE#REASON#" with the pid of the last start of NAME.
    std::string List(const std::string &name, int state, int reason, pid_t pid = 0) {
        if (pid == 0) {
            pid = LastPid(name);
        }
        return "4:1#" + name + "#" + std::to_string(pid) + "#" + std::to_string(getgid()) + "#" +
               std::to_string(state) + "#" + std::to_string(reason) + "#";
    }
    static bool IgnoresTerm(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("SigIgn:", 0) == 0) {
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
            }
        }
        return false;
    }
    pid_t LastPid(const std::string &name) {
        pid_t pid = 0;
        for (long at = 0; (at = pm_->Find("^started " + name + " pid=", at)) >= 0; ++at) {
            pid = pm_->StartedPid(name, at);
        }
        return pid;
    }

    testsupport::TempDir dir_;
    std::string config_ = dir_ / "pm.json";
    std::string events_ = dir_ / "events";
    std::unique_ptr<PythonPeer> warden_;
    std::unique_ptr<ProcMgrRun> pm_;
};

TEST_F(ProcMgrStandIn, StartsBootAppsOnConfigurationLoadedAndReportsExitsByStatus) {
    Send(6, "1#");
    std::string first = NextList();
    EXPECT_EQ(first, List("boot", 0, 0));
    EXPECT_TRUE(pm_->Find("^recv type=6 text=1#$") >= 0);

    // Exit status 0 is a normal exit, 5 an I/O error, anything else abnormal.
    struct Case {
        std::string name;
        int state;
        int reason;
    } cases[] = {{"zero", 3, 0}, {"eio", 4, 1}, {"seven", 4, 0}};
    for (const auto &c : cases) {
        Send(0, "1#" + c.name + "#0#");
        std::string started = NextList();
        EXPECT_EQ(started, List(c.name, 0, 0)) << c.name;
        std::string ended = NextList();
        EXPECT_EQ(ended, List(c.name, c.state, c.reason)) << c.name;
    }
    // A start of a running application changes nothing.
    Send(0, "1#boot#0#");
    EXPECT_TRUE(pm_->WaitFor("^ignored boot running", 5000) >= 0);
    EXPECT_EQ(pm_->Count("^started boot "), 1u);
}

TEST_F(ProcMgrStandIn, PassesNamesAndArgumentsAndPicksSoAppsByArguments) {
    // Two items in one piece, as a packed start request carries them.
    Send(0, "2##1#32#args#2#one#two#");
    std::vector<std::string> lists;
    lists.push_back(NextList());
    lists.push_back(NextList());
    EXPECT_EQ(lists, (std::vector<std::string>{List("so_b", 0, 0), List("args", 0, 0)}));
    // The line is whole once its newline is there.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            std::ifstream partial(dir_ / "args.out");
            std::string text((std::istreambuf_iterator<char>(partial)), std::istreambuf_iterator<char>());
            return !text.empty() && text.back() == '\n';
        },
        std::chrono::seconds(5)));
    std::ifstream in(dir_ / "args.out");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "args args args one two");
    EXPECT_EQ(pm_->Count("^started so_a "), 0u);
}

TEST_F(ProcMgrStandIn, StopsOnRequestAndKillsAfterTheTimeOut) {
    Send(0, "2#boot#0#stubborn#0#");
    NextList();
    NextList();
    pid_t stubborn = LastPid("stubborn");
    // Stop it only once it ignores SIGTERM (bit 15 of its ignored set).
    ASSERT_TRUE(testsupport::WaitFor([&] { return IgnoresTerm(stubborn); }, std::chrono::seconds(5)));
    Send(2, "2#boot#stubborn#");
    std::vector<std::string> got;
    for (int i = 0; i < 3; i++) got.push_back(NextList());
    // boot ends on SIGTERM: asked for, so normal; stubborn ignores it, is
    // reported as timed out, killed, and then reported stopped.
    EXPECT_EQ(got, (std::vector<std::string>{List("boot", 3, 0), List("stubborn", 2, 0, stubborn),
                                             List("stubborn", 3, 0, stubborn)}));
}

TEST_F(ProcMgrStandIn, HeldReportsWaitForTheirRelease) {
    EXPECT_EQ(pm_->Command("hold nosuch"), "error unknown-app");
    EXPECT_EQ(pm_->Command("hold zero"), "ok");
    Send(0, "1#zero#0#");
    ASSERT_GE(pm_->WaitFor("^exited zero ", 5000), 0);
    EXPECT_EQ(PeerPieceOf(warden_->Command("recv 300", 5000)), "") << "a held report was sent";
    EXPECT_EQ(pm_->Count("^report zero "), 0u);
    EXPECT_EQ(pm_->Command("release zero"), "ok");
    std::string started = NextList();
    std::string ended = NextList();
    EXPECT_EQ(started, List("zero", 0, 0));
    EXPECT_EQ(ended, List("zero", 3, 0));
    // Released: reports go out at once again.
    Send(0, "1#zero#0#");
    std::string again = NextList();
    EXPECT_EQ(again, List("zero", 0, 0));
}

TEST_F(ProcMgrStandIn, KillCommandEndsAnAppAbnormallyAndQuitEndsTheRest) {
    Send(6, "1#");
    NextList();
    pid_t boot = LastPid("boot");
    EXPECT_EQ(pm_->Command("kill boot"), "ok pid=" + std::to_string(boot));
    std::string killed = NextList();
    EXPECT_EQ(killed, List("boot", 4, 0, boot));
    EXPECT_EQ(pm_->Command("kill boot"), "error not-running");

    Send(0, "1#boot#0#");
    NextList();
    pid_t again = LastPid("boot");
    ASSERT_NE(again, boot);
    pm_->Stop();
    EXPECT_NE(kill(again, 0), 0) << "children end with the stand-in";
}

}  // namespace
