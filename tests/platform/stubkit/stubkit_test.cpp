/*
 * Exercises the helpers that stub libraries share: a journal written from several processes and
 * threads, escaping of its text, results forced from outside, and a control channel over a named
 * pipe. Journal, forced results and channel are steered by environment variables. The fixture
 * points the journal into a fresh directory before each test and clears the shared variables
 * afterwards, while the forced-result variables are cleared by the test that sets them. A variable
 * left behind would change the tests that follow.
 */
#include "stubkit/stubkit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

class StubkitTest : public ::testing::Test {
protected:
    // First member: removed last, after whatever the test left in it.
    testsupport::TempDir temp_;
    void SetUp() override
    {
        dir_ = temp_.path();
        journal_ = dir_ + "/journal";
        setenv("STUB_JOURNAL", journal_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("STUB_JOURNAL");
        unsetenv("STUB_CONTROL");
        unsetenv("STUB_WAIT_MS");
    }
    std::vector<std::string> JournalLines() const
    {
        return testsupport::ReadLines(journal_);
    }
    std::string dir_;
    std::string journal_;
};

TEST_F(StubkitTest, JournalLinesStayWholeAcrossProcessesAndThreads)
{
    constexpr int kPerWriter = 400;
    const std::string payload(300, 'p');  // long lines make tearing visible
    auto writeMany = [&](const char *who) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; t++) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerWriter; i++) stub_journal("lib", "fn", "who=%s t=%d i=%d %s", who, t, i, payload.c_str());
            });
        }
        for (auto &th : threads) th.join();
    };
    // Forked before this test starts any thread, since a child gets only the thread that called
    // fork. Each side then starts its own two writers.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writeMany("child");
        // _exit skips destructors and exit handlers. A normal return would run the rest of the
        // test in the child too and remove the directory the parent is still writing to.
        _exit(0);
    }
    writeMany("parent");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    auto lines = JournalLines();
    // Two processes with two threads each, 400 lines per thread: 1600 lines.
    ASSERT_EQ(lines.size(), 4u * kPerWriter);
    std::map<std::string, int> perWriter;
    for (const auto &line : lines) {
        ASSERT_EQ(line.rfind("lib fn who=", 0), 0u) << line;
        // The payload must close the line: from the space before it to the end there are exactly
        // 301 characters.
        ASSERT_EQ(line.size() - line.find(' ' + payload), payload.size() + 1) << line;
        // The key is the part before " i=", such as "lib fn who=child t=0". With 1600 lines in
        // all, 400 per key also proves that all four writers are present.
        perWriter[line.substr(0, line.find(" i="))]++;
    }
    for (const auto &[writer, count] : perWriter) EXPECT_EQ(count, kPerWriter) << writer;
}

TEST_F(StubkitTest, EscapeKeepsOneToken)
{
    char out[64];
    EXPECT_STREQ(stub_escape(out, sizeof(out), "a b\n\\\x01"), "a\\sb\\n\\\\\\x01");
    char small[4];
    EXPECT_STREQ(stub_escape(small, sizeof(small), "abc\n"), "abc");
    // Four bytes hold three characters and the terminator. After "ab" one place is left, too few
    // for the two characters of the escape, so output stops there and the "c" is not moved up.
    EXPECT_STREQ(stub_escape(small, sizeof(small), "ab\nc"), "ab");  // an escape is never split
}

TEST_F(StubkitTest, ForcedResults)
{
    // A number after the colon limits how many calls are forced: "-11:2" covers two calls and the
    // third runs normally. Hexadecimal is accepted, and a malformed value or count forces nothing.
    struct Case {
        const char *spec;
        std::vector<int> expected;  // -1000: not forced, -2000: throw
    } cases[] = {
        {nullptr, {-1000, -1000}},
        {"-11", {-11, -11, -11}},
        {"-11:2", {-11, -11, -1000, -1000}},
        {"0x10", {16}},
        {"throw", {-2000}},
        {"throw:1", {-2000, -1000}},
        {"junk", {-1000}},
        {"5:x", {-1000}},
    };
    int caseNo = 0;
    for (const auto &c : cases) {
        // A new function name per case keeps the calls counted for one case out of the next.
        std::string func = "Fn" + std::to_string(caseNo++);
        std::string var = "STUB_RC_" + func;
        if (c.spec) setenv(var.c_str(), c.spec, 1);
        for (size_t i = 0; i < c.expected.size(); i++) {
            // A marker value: it must still be there unless a value was forced.
            long value = 12345;
            enum stub_forced f = stub_forced_result(func.c_str(), &value);
            int got = f == STUB_NOT_FORCED ? -1000 : f == STUB_FORCED_THROW ? -2000 : static_cast<int>(value);
            EXPECT_EQ(got, c.expected[i]) << (c.spec ? c.spec : "unset") << " call " << i;
            if (f != STUB_FORCED_VALUE) {
                EXPECT_EQ(value, 12345);
            }
        }
        unsetenv(var.c_str());
    }
}

TEST_F(StubkitTest, ControlChannelDeliversLinesAndTimesOut)
{
    char line[64];
    // STUB_CONTROL is not set yet, so there is no channel to wait on.
    EXPECT_EQ(stub_control_read(line, sizeof(line), 10), -ENOENT);

    std::string fifo = dir_ + "/ctl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("STUB_CONTROL", fifo.c_str(), 1);
    setenv("STUB_WAIT_MS", "150", 1);
    EXPECT_EQ(stub_wait_ms(), 150);

    auto start = std::chrono::steady_clock::now();
    // A negative wait falls back to STUB_WAIT_MS, here 150 ms. The lower bound of 140 leaves room
    // for rounding and the upper one for a slow machine.
    EXPECT_EQ(stub_control_read(line, sizeof(line), -1), -ETIMEDOUT);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::seconds(5));

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::ofstream(fifo) << "shutdown now\nsecond\n";
    });
    EXPECT_EQ(stub_control_read(line, sizeof(line), 5000), 0);
    EXPECT_STREQ(line, "shutdown now");
    writer.join();
    EXPECT_EQ(stub_control_read(line, sizeof(line), 5000), 0);  // kept from the same write
    EXPECT_STREQ(line, "second");
}

}  // namespace
