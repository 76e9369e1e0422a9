// A resource manager started anew declares itself ready before the table has
// taken the process manager's report of it: its base-service channel still
// admits only the live process it replaces. The table runs in this process
// against a Python process manager on the real "PROCMGR" pipe; the new
// process is a real child that asks as kmsgd does (three readies without a
// pause) through the client library on the real channel. Its ready must be
// taken once the report has replaced the live process, well within the
// client library's bound.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_graph_fixture.h"
#include "testsupport/child_process.h"

using namespace VuIam;
using namespace wardentest;

namespace {

// Timing flukes show over a few rounds; each round has an application of its own.
constexpr int kRounds = 3;
// How long the child has been asking when the process manager reports it started.
constexpr int kReportAfterMs = 300;
// The client library keeps asking for 5 s; once the report is taken the ready
// must get through well within that.
constexpr int kTakenWithinMs = 2000;
// How long to wait for the child's end after the report: past the client
// library's bound, so a child that never gets through shows as a failure.
constexpr int kChildEndMs = 8000;

using testsupport::ChildProcess;

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Kills and reaps the child on every way out of a round (a no-op once reaped).
class KillOnExit {
  public:
    explicit KillOnExit(ChildProcess &child) : child_(child) {}
    ~KillOnExit() { child_.Kill(SIGKILL); }
    KillOnExit(const KillOnExit &) = delete;
    KillOnExit &operator=(const KillOnExit &) = delete;

  private:
    ChildProcess &child_;
};

class ReadyAcrossReplacement : public AppGraphChannelFixture {
  protected:
    // Whether name's base-service channel has its socket file.
    bool ChannelListening(const std::string &name) const {
        struct stat st {};
        return stat((pipes_ + "warden~" + name).c_str(), &st) == 0;
    }

    std::string pipes_ = dir_ / "pipes/";
};

TEST_F(ReadyAcrossReplacement, NewProcessAskingBeforeItsStartReportIsTaken) {
    std::vector<ParaStruct> configs;
    for (int round = 0; round < kRounds; ++round) {
        configs.push_back(Config("rm" + std::to_string(round), false, 256, "on-failure"));
    }
    InitWith(configs);
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "rm" + std::to_string(round);
        SCOPED_TRACE("round " + std::to_string(round) + " (" + name + ")");

        // The live process P is this one (the pid Report and Ready name by
        // default): running, its channel admitting only P.
        Report(name, RUNNING_NORMAL_START);
        ASSERT_TRUE(testsupport::WaitFor([&] { return ChannelListening(name); }, std::chrono::seconds(5)));
        ASSERT_EQ(Ready(name), 0);
        ASSERT_EQ(StateOf(name), RUNNING);

        // C finds warden's pipes through the fixture's PIPELINK_DIR.
        ChildProcess c({READY_THRICE_BIN}, {{"PIPELINK_SELF_NAME", name}, {"WARDEN_PROC_NAME", name}});
        KillOnExit killC(c);
        const pid_t cPid = c.pid();
        ASSERT_GT(cPid, 0);
        ASSERT_EQ(c.ReadLine(5000), "asking");
        std::this_thread::sleep_for(std::chrono::milliseconds(kReportAfterMs));
        ASSERT_EQ(c.Wait(0), ChildProcess::kStillRunning)
            << "C gave up before its start report was taken:\n" << c.ReadAll(1000);

        const auto reported = std::chrono::steady_clock::now();
        Report(name, RUNNING_NORMAL_START, 0, cPid);
        const int status = c.Wait(kChildEndMs);
        const long long took = MsSince(reported);
        const std::string out = c.ReadAll(1000);
        ASSERT_NE(status, ChildProcess::kStillRunning) << "C still asking after " << took << " ms:\n" << out;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ":\n" << out;
        EXPECT_LT(took, kTakenWithinMs) << out;

        AppRunningInfo info;
        ASSERT_TRUE(graph_.GetAppInfo(name, info));
        EXPECT_TRUE(info.processAlive && info.pid == static_cast<uint32_t>(cPid))
            << "live pid " << (info.processAlive ? std::to_string(info.pid) : "none") << ", C is " << cPid;
        EXPECT_EQ(info.runState, RUNNING);
    }
}

}  // namespace
