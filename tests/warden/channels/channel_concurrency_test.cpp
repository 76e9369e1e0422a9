// Channels created and removed from several threads at once (run under
// ThreadSanitizer by test.sh as well).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "../core/warden_test_support.h"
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
                EXPECT_EQ(CreateBaseServiceChannel(rm, 0, [](const std::string &) {}), 0);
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
