// The application table in this process, against a Python process manager
// (pipelink_peer.py, with its own piece decoder) on the real "PROCMGR" pipe;
// the hooks towards the resource center and the peer synchroniser record
// their calls.
#ifndef TESTS_WARDEN_CORE_APP_GRAPH_FIXTURE_H
#define TESTS_WARDEN_CORE_APP_GRAPH_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "pulsecheck.h"
#include "python_peer.h"
#include "warden/core/AppGraph.h"
#include "warden/core/PMHandler.h"
#include "testsupport/wait.h"
#include "warden_test_support.h"

namespace wardentest {

// What the hooks were asked, one line per call.
class HookRecord {
  public:
    void Add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline VuIam::ParaStruct Config(const std::string &name, bool autoBoot, uint64_t priority = 256,
                                const std::string &restart = "no", bool isSo = false,
                                std::vector<std::string> args = {}, uint32_t nodeType = 0) {
    VuIam::ParaStruct c;
    c.name = name;
    c.bin_path = "/usr/bin/" + name;
    c.is_auto_boot = autoBoot;
    c.startup_priority = priority;
    c.restart = restart;
    c.is_so = isSo;
    c.arguments = std::move(args);
    c.node_type = nodeType;
    c.gid = getgid();
    return c;
}

class AppGraphFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("PIPELINK_DIR", (dir_ / "pipes/").c_str(), 1);
        setenv("WARDEN_FS_ROOT", dir_.path().c_str(), 1);
        setenv("PULSECHECK_DIR", (dir_ / "heartbeats/").c_str(), 1);
        setenv("STUB_JOURNAL", journal_.c_str(), 1);
        VuIam::AppGraphHooks hooks;
        hooks.unregisterResourceStatus = [this](const std::string &name, bool all) {
            hooks_.Add("unregisterResourceStatus " + name + (all ? " all" : " one"));
            return unregisterResult_;
        };
        hooks.reportLocalProcChange = [this](const VuIam::IAMAppInfo &app, const std::string &context) {
            hooks_.Add("reportLocalProcChange " + app.name + " state=" + std::to_string(app.state) + " " + context);
        };
        graph_.SetHooks(hooks);
    }
    void TearDown() override {
        // The heartbeat library's thread outlives the test: with nothing left
        // to watch it stays quiet while the next test sets its environment.
        (void)DisableAllCheckHeartBeat();
        VuIam::PMHandler &link = VuIam::PMHandler::GetInstance();
        link.RegAppStateChangeCallBack(nullptr);
        EzcomClose(link.ProcMgrFd());
        EzcomClose(link.EmFd());
        unsetenv("STUB_JOURNAL");
    }

    // Init with the process manager connecting as soon as "PROCMGR" exists.
    void InitWith(const std::vector<VuIam::ParaStruct> &configs) {
        pm_.Post("connect PROCMGR 1 10000");
        ASSERT_EQ(graph_.Init(configs), 0);
        ASSERT_EQ(pm_.ReadLine(), "ok");
    }

    // The next piece the process manager got ("TYPE:TEXT"), "" after timeoutMs.
    std::string NextPiece(int timeoutMs = 5000) {
        return PeerPieceOf(pm_.Command("recv " + std::to_string(timeoutMs), timeoutMs + 5000));
    }

    // A state list as the process manager sends it.
    void Report(const std::string &name, uint32_t state, uint32_t reason = 0, pid_t pid = getpid()) {
        std::string text = "1#" + name + "#" + std::to_string(pid) + "#" + std::to_string(getgid()) + "#" +
                           std::to_string(state) + "#" + std::to_string(reason) + "#";
        ASSERT_EQ(pm_.Command("piece 4 " + text).rfind("ok", 0), 0u);
    }

    // The ready message on the base-service channel of name's process pid;
    // what the resource manager is answered (0, or a failure).
    int Ready(const std::string &name, pid_t pid = getpid()) {
        return VuIam::CallBackForResourceMgr(name, static_cast<uint32_t>(pid));
    }

    VuIam::AppRunState StateOf(const std::string &name) {
        VuIam::AppRunningInfo info;
        EXPECT_TRUE(graph_.GetAppInfo(name, info)) << name;
        return info.runState;
    }

    // Waits (bounded) until name's run state is state.
    bool WaitState(const std::string &name, VuIam::AppRunState state, int timeoutMs = 5000) {
        return testsupport::WaitFor([&] { return StateOf(name) == state; }, std::chrono::milliseconds(timeoutMs),
                                    std::chrono::milliseconds(2));
    }

    std::vector<std::string> Journal() const { return ReadLines(journal_); }
    bool JournalHas(const std::string &prefix) const {
        for (const auto &line : Journal()) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    TempDir dir_;
    LogCapture log_{dir_};
    std::string journal_ = dir_ / "journal";
    PythonPeer pm_{PeerEnv{{"PIPELINK_DIR", dir_ / "pipes/"}}};
    VuIam::AppGraph &graph_ = VuIam::AppGraph::GetInstance();
    HookRecord hooks_;
    int unregisterResult_ = 0;
};

// The fixture for tests whose resource managers reach their base-service
// channels as warden's: those pair pipes are named after the serving end.
class AppGraphChannelFixture : public AppGraphFixture {
  protected:
    void SetUp() override {
        AppGraphFixture::SetUp();
        setenv("PIPELINK_SELF_NAME", "warden", 1);
    }
    void TearDown() override {
        AppGraphFixture::TearDown();
        unsetenv("PIPELINK_SELF_NAME");
    }
};

inline std::string Graph(int level, const std::string &text) {
    return Logged(level, 0, "AppGraph", text);
}

}  // namespace wardentest

#endif
