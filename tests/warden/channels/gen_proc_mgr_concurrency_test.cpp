/*
 * Four threads add, look up and remove records in one shared registry, and afterwards neither name
 * may have a record left.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "warden/channels/GenProcMgr.h"

using namespace VuIam;

namespace {

TEST(RegistryConcurrency, ConcurrentAddRemoveAndLookups) {
    GenProcMgr registry;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&registry, t] {
            std::string name = "app" + std::to_string(t % 2);
            for (uint32_t i = 0; i < 300; i++) {
                // Threads 0 and 2 share app0 and threads 1 and 3 share app1, but their pids stay
                // apart: thread 2 uses 2000 to 2299.
                uint32_t pid = static_cast<uint32_t>(t) * 1000 + i;
                registry.AddProc(name, std::make_shared<GenProcInfo>(pid, 100, name, "ctx", 0));
                registry.GetProcFd(name);
                registry.GetProcPid(name);
                registry.RemoveProc(name, pid);
                if (i % 50 == 0) registry.RemoveProcsByName(name);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(registry.CheckProcUnique("app0"), -ENOENT);
    EXPECT_EQ(registry.CheckProcUnique("app1"), -ENOENT);
}

}  // namespace
