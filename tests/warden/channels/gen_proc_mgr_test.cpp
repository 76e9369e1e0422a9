/*
 * Checks what the process registry answers and logs when starts and closes arrive in order, out of
 * order or twice. Records are kept by application name and pid, and a close that finds no record
 * is remembered so that a late start of the same pid is refused. The fixture gives each test a
 * fresh registry and a log file of its own; the last test does without it and calls a registry
 * already destroyed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "../core/warden_test_support.h"
#include "warden/base/app_info.h"
#include "warden/channels/GenProcMgr.h"
#include "testsupport/temp_dir.h"

using namespace VuIam;

namespace {

std::shared_ptr<GenProcInfo> Record(const std::string &name, uint32_t pid) {
    return std::make_shared<GenProcInfo>(pid, 100, name, "ctx", 0);
}

class Registry : public ::testing::Test {
  protected:
    // First member: removed last, after whatever the test left in it.
    testsupport::TempDir temp_;
    void SetUp() override {
        folder = temp_.path();
        logFile = folder + "/log";
        setenv("WARDEN_LOG_FILE", logFile.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("WARDEN_LOG_FILE");
    }
    std::vector<std::string> Log() { return wardentest::LogTexts(logFile); }
    std::string folder;
    std::string logFile;
    GenProcMgr registry;
};

TEST_F(Registry, CloseBeforeOpenIsRememberedOnce) {
    EXPECT_EQ(registry.RemoveProc("A", 7), nullptr);
    // The second close of pid 7 adds no second memory: one start is refused below and the next is
    // accepted.
    EXPECT_EQ(registry.RemoveProc("A", 7), nullptr);
    EXPECT_FALSE(registry.AddProc("A", Record("A", 7)));
    EXPECT_EQ(registry.CheckProcUnique("A"), -ENOENT);
    // The remembered close was consumed: a second report of the same start registers it.
    EXPECT_TRUE(registry.AddProc("A", Record("A", 7)));
    // Two lines come from the closes, two from the refused start and the last from
    // CheckProcUnique; the accepted start logs nothing. The lines end in a backslash and an n as
    // text, not in a line break.
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "4 4 Close VFS channel: A(7) isn't running.\\n",
                         "4 4 Close VFS channel: A(7) isn't running.\\n",
                         "4 4 Close VFS channel: pid equal, app name=A, pid=7.",
                         "4 4 Create VFS channel: A(7) is already exit.\\n",
                         "3 0 Open failed: resmgr A not find, num=0.\\n",
                     }));
}

// Only records of this domain count as local: the peer's do not, whatever
// other process of the peer shares the name.
TEST_F(Registry, HoldsLocalProcCountsEverySourceButThePeer) {
    const struct {
        int32_t source;
        bool local;
    } cases[] = {{PROCESS_MANAGER, true}, {EXECUTION_MANAGER, true}, {GEN_PROC_SOURCE_SELF, true},
                 {REMOTE_WARDEN, false}};
    for (const auto &c : cases) {
        const std::string name = "p" + std::to_string(c.source);
        EXPECT_TRUE(registry.AddProc(name, std::make_shared<GenProcInfo>(9, 100, name, "ctx", c.source)));
        // A peer record under the same name must not tip the answer. In the REMOTE_WARDEN case
        // both records are the peer's, so the name is not local.
        EXPECT_TRUE(registry.AddProc(name, std::make_shared<GenProcInfo>(10, 100, name, "ctx", REMOTE_WARDEN)));
        EXPECT_EQ(registry.HoldsLocalProc(name), c.local) << c.source;
    }
    EXPECT_FALSE(registry.HoldsLocalProc("nobody"));
}

TEST_F(Registry, HoldsOtherProcCountsEveryPidButTheOneNamed) {
    EXPECT_FALSE(registry.HoldsOtherProc("A", 7));
    EXPECT_TRUE(registry.AddProc("A", Record("A", 7)));
    EXPECT_FALSE(registry.HoldsOtherProc("A", 7));
    EXPECT_TRUE(registry.HoldsOtherProc("A", 8));
    EXPECT_TRUE(registry.AddProc("A", std::make_shared<GenProcInfo>(8, 100, "A", "ctx", REMOTE_WARDEN)));
    // Pid 8 belongs to the peer and still counts here, unlike in HoldsLocalProc.
    EXPECT_TRUE(registry.HoldsOtherProc("A", 7));
    EXPECT_EQ(registry.RemoveProc("A", 8)->pid, 8u);
    EXPECT_FALSE(registry.HoldsOtherProc("A", 7));
    EXPECT_FALSE(registry.HoldsOtherProc("B", 7));
}

TEST_F(Registry, StartOfAnotherPidDropsOldCloseRecords) {
    EXPECT_EQ(registry.RemoveProc("A", 7), nullptr);
    // This start also forgets the close of 7, which would otherwise refuse the start of 7 below.
    EXPECT_TRUE(registry.AddProc("A", Record("A", 8)));
    EXPECT_EQ(registry.GetProcPid("A"), 8);
    EXPECT_TRUE(registry.AddProc("A", Record("A", 7)));  // the record of 7 is gone
}

TEST_F(Registry, DuplicatesAndLookupsByCount) {
    auto first = Record("B", 10);
    bool alreadyRunning = true;
    EXPECT_TRUE(registry.AddProc("B", first, &alreadyRunning));
    EXPECT_FALSE(alreadyRunning);
    // A repeated start returns true but the first record stays: RemoveProc hands back first below,
    // and then nothing is left under B.
    EXPECT_TRUE(registry.AddProc("B", Record("B", 10), &alreadyRunning));
    EXPECT_TRUE(alreadyRunning);
    EXPECT_EQ(Log().back(), "4 4 Create VFS channel: B(10) is already running.\\n");

    struct Case {
        int running;
        int fd;
        int pid;
        int unique;
    } cases[] = {{0, -ENOENT, -ENOENT, -ENOENT}, {1, -92, 20, 0}, {2, -EMFILE, -EMFILE, -EMFILE}};
    // RemoveProcsByName empties C after each round, so counts do not add up over rounds. One
    // record, pid 20, gives its own values; with 20 and 21 the name is ambiguous and the lookups
    // return -EMFILE.
    for (const auto &c : cases) {
        for (int i = 0; i < c.running; i++) registry.AddProc("C", Record("C", 20 + i));
        EXPECT_EQ(registry.GetProcFd("C"), c.fd) << c.running;
        EXPECT_EQ(registry.GetProcPid("C"), c.pid) << c.running;
        EXPECT_EQ(registry.CheckProcUnique("C"), c.unique) << c.running;
        EXPECT_EQ(registry.RemoveProcsByName("C").size(), static_cast<size_t>(c.running));
    }
    // The registry shares the record rather than copying it, so an fd stored later through first
    // is what GetProcFd returns.
    first->fd.store(33);
    EXPECT_EQ(registry.GetProcFd("B"), 33);
    EXPECT_EQ(registry.RemoveProc("B", 10), first);
    EXPECT_EQ(registry.RemoveProcsByName("B").size(), 0u);
    EXPECT_EQ(Log().back(), "6 0 Close VFS channel: find proc, name=B, num=0.\\n");
}

TEST_F(Registry, RemoveProcsByNameKeepsClosedRecords) {
    EXPECT_EQ(registry.RemoveProc("D", 5), nullptr);
    registry.AddProc("E", Record("E", 1));
    // D has only a remembered close, so nothing is removed, and adding E did not drop that memory
    // either: the start of pid 5 is still refused.
    EXPECT_EQ(registry.RemoveProcsByName("D").size(), 0u);
    EXPECT_FALSE(registry.AddProc("D", Record("D", 5)));
}

TEST(RegistryLifetime, RefusesEverythingAfterDestruction) {
    alignas(GenProcMgr) unsigned char storage[sizeof(GenProcMgr)];
    auto *registry = new (storage) GenProcMgr;
    auto record = Record("A", 1);
    EXPECT_TRUE(registry->AddProc("A", record));
    registry->~GenProcMgr();
    EXPECT_EQ(record.use_count(), 1);  // the registry's reference was released
    EXPECT_FALSE(registry->AddProc("A", Record("A", 2)));
    EXPECT_EQ(registry->RemoveProc("A", 1), nullptr);
    EXPECT_TRUE(registry->RemoveProcsByName("A").empty());
    // An unknown name gives -ENOENT in a live registry; -1 marks the refusal.
    EXPECT_EQ(registry->GetProcFd("A"), -1);
    EXPECT_EQ(registry->GetProcPid("A"), -1);
    EXPECT_EQ(registry->CheckProcUnique("A"), -1);
}

}  // namespace
