#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base_service_support.h"
#include "channel_fixture.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"
#include "warden/channels/BaseServiceComm.h"

using namespace VuIam;

namespace {

std::mutex readyMutex;
std::vector<std::string> readyNames;
std::vector<uint32_t> readyPids;
int readyResult = 0;      // what the callback answers
int readyRefusalsLeft = 0;  // readies answered -ESTALE before that

int OnReady(const std::string &name, uint32_t pid) {
    std::lock_guard<std::mutex> guard(readyMutex);
    readyNames.push_back(name);
    readyPids.push_back(pid);
    if (readyRefusalsLeft > 0) {
        readyRefusalsLeft--;
        return -ESTALE;
    }
    return readyResult;
}

std::vector<std::string> ReadyNames() {
    std::lock_guard<std::mutex> guard(readyMutex);
    return readyNames;
}

std::string Bytes(uint8_t type, const std::string &payload) {
    return BaseServiceRequest(type, payload);
}

bool WaitUntil(const std::function<bool()> &done) {
    return testsupport::WaitFor(done, std::chrono::seconds(5), std::chrono::milliseconds(10));
}

class BaseServiceChannel : public ChannelFixture {};

TEST_F(BaseServiceChannel, RequestTableOneByteRepliesAndDisconnect) {
    ASSERT_EQ(CreateBaseServiceChannel("rmA", 0, getgid(), OnReady), 0);
    EXPECT_EQ(CreateBaseServiceChannel("rmA", 0, getgid(), OnReady), 0);  // listed already: no second pipe
    EXPECT_TRUE(Logged("6 0 ResMgr rmA's BaseServiceChannel has been created.\\n"));

    PythonPeer rm(Env("rmA"));
    ASSERT_EQ(rm.Command("connect warden 0 2000"), "ok");
    struct Case {
        const char *what;
        std::string request;
        const char *answer;  // "" for none
    } cases[] = {
        {"type 0", Bytes(0, "rmA"), ""},
        {"type 1", Bytes(1, "rmA"), ""},
        {"type 2", Bytes(2, "rmA"), ""},
        {"type 6", Bytes(6, "rmA"), ""},
        {"type 255", Bytes(255, "rmA"), ""},
        {"type 3 rejected", Bytes(3, "rmA"), "01"},
        {"ready without name", Bytes(4, ""), "01"},
        {"ready for another", Bytes(4, "rmB"), "01"},
        {"ready for a prefix", Bytes(4, "rm"), "01"},
        {"ready with a zero byte", Bytes(4, std::string("rmA\0", 4)), "01"},
        {"ready with a long name", Bytes(4, "rmA" + std::string(65000, 'x')), "01"},
        {"ready", Bytes(4, "rmA"), "00"},
        {"subscribe for another", Bytes(5, "rmB"), "01"},
        {"subscribe without name", Bytes(5, ""), "01"},
        {"subscribe", Bytes(5, "rmA"), "00"},
    };
    for (const auto &c : cases) {
        std::string answer = rm.Command("call " + c.request + (c.answer[0] ? " 5000" : " 300"));
        if (c.answer[0] == '\0') {
            EXPECT_EQ(answer, "error -110") << c.what;
        } else {
            EXPECT_EQ(ReplyHex(answer), c.answer) << c.what;
        }
    }
    EXPECT_EQ(ReadyNames(), std::vector<std::string>{"rmA"});
    EXPECT_EQ(GetRegAllSystemStateResMgrs(), std::unordered_set<std::string>{"rmA"});
    EXPECT_TRUE(Logged(
        "3 0 ResMgrReady PM send ResMgrName is rmA, ResMgr send Name is rmB, maybe PROC_NAME set err.\\n"));
    // Requests that get no answer are logged when handled: waited for.
    EXPECT_TRUE(WaitUntil([this] { return Logged("6 0 IAM recv a msg with invalid type=255.\\n"); }));
    EXPECT_TRUE(WaitUntil(
        [this] { return Logged("3 0 ResMgrRequestType 1's handler has not been Registered.\\n"); }));
    EXPECT_TRUE(Logged("3 0 ResMgrReadyUnpack input null buf, size=0 bytes.\\n"));

    // A zero-length request is dropped.
    EXPECT_EQ(rm.Command("call - 300"), "error -110");
    // An empty packet (not even a header) neither ends the channel nor reads
    // as the resource manager going away.
    EXPECT_EQ(rm.Command("raw -"), "ok");
    EXPECT_EQ(ReplyHex(rm.Command("call " + Bytes(4, "rmA") + " 5000")), "00");
    for (const auto &line : Log()) EXPECT_EQ(line.find("Disconnect Signal"), std::string::npos) << line;

    // The resource manager goes away: its channel and subscription go with it.
    EXPECT_EQ(rm.Command("close"), "ok");
    EXPECT_TRUE(WaitUntil([] { return GetRegAllSystemStateResMgrs().empty(); }));
    EXPECT_TRUE(WaitUntil([this] {
        for (const auto &line : Log()) {
            if (line.rfind("6 0 IAM recv a Disconnect Signal from ResMgr rmA close fd=", 0) == 0) return true;
        }
        return false;
    }));
    // The name is no longer listed: a new channel for it opens a new pipe.
    ASSERT_EQ(CreateBaseServiceChannel("rmA", 0, getgid(), OnReady), 0);
    int registrations = 0;
    for (const auto &line : Log()) registrations += line.rfind("6 0 Register base service:3 rmA, ", 0) == 0;
    EXPECT_EQ(registrations, 2);
    PythonPeer again(Env("rmA"));
    ASSERT_EQ(again.Command("connect warden 0 2000"), "ok");
    EXPECT_EQ(ReplyHex(again.Command("call " + Bytes(4, "rmA") + " 5000")), "00");
}

// A channel opened for one process admits only that process, and a ready on
// it names that process; the table's verdict is the answer.
TEST_F(BaseServiceChannel, AChannelBelongsToTheProcessItWasOpenedFor) {
    PythonPeer rm(Env("rmP"));
    PythonPeer next(Env("rmP"));
    ASSERT_GT(rm.pid(), 0);
    ASSERT_EQ(CreateBaseServiceChannel("rmP", static_cast<uint32_t>(rm.pid()), getgid(), OnReady), 0);
    EXPECT_NE(next.Command("connect warden 0 2000"), "ok") << "another process of the name got in";
    ASSERT_EQ(rm.Command("connect warden 0 2000"), "ok");
    {
        std::lock_guard<std::mutex> guard(readyMutex);
        readyResult = -ESTALE;
    }
    EXPECT_EQ(ReplyHex(rm.Command("call " + Bytes(4, "rmP") + " 5000")), "01") << "a ready the table refused";
    {
        std::lock_guard<std::mutex> guard(readyMutex);
        readyResult = 0;
    }
    EXPECT_EQ(ReplyHex(rm.Command("call " + Bytes(4, "rmP") + " 5000")), "00");
    std::lock_guard<std::mutex> guard(readyMutex);
    ASSERT_GE(readyPids.size(), 2u);
    EXPECT_EQ(readyPids.back(), static_cast<uint32_t>(rm.pid()));
}

// The table refuses a ready it cannot take yet (the process outlives a stop
// or its replacement is being taken) and takes it a moment later. A resource
// manager asking through the client library as kmsgd does (a real process)
// gets the failure byte, keeps its channel and asks again on it: its first
// call is taken. Closing the channel instead would end it for good, as warden
// takes a close for the resource manager's disconnect.
TEST_F(BaseServiceChannel, ARefusedReadyIsAskedAgainOnTheSameChannel) {
    {
        std::lock_guard<std::mutex> guard(readyMutex);
        readyRefusalsLeft = 2;
    }
    testsupport::ChildProcess rm({READY_THRICE_BIN}, {{"PIPELINK_SELF_NAME", "rmR"}, {"WARDEN_PROC_NAME", "rmR"}});
    const uint32_t pid = static_cast<uint32_t>(rm.pid());
    ASSERT_GT(pid, 0u);
    ASSERT_EQ(rm.ReadLine(5000), "asking");
    ASSERT_EQ(CreateBaseServiceChannel("rmR", pid, getgid(), OnReady), 0);
    std::string first = rm.ReadLine(10000);
    EXPECT_EQ(first.rfind("ready 1 rc=0 ", 0), 0u) << first << "\n" << rm.ReadAll(1000);
    int status = rm.Wait(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    {
        std::lock_guard<std::mutex> guard(readyMutex);
        EXPECT_EQ(std::count(readyPids.begin(), readyPids.end(), pid), 3)
            << "two refused readies and the taken one";
    }
    // The channel closed once, when the process ended after its ready was taken.
    ASSERT_TRUE(WaitLogged("IAM recv a Disconnect Signal from ResMgr rmR"));
    EXPECT_EQ(CountLogged("IAM recv a Disconnect Signal from ResMgr rmR"), 1);
    EXPECT_EQ(CountLogged("IAM get ResMgr Ready rmR"), 3);
}

// The table opens a channel for the process it knows of: a channel listed
// under the name for another process is replaced (its connection and its
// subscription end with it), one for the same process is kept.
TEST_F(BaseServiceChannel, ChannelListedForAnotherProcessIsReplaced) {
    struct Case {
        const char *what;
        bool firstForAny;  // the listed channel admits any process
        bool sameProcess;  // the new channel is for the listed one's process
    } cases[] = {
        {"same process", false, true},
        {"another process", false, false},
        {"any process, then one", true, false},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "rmQ" + std::to_string(index++);
        PythonPeer older(Env(name));
        PythonPeer newer(Env(name));
        ASSERT_GT(older.pid(), 0);
        ASSERT_GT(newer.pid(), 0);
        uint32_t firstPid = c.firstForAny ? 0 : static_cast<uint32_t>(older.pid());
        uint32_t secondPid = static_cast<uint32_t>(c.sameProcess ? older.pid() : newer.pid());
        ASSERT_EQ(CreateBaseServiceChannel(name, firstPid, getgid(), OnReady), 0);
        int firstFd = RegisteredBaseServiceFd(Log(), name);
        ASSERT_GT(firstFd, 0);
        ASSERT_EQ(older.Command("connect warden 0 2000"), "ok");
        EXPECT_EQ(ReplyHex(older.Command("call " + Bytes(5, name) + " 5000")), "00");

        ASSERT_EQ(CreateBaseServiceChannel(name, secondPid, getgid(), OnReady), 0);
        int secondFd = RegisteredBaseServiceFd(Log(), name);
        PythonPeer &owner = c.sameProcess ? older : newer;
        if (c.sameProcess) {
            EXPECT_EQ(secondFd, firstFd) << "a second pipe";
            EXPECT_TRUE(Logged("6 0 ResMgr " + name + "'s BaseServiceChannel has been created.\\n"));
            EXPECT_EQ(GetRegAllSystemStateResMgrs().count(name), 1u);
        } else {
            EXPECT_NE(secondFd, firstFd);
            EXPECT_EQ(GetResMgrNameByFd(firstFd), "");
            EXPECT_EQ(older.Command("recv 5000"), "closed");
            EXPECT_EQ(GetRegAllSystemStateResMgrs().count(name), 0u) << "the replaced channel's subscription";
            EXPECT_NE(older.Command("connect warden 0 2000"), "ok") << "the replaced process got in";
            ASSERT_EQ(newer.Command("connect warden 0 2000"), "ok");
        }
        EXPECT_EQ(GetResMgrNameByFd(secondFd), name);
        EXPECT_EQ(ReplyHex(owner.Command("call " + Bytes(4, name) + " 5000")), "00");
        std::lock_guard<std::mutex> guard(readyMutex);
        ASSERT_FALSE(readyPids.empty());
        EXPECT_EQ(readyPids.back(), static_cast<uint32_t>(owner.pid()));
    }
}

TEST_F(BaseServiceChannel, RemovalOfUnknownAndListedNames) {
    EXPECT_EQ(RemoveBaseServiceChannel("never"), 0);
    EXPECT_TRUE(Logged("6 0 Manage channel remove: close fd=-1.\\n"));
    EXPECT_TRUE(Logged("6 0 ResMgr never has been removed from list.\\n"));

    ASSERT_EQ(CreateBaseServiceChannel("rmC", 0, getgid(), OnReady), 0);
    PythonPeer rm(Env("rmC"));
    ASSERT_EQ(rm.Command("connect warden 0 2000"), "ok");
    EXPECT_EQ(ReplyHex(rm.Command("call " + Bytes(5, "rmC") + " 5000")), "00");
    EXPECT_EQ(GetRegAllSystemStateResMgrs().count("rmC"), 1u);
    EXPECT_EQ(RemoveBaseServiceChannel("rmC"), 0);
    EXPECT_EQ(GetRegAllSystemStateResMgrs().count("rmC"), 0u);
    EXPECT_FALSE(Logged("6 0 ResMgr rmC has been removed from list.\\n"));
}

TEST_F(BaseServiceChannel, RemovalEndsWhileThePeerReadsNoAnswers) {
    ASSERT_EQ(CreateBaseServiceChannel("rmF", 0, getgid(), OnReady), 0);
    PythonPeer rm(Env("rmF"));
    ASSERT_EQ(rm.Command("connect warden 0 2000"), "ok");
    // Calls sent without ever reading the answers: warden's answers fill the
    // peer's queue until its channel's answering thread blocks.
    std::string call =
        "05000000"
        "01000000"
        "01000000"
        "00000000"
        "03";
    for (int i = 0; i < 3000; i++) ASSERT_EQ(rm.Command("raw " + call), "ok");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RemoveBaseServiceChannel("rmF"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    int failedSends = 0;
    for (const auto &line : Log())
        failedSends += line.find("IAM failed to send resp to ResMgr") != std::string::npos;
    EXPECT_EQ(failedSends, 1);  // the blocked answer, failed by the close; the rest are dropped
}

TEST_F(BaseServiceChannel, CreationChecks) {
    EXPECT_EQ(CreateBaseServiceChannel("rmD", 0, getgid(), nullptr), -EINVAL);
    EXPECT_TRUE(Logged("3 0 Check Input handler nullptr.\\n"));
    EXPECT_EQ(CreateBaseServiceChannel("", 0, getgid(), OnReady), -EINVAL);
    EXPECT_EQ(RemoveBaseServiceChannel(std::string(256, 'r')), -EINVAL);
    int failures = 0;
    for (const auto &line : wardentest::LogSummary(root + "/log"))
        failures += line == "3 0 BaseServiceComm CheckInputName fail, ret=-22.\\n";
    EXPECT_EQ(failures, 2);
    setenv("PIPELINK_FAIL_OPEN", "rmE=-5", 1);
    EXPECT_EQ(CreateBaseServiceChannel("rmE", 0, getgid(), OnReady), -5);
    unsetenv("PIPELINK_FAIL_OPEN");
    EXPECT_TRUE(Logged("3 0 Create channel with ResMgr rmE for base service fail ret=-5.\\n"));
    EXPECT_EQ(GetResMgrNameByFd(-5), "");
}

TEST_F(BaseServiceChannel, KmsgdDeclaresItselfReadyOnItsChannel) {
    if (access("/dev/kmsg", R_OK) != 0) {
        GTEST_SKIP() << "kmsgd needs a readable /dev/kmsg";
    }
    ASSERT_EQ(CreateBaseServiceChannel("kmsgd", 0, getgid(), OnReady), 0);
    std::string workspace = root + "/ws";
    mkdir(workspace.c_str(), 0750);
    std::ofstream(root + "/trove.conf")
        << "logWorkspace=" << workspace << "\nlogAgentFileDir=" << root << "/klog\n";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "PIPELINK_DIR=" + pipeDir,
                                    "KMSGD_CONFIG_PATH=" + root + "/trove.conf",
                                    "KMSGD_LOG_ROOT=" + root + "/klog", "STUB_JOURNAL=" + root + "/journal"};
    for (const auto &entry : testsupport::SanitizerOptions()) env.push_back(entry);
    std::string program = PROGRAM_DIR "/kmsgd";
    pid_t pid = testsupport::StartProcess(program, {program, "-n"}, env);
    ASSERT_GT(pid, 0);

    bool ready = WaitUntil([] {
        auto names = ReadyNames();
        return std::find(names.begin(), names.end(), "kmsgd") != names.end();
    });
    // Signals are handled once it runs.
    EXPECT_TRUE(WaitUntil([this] {
        return testsupport::ReadFile(root + "/klog/troved/trovedlog").find("kmsgd process started") != std::string::npos;
    }));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(ready);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // kmsgd gave its service back: warden sees the disconnect.
    EXPECT_TRUE(WaitUntil([this] {
        for (const auto &line : Log()) {
            if (line.rfind("6 0 IAM recv a Disconnect Signal from ResMgr kmsgd close fd=", 0) == 0)
                return true;
        }
        return false;
    }));
}

}  // namespace
