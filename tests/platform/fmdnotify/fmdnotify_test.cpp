/*
 * Drives the fmdnotify library from outside: settings go in through environment variables, orders
 * through a named pipe, and results come back as return values and journal lines. The fixture
 * creates the pipe and journal path for each test, and Control() writes one order per line. The
 * central test runs the wait call on one thread and the unregistration on another, while a handler
 * held by global atomics keeps an event in progress. The order of the journal lines then proves
 * which step waited for which.
 */
#include "fmdnotify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/temp_dir.h"

// The registration record as its owners lay it out.
struct EventCallbackReg {
    // The registration call receives only the address of this record, so the member order and
    // types must match what the library reads.
    uint32_t eventId;
    FmdEventCallBack callback;
};

namespace {

// Shared between the test and the thread that runs the handler, hence atomic. Nothing resets them
// between tests, so another test that lets the handler run would start with the old values.
std::atomic<int> g_entered{0};
std::atomic<bool> g_release{false};
std::atomic<uint32_t> g_seenPid{0};

int32_t BlockingHandler(void *param) {
    uint32_t pid = 0;
    // The pid sits at byte 12 of the event data; memcpy reads it without assuming alignment.
    std::memcpy(&pid, static_cast<unsigned char *>(param) + 12, sizeof(pid));
    g_seenPid = pid;
    // Counted after the pid is stored, so a test that sees the count also sees the pid.
    g_entered++;
    // Bounded to 5000 naps of at least 1 ms, so a failed test that never sets g_release can't hang
    // the handler for good.
    for (int i = 0; i < 5000 && !g_release; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 7;
}

class FmdnotifyTest : public ::testing::Test {
  protected:
    // First member: removed last, after whatever the test left in it.
    testsupport::TempDir temp_;
    void SetUp() override {
        dir_ = temp_.path();
        journal_ = dir_ + "/journal";
        fifo_ = dir_ + "/control";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        // Opening a FIFO for both reading and writing doesn't block on Linux while no other end is
        // open. It also keeps a writer present, so a reader gets no end of file between two
        // orders.
        fd_ = open(fifo_.c_str(), O_RDWR);
        setenv("STUB_JOURNAL", journal_.c_str(), 1);
        setenv("STUB_CONTROL", fifo_.c_str(), 1);
        // Set anew for each test, which also undoes the 50 ms of the time-out test.
        setenv("STUB_WAIT_MS", "10000", 1);
    }
    void TearDown() override {
        unsetenv("STUB_JOURNAL");
        close(fd_);
    }
    void Control(const std::string &line) {
        std::string text = line + "\n";
        ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::vector<std::string> Journal() {
        std::vector<std::string> lines;
        std::ifstream in(journal_);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    std::string dir_, journal_, fifo_;
    int fd_ = -1;
};

TEST_F(FmdnotifyTest, ErrorCodeJournalsExactlyLenBytes) {
    // Eight characters with a length of 6: the journal must show E39001, without the X and Y that
    // follow.
    const char code[] = {'E', '3', '9', '0', '0', '1', 'X', 'Y'};  // no terminator
    EXPECT_EQ(FmdReportStartOrStopErrCode(1, 1, 5, 0, code, 6), 0);
    EXPECT_EQ(Journal(),
              std::vector<std::string>{
                  "fmdnotify FmdReportStartOrStopErrCode device=1 type=1 pid=5 vf=0 len=6 code=E39001"});
}

TEST_F(FmdnotifyTest, UnregistrationWaitsForTheHandlerInProgress) {
    // The record is copied: changing it afterwards changes nothing.
    EventCallbackReg reg{41, BlockingHandler};
    ASSERT_EQ(RegEventMsgCallBackFunc(&reg), 0);
    reg.eventId = 99;
    reg.callback = nullptr;

    auto waiter = std::async(std::launch::async, [] { return FmdWaitForShutdown(2, 3, 321, 1); });
    // The order may be written before the waiter reads the pipe; it stays buffered there until
    // then.
    Control("event 41");
    for (int i = 0; i < 5000 && g_entered == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(g_entered, 1);
    EXPECT_EQ(g_seenPid, 321u);  // the identity of the wait call

    auto unreg = std::async(std::launch::async, [] { UnRegEventMsgCallBackFunc(41); });
    // Still blocked after 100 ms because the handler is running. g_release must be set before
    // get(), or that would wait until the handler's own limit runs out.
    EXPECT_EQ(unreg.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    g_release = true;
    unreg.get();

    // Sent only after the unregistration returned, so it must be journaled as dropped. The
    // shutdown order then ends the wait, and its 3 becomes the return value.
    Control("event 41");  // withdrawn: dropped
    Control("shutdown 3");
    EXPECT_EQ(waiter.get(), 3);
    auto journal = Journal();
    std::vector<std::string> want{
        "fmdnotify RegEventMsgCallBackFunc event=41 callback=set",
        "fmdnotify FmdWaitForShutdown device=2 type=3 pid=321 vf=1",
        "fmdnotify Deliver event=41 device=2 pid=321 vf=1",
        "fmdnotify EventDone event=41 rc=7",
        "fmdnotify UnRegEventMsgCallBackFunc event=41",
        "fmdnotify EventDropped event=41",
        "fmdnotify FmdWaitForShutdown return=3",
    };
    // Compared as a whole because the order matters: EventDone has to come before the
    // unregistration's line. The 7 in it is the handler's return value.
    EXPECT_EQ(journal, want);
}

TEST_F(FmdnotifyTest, RegistrationCanBeRefusedPerEvent) {
    // The variable name ends in the event id, so registering 36 fails while 32 still succeeds.
    setenv("STUB_RC_RegEventMsgCallBackFunc_36", "-1", 1);
    EventCallbackReg start{32, BlockingHandler};
    EventCallbackReg stop{36, BlockingHandler};
    EXPECT_EQ(RegEventMsgCallBackFunc(&start), 0);
    EXPECT_EQ(RegEventMsgCallBackFunc(&stop), -1);
    unsetenv("STUB_RC_RegEventMsgCallBackFunc_36");
    UnRegEventMsgCallBackFunc(32);
}

TEST_F(FmdnotifyTest, WaitWithoutOrderTimesOut) {
    // No order is written to the pipe, so only the 50 ms limit can end the wait.
    setenv("STUB_WAIT_MS", "50", 1);
    EXPECT_EQ(WaitForShutDown(4), -ETIMEDOUT);
}

}  // namespace
