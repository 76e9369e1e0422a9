// Channels created and removed from several threads at once (run under
// ThreadSanitizer by test.sh as well).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../core/warden_test_support.h"
#include "testsupport/wait.h"
#include "warden/channels/BaseServiceComm.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/channels/VfsComm.h"

using namespace VuIam;

namespace {

TEST(ChannelConcurrency, CreateAndRemoveFromSeveralThreads) {
    wardentest::TempDir dir;
    std::string pipes = dir / "pipes/";
    setenv("PIPELINK_DIR", pipes.c_str(), 1);
    setenv("PIPELINK_SELF_NAME", "warden", 1);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            std::string app = "app" + std::to_string(t);
            std::string rm = "rm" + std::to_string(t);
            for (uint32_t i = 0; i < 10; i++) {
                uint32_t pid = 10000 + t * 100 + i;
                EXPECT_EQ(CreateVfsChannel(IAMAppInfo{app, pid, 0, 0, 0}, PROCESS_MANAGER, "c", "u"), 0);
                EXPECT_EQ(CreateBaseServiceChannel(rm, 0, 0, [](const std::string &, uint32_t) { return 0; }), 0);
                genProcMgr.GetProcFd(app);
                EXPECT_EQ(RemoveVfsChannel(app, pid), 0);
                EXPECT_EQ(RemoveBaseServiceChannel(rm), 0);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    for (uint32_t t = 0; t < 4; t++) {
        EXPECT_EQ(genProcMgr.CheckProcUnique("app" + std::to_string(t)), -ENOENT);
    }
}

}  // namespace

namespace {

// A resource manager at its quickest: it connects the moment its channel's
// pipe file appears and sends its hello, its ready (when asked) and its
// hang-up without waiting for any answer, so all of them can arrive while
// warden is still opening the channel.
void ReadyAndHangUp(const std::string &path, const std::string &name, bool ready) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int s = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
            break;
        }
        close(s);
        s = -1;
        std::this_thread::yield();
    }
    ASSERT_GE(s, 0) << name;
    // The pipe's packets: a 16-byte header (kind, id, size, 0), then the payload.
    auto packet = [](uint32_t kind, uint32_t id, const std::string &payload) {
        std::string bytes(16, '\0');
        uint32_t header[4] = {kind, id, static_cast<uint32_t>(payload.size()), 0};
        memcpy(&bytes[0], header, sizeof(header));
        return bytes + payload;
    };
    std::vector<std::string> packets = {packet(1, 0, "")};
    if (ready) packets.push_back(packet(5, 1, std::string(1, '\4') + name));
    for (const std::string &p : packets) {
        EXPECT_EQ(send(s, p.data(), p.size(), MSG_NOSIGNAL), static_cast<ssize_t>(p.size())) << name;
    }
    close(s);
}

// The descriptor of the newest disconnect logged for name; -1 until there
// are `count` of them.
int DisconnectedFd(const std::string &log, const std::string &name, int count) {
    const std::string mark = "Disconnect Signal from ResMgr " + name + " close fd=";
    int seen = 0;
    int fd = -1;
    for (const auto &line : wardentest::LogTexts(log)) {
        size_t at = line.find(mark);
        if (at != std::string::npos) {
            seen++;
            fd = atoi(line.c_str() + at + mark.size());
        }
    }
    return seen >= count ? fd : -1;
}

TEST(ChannelConcurrency, ManagersThatHangUpRightAfterReadyLeaveNothingListed) {
    wardentest::TempDir dir;
    std::string pipes = dir / "pipes/";
    std::string log = dir / "log";
    setenv("PIPELINK_DIR", pipes.c_str(), 1);
    setenv("PIPELINK_SELF_NAME", "warden", 1);
    setenv("WARDEN_LOG_FILE", log.c_str(), 1);
    constexpr int kManagers = 16;
    constexpr int kRounds = 15;
    // The first channel of the process fixes the ready callback: readies are
    // counted in the log instead.
    auto onReady = [](const std::string &, uint32_t) { return 0; };
    for (int round = 1; round <= kRounds; round++) {
        std::vector<std::thread> threads;
        for (int m = 0; m < kManagers; m++) {
            std::string name = "hangup" + std::to_string(m);
            // Half of them hang up without a word, which comes quicker still.
            threads.emplace_back([&, name, m] { ReadyAndHangUp(pipes + "warden~" + name, name, m % 2 == 0); });
            threads.emplace_back([&, name] { EXPECT_EQ(CreateBaseServiceChannel(name, 0, 0, onReady), 0); });
        }
        for (auto &t : threads) t.join();
        // Each hang-up is handled under its manager's name, and its closed
        // descriptor is no longer listed, so the next round opens afresh.
        for (int m = 0; m < kManagers; m++) {
            std::string name = "hangup" + std::to_string(m);
            int fd = -1;
            ASSERT_TRUE(testsupport::WaitFor([&] { return (fd = DisconnectedFd(log, name, round)) > 0; },
                                             std::chrono::seconds(10), std::chrono::milliseconds(5)))
                << name << " in round " << round;
            ASSERT_TRUE(testsupport::WaitFor([&] { return GetResMgrNameByFd(fd).empty(); },
                                             std::chrono::seconds(10), std::chrono::milliseconds(5)))
                << name << " keeps closed fd " << fd << " in round " << round;
        }
    }
    int readies = 0;
    for (const auto &line : wardentest::LogTexts(log)) {
        readies += line.find("IAM get ResMgr Ready hangup") != std::string::npos;
        EXPECT_EQ(line.find("has been created"), std::string::npos) << line;
    }
    EXPECT_EQ(readies, kManagers / 2 * kRounds);
    unsetenv("WARDEN_LOG_FILE");
}

}  // namespace
