// The read pass over a descriptor: one SOCK_SEQPACKET message stands for one
// /dev/kmsg record; checks routing by severity, the level gate and the
// handling of read errors.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kmsgd/kmsg_forward.h"
#include "kmsgd/kmsg_record.h"
#include "kmsgd/log_pm.h"
#include "kmsgd_test_util.h"
#include "stubkit/stubkit_cxx.h"

namespace {

using kmsgd_test::ReadLines;
using kmsgd_test::TempDir;
using stubkit::Unescaped;

class KmsgReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Non-blocking like the program's /dev/kmsg descriptor.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds_), 0);
        setenv("STUB_JOURNAL", (dir_ / "journal").c_str(), 1);
        setenv("KMSGD_LOG_ROOT", (dir_ / "root").c_str(), 1);
        ASSERT_EQ(mkdir((dir_ / "root").c_str(), 0750), 0);
        ASSERT_EQ(mkdir((dir_ / "root/troved").c_str(), 0750), 0);
        KmsgReaderInit(&reader_, fds_[0], buf_.data());
    }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
        unsetenv("STUB_JOURNAL");
        unsetenv("TROVE_LOG_LEVEL");
        unsetenv("KMSGD_LOG_ROOT");
    }
    void Send(const std::string &record) {
        ASSERT_EQ(send(fds_[1], record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
    }
    std::vector<std::string> Journal() { return ReadLines(dir_ / "journal"); }
    std::vector<std::string> SelfLog() { return ReadLines(dir_ / "root/troved/trovedlog"); }

    TempDir dir_;
    int fds_[2] = {-1, -1};
    std::vector<char> buf_ = std::vector<char>(KMSG_RECORD_MAX + 1);
    KmsgReader reader_;
};

TEST_F(KmsgReaderTest, RoutesBySeverityBehindTheLevelGate) {
    struct Case {
        int level;                          // TROVE_LOG_LEVEL: 0 debug .. 3 error
        std::vector<std::string> expected;  // journal lines for severities 0..7
    };
    const std::string p = "module=23 level=";
    const Case cases[] = {
        {0,
         {"DlogErrorInner", "DlogErrorInner", "DlogErrorInner", "DlogErrorInner", "DlogWarnInner",
          "DlogEventInner", "DlogInfoInner", "DlogDebugInner"}},
        {2,
         {"DlogErrorInner", "DlogErrorInner", "DlogErrorInner", "DlogErrorInner", "DlogWarnInner",
          "DlogEventInner"}},
        {3, {"DlogErrorInner", "DlogErrorInner", "DlogErrorInner", "DlogErrorInner", "DlogEventInner"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        unlink((dir_ / "journal").c_str());
        setenv("TROVE_LOG_LEVEL", std::to_string(c.level).c_str(), 1);
        for (int sev = 0; sev < 8; sev++) {
            Send(std::to_string(8 + sev) + ",1," + std::to_string(sev) + "000001,-;sev " +
                 std::to_string(sev) + "\n");
            EXPECT_EQ(KmsgReadPass(&reader_), KMSG_PASS_FORWARDED);
        }
        auto journal = Journal();
        ASSERT_EQ(journal.size(), c.expected.size());
        for (size_t i = 0; i < journal.size(); i++) {
            EXPECT_EQ(journal[i].rfind("trove " + c.expected[i] + " module=23 ", 0), 0u) << journal[i];
        }
    }
}

TEST_F(KmsgReaderTest, ForwardsLineWithSourcePosition) {
    setenv("TROVE_LOG_LEVEL", "1", 1);
    Send("6,12,7,-;usb 1-1: new device\n");
    ASSERT_EQ(KmsgReadPass(&reader_), KMSG_PASS_FORWARDED);
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    const std::string head = "trove DlogInfoInner module=23 level=1 text=";
    ASSERT_EQ(journal[0].rfind(head, 0), 0u);
    std::string text = Unescaped(journal[0].substr(head.size()));
    // "[klogd.c:<line>]" then the bracketed time and the message.
    ASSERT_EQ(text.rfind("[klogd.c:", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.find(']') + 1), "[0.000007] usb 1-1: new device\n");
    // The buffer is cleared for the next record.
    EXPECT_EQ(std::string(buf_.data()), "");
}

TEST_F(KmsgReaderTest, KernelTextIsNeverAFormat) {
    Send("3,1,1,-;%s%n%x\n");
    ASSERT_EQ(KmsgReadPass(&reader_), KMSG_PASS_FORWARDED);
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(Unescaped(journal[0]).find("[0.000001] %s%n%x\n"), std::string::npos) << journal[0];
}

TEST_F(KmsgReaderTest, RecordLongerThan1023BytesArrives) {
    std::string tail(5000, 'z');
    Send("3,1,1,-;long-record " + tail + "\n");
    ASSERT_EQ(KmsgReadPass(&reader_), KMSG_PASS_FORWARDED);
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    std::string text = Unescaped(journal[0]);
    std::string expected = "[0.000001] " + ("long-record " + tail).substr(0, 513);
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
}

TEST_F(KmsgReaderTest, OverflowDropsTheRecordAndTheNextOneArrives) {
    setenv("TROVE_LOG_LEVEL", "0", 1);
    Send("65536,1,1,-;dropped\n");
    Send("65535,2,1,-;kept\n");
    EXPECT_EQ(KmsgReadPass(&reader_), KMSG_PASS_DROPPED);
    EXPECT_EQ(KmsgReadPass(&reader_), KMSG_PASS_FORWARDED);
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("DlogDebugInner"), std::string::npos);
    EXPECT_NE(journal[0].find("kept"), std::string::npos);
}

struct FakeRead {
    static int err;
    static unsigned pausedMs;
    static int pauses;
    static ssize_t Fail(int, void *, size_t) {
        errno = err;
        return -1;
    }
    static void Pause(unsigned ms) {
        pausedMs = ms;
        pauses++;
    }
};
int FakeRead::err = 0;
unsigned FakeRead::pausedMs = 0;
int FakeRead::pauses = 0;

TEST_F(KmsgReaderTest, ReadErrors) {
    struct Case {
        const char *name;
        int fd;
        int err;
        int result;
        int pauses;
        const char *selfLog;
    };
    const Case cases[] = {
        {"EINTR retries at once", 5, EINTR, KMSG_PASS_RETRY, 0, nullptr},
        {"EPIPE (overrun) logs and goes on at once", 5, EPIPE, KMSG_PASS_RETRY, 0, "[WARNING] klogd.c:"},
        {"EIO logs and pauses", 5, EIO, KMSG_PASS_FAILED, 1, "failed, result=-1, strerr=Input/output error."},
        {"no descriptor logs and pauses", -1, 0, KMSG_PASS_FAILED, 1,
         "read file(/dev/kmsg) failed, result=-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir_ / "root/troved/trovedlog").c_str());
        FakeRead::err = c.err;
        FakeRead::pauses = 0;
        FakeRead::pausedMs = 0;
        KmsgReader reader = {c.fd, buf_.data(), FakeRead::Fail, FakeRead::Pause, nullptr, 0};
        EXPECT_EQ(KmsgReadPass(&reader), c.result);
        EXPECT_EQ(FakeRead::pauses, c.pauses);
        if (c.pauses > 0) {
            EXPECT_EQ(FakeRead::pausedMs, 1000u);
        }
        auto selfLog = SelfLog();
        if (c.selfLog == nullptr) {
            EXPECT_TRUE(selfLog.empty());
        } else {
            ASSERT_EQ(selfLog.size(), 1u);
            EXPECT_NE(selfLog[0].find(c.selfLog), std::string::npos) << selfLog[0];
        }
    }
    EXPECT_TRUE(Journal().empty());
}

// Records already there are read one after another without a wait; only an
// empty device makes the pass wait, until the next record arrives.
TEST_F(KmsgReaderTest, DrainsThenWaits) {
    for (int i = 0; i < 3; i++) Send("6," + std::to_string(i) + ",1,-;queued " + std::to_string(i) + "\n");
    for (int i = 0; i < 3; i++) EXPECT_EQ(KmsgReadPass(&reader_), KMSG_PASS_FORWARDED);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Send("6,3,1,-;later\n");
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KmsgReadPass(&reader_), KMSG_PASS_RETRY);  // waited for the record
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    later.join();
    EXPECT_EQ(KmsgReadPass(&reader_), KMSG_PASS_FORWARDED);
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_NE(journal[3].find("later"), std::string::npos);
}

// Installs kmsgd's quit handler and blocks the quit signals as the loop
// does; everything is restored when the scope ends.
class QuitSignalScope {
  public:
    QuitSignalScope() {
        for (size_t i = 0; i < kCount; i++) EXPECT_EQ(sigaction(kSignals[i], nullptr, &saved_[i]), 0);
        ResetQuitSignal();
        InstallQuitSignals();
        EXPECT_EQ(BlockQuitSignals(&waitMask), 0);
    }
    ~QuitSignalScope() {
        EXPECT_EQ(sigprocmask(SIG_SETMASK, &waitMask, nullptr), 0);
        for (size_t i = 0; i < kCount; i++) EXPECT_EQ(sigaction(kSignals[i], &saved_[i], nullptr), 0);
        ResetQuitSignal();
    }
    sigset_t waitMask;

  private:
    static constexpr int kSignals[] = {SIGHUP,    SIGINT,  SIGTERM, SIGQUIT, SIGABRT, SIGALRM,
                                       SIGVTALRM, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGPIPE};
    static constexpr size_t kCount = sizeof(kSignals) / sizeof(kSignals[0]);
    struct sigaction saved_[kCount];
};

// A quit signal that comes after the loop checked the quit flag but before it
// waits for the next record must end that wait, not be lost until a record
// arrives. The signal is made pending while the quit signals are blocked,
// which is that moment; a guard sends a record after a few seconds so that a
// wait that missed the signal ends and fails the test instead of hanging.
TEST_F(KmsgReaderTest, QuitSignalBeforeTheWaitEndsIt) {
    QuitSignalScope quit;
    const sigset_t &waitMask = quit.waitMask;

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done.wait_for(lock, std::chrono::seconds(3), [&] { return finished; })) {
            const std::string late = "6,1,1,-;late\n";
            (void)send(fds_[1], late.data(), late.size(), 0);
        }
    });

    reader_.waitMask = &waitMask;
    ASSERT_EQ(raise(SIGUSR1), 0);
    EXPECT_EQ(GetQuitSignal(), 0);
    EXPECT_EQ(KmsgReadPass(&reader_), KMSG_PASS_RETRY);
    EXPECT_EQ(GetQuitSignal(), SIGUSR1);

    // The pause after a read error ends at once too.
    ResetQuitSignal();
    KmsgReader noDevice = {-1, buf_.data(), read, nullptr, &waitMask, 0};
    ASSERT_EQ(raise(SIGUSR2), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KmsgReadPass(&noDevice), KMSG_PASS_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(GetQuitSignal(), SIGUSR2);

    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    done.notify_one();
    guard.join();
    EXPECT_TRUE(Journal().empty());
}

TEST_F(KmsgReaderTest, FloodStillTakesTheQuitSignal) {
    QuitSignalScope quit;
    reader_.waitMask = &quit.waitMask;
    // A flood that never empties the device still takes the quit signal,
    // after at most KMSG_DRAIN_BATCH records.
    for (unsigned i = 0; i < KMSG_DRAIN_BATCH + 8; i++) Send("6," + std::to_string(i) + ",1,-;flood\n");
    ASSERT_EQ(raise(SIGUSR1), 0);
    unsigned passes = 0;
    while (GetQuitSignal() == 0 && passes < KMSG_DRAIN_BATCH + 8) {
        EXPECT_NE(KmsgReadPass(&reader_), KMSG_PASS_FAILED);
        passes++;
    }
    EXPECT_EQ(GetQuitSignal(), SIGUSR1);
    EXPECT_EQ(passes, KMSG_DRAIN_BATCH + 1);

    EXPECT_EQ(Journal().size(), KMSG_DRAIN_BATCH);
}

}  // namespace
