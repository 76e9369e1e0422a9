// The operation log: line format, rotation under the lock file, symlinks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "imgcheck_sandbox.h"
#include "op_log.h"

namespace {

// 0x500000 - 1025 is 5241855, so this size is 145 bytes over the limit and the next write asks for
// a rotation that is due.
constexpr size_t kRotateSize = 5242000;  // above 0x500000 - 1025

class OpLogTest : public ::testing::Test {
  protected:
    // Lets the log macros called in this process write to the same sandbox log that the tool uses.
    void SetUp() override { sandbox_.UseInProcess(); }
    // Keeps only the permission bits and gives 0 for a missing file, so a missing file cannot pass
    // for one with mode 0600.
    static mode_t Mode(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    // -1 means that the file does not exist, which the tests use as their check for absence.
    // Because stat follows links, a dangling link also gives -1.
    static off_t Size(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }
    ImgcheckSandbox sandbox_;
};

TEST_F(OpLogTest, LineHasTheFixedHeadAndTimeStamp) {
    // The argument contains conversion specifiers, which must reach the log as plain text: the
    // message may be formatted only once.
    OPLOG_MINOR("value %d of \"%s\"\n\n", 3, "%s%n");
    std::regex line(
        "^CRL MINOR root \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 127\\.0\\.0\\.1 CHECK_TOOL: value 3 of "
        "\"%s%n\"\n\n$");
    EXPECT_TRUE(std::regex_match(sandbox_.ReadLog(), line)) << sandbox_.ReadLog();
    EXPECT_EQ(Mode(sandbox_.LogPath()), 0600u);
    char stamp[128];
    GetTimeStamp(sizeof(stamp), stamp);
    EXPECT_TRUE(std::regex_match(stamp, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
}

TEST_F(OpLogTest, OverlongLineIsNotWritten) {
    std::string message(2000, 'm');
    // Capturing has to start before the log call, because the error text goes to stdout instead of
    // the log.
    testing::internal::CaptureStdout();
    OPLOG_MAJOR("%s\n\n", message.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "copy format to msg failed");
    // The line is dropped whole rather than cut short, and the log file is not even created.
    EXPECT_EQ(Size(sandbox_.LogPath()), -1);
    PrintLog(nullptr);
    EXPECT_EQ(Size(sandbox_.LogPath()), -1);
}

TEST_F(OpLogTest, SymlinkedLogDisablesLogging) {
    std::string target = sandbox_.Path("elsewhere");
    WriteFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), sandbox_.LogPath().c_str()), 0);
    OPLOG_MAJOR("must not appear\n\n");
    EXPECT_EQ(ReadFile(target), "keep");
    // A dangling link as well: nothing is created through it.
    ASSERT_EQ(unlink(sandbox_.LogPath().c_str()), 0);
    ASSERT_EQ(symlink(sandbox_.Path("nothing-here").c_str(), sandbox_.LogPath().c_str()), 0);
    OPLOG_MAJOR("must not appear\n\n");
    EXPECT_EQ(Size(sandbox_.Path("nothing-here")), -1);
}

TEST_F(OpLogTest, RotationAtTheThreshold) {
    // The limit is exact: a log of 5241856 bytes rotates, one of 5241855 does not.
    struct Case {
        size_t logSize;
        bool rotates;
    } cases[] = {
        {kRotateSize, true},      {0x500000 - 200, true}, {5241856, true},
        {5241855, false},  // asks for a rotation, but is not above the limit: appended
        {0x500000 - 2000, false}, {100, false},
    };
    for (const auto &c : cases) {
        // Removes the log left by the previous row, so each row starts from its own size and mode.
        unlink(sandbox_.LogPath().c_str());
        WriteFile(sandbox_.LogPath(), std::string(c.logSize, 'L'));
        chmod(sandbox_.LogPath().c_str(), 0600);
        WriteFile(sandbox_.LogPath() + ".old", "previous generation");
        chmod((sandbox_.LogPath() + ".old").c_str(), 0440);
        OPLOG_MAJOR("after %zu\n\n", c.logSize);
        std::string log = sandbox_.ReadLog();
        if (c.rotates) {
            // The full log has taken the place of the previous generation; only one old generation
            // is kept.
            EXPECT_EQ(Size(sandbox_.LogPath() + ".old"), (off_t)c.logSize);
            EXPECT_EQ(Mode(sandbox_.LogPath() + ".old"), 0440u);
            // With position 0, rfind tests only for a prefix: the new log must start with the
            // fresh line and carry over none of the filler.
            EXPECT_EQ(log.rfind("CRL MAJOR root ", 0), 0u) << c.logSize;
            EXPECT_EQ(Mode(sandbox_.LogPath()), 0600u);
        } else {
            EXPECT_EQ(ReadFile(sandbox_.LogPath() + ".old"), "previous generation");
            EXPECT_EQ(log.substr(0, c.logSize), std::string(c.logSize, 'L'));
        }
        EXPECT_NE(log.find("after " + std::to_string(c.logSize) + "\n\n"), std::string::npos);
        EXPECT_EQ(Size(sandbox_.LockPath()), -1);  // present only during a rotation
    }
}

TEST_F(OpLogTest, UnrotatableLogIsAppendedPastTheThreshold) {
    WriteFile(sandbox_.LogPath(), std::string(kRotateSize, 'L'));
    // Opening a directory for writing fails even for root, so this blocks the lock file whatever
    // the user's rights.
    ASSERT_EQ(mkdir(sandbox_.LockPath().c_str(), 0700), 0);  // the lock file cannot be opened
    auto start = std::chrono::steady_clock::now();
    OPLOG_MAJOR("still written\n\n");
    // A lock file that cannot be opened must not lead to a long wait, unlike a lock that is held.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(Size(sandbox_.LogPath() + ".old"), -1);
    EXPECT_NE(sandbox_.ReadLog().find("still written"), std::string::npos);
}

TEST_F(OpLogTest, HeldLockDelaysTheWriterUntilReleased) {
    WriteFile(sandbox_.LogPath(), std::string(kRotateSize, 'L'));
    // O_CLOEXEC matters: a descriptor inherited by the started tool would keep the lock alive
    // after the close below, and the tool would wait for itself.
    int lockFd = open(sandbox_.LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(flock(lockFd, LOCK_EX | LOCK_NB), 0);
    // Type 5 is refused, so the run needs no real files yet still has lines to log.
    pid_t pid = sandbox_.Start({"4", "5", "a", "b"}, RunOptions(), -1);
    ASSERT_GT(pid, 0);
    // The tool cannot write while another process rotates.
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        // A return of 0 means that the child is still running; its pid would mean that it had got
        // past the lock.
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "finished while the lock was held";
        usleep(10000);
    }
    EXPECT_EQ(Size(sandbox_.LogPath()), (off_t)kRotateSize);
    // Closing the only descriptor releases the lock, after which the tool can rotate, write and
    // exit with 2.
    close(lockFd);
    EXPECT_EQ(WaitBounded(pid, 20000), 2);
    EXPECT_EQ(Size(sandbox_.LogPath() + ".old"), (off_t)kRotateSize);
    EXPECT_NE(sandbox_.ReadLog().find("image type not support. (type=5)"), std::string::npos);
}

TEST_F(OpLogTest, ConcurrentRunsKeepWholeLinesAcrossARotation) {
    // The filler ends 1974 bytes below the limit, so the combined output of the six runs is meant
    // to cross it. The newline keeps the first logged line separate from the filler.
    WriteFile(sandbox_.LogPath(), std::string(0x500000 - 3000, 'L') + "\n");
    std::vector<pid_t> pids;
    for (int i = 0; i < 6; i++) {
        pids.push_back(sandbox_.Start({"4", std::to_string(10 + i), "a", "b"}, RunOptions(), -1));
    }
    for (pid_t pid : pids) {
        EXPECT_EQ(WaitBounded(pid, 30000), 2);
    }
    // The old generation comes first, which keeps the lines in the order they were written.
    std::string all = ReadFile(sandbox_.LogPath() + ".old") + ReadFile(sandbox_.LogPath());
    std::istringstream lines(all);
    std::string line;
    int heads = 0;
    std::regex head("^CRL (MAJOR|SUGGESTION) root [-0-9: ]+ 127\\.0\\.0\\.1 CHECK_TOOL: .*");
    while (std::getline(lines, line)) {
        // Skips the filler and the blank lines left by the double newline that ends each message.
        if (line.empty() || line[0] == 'L') {
            continue;
        }
        // Lines mixed together by two writers would not match the head, and lost lines would show
        // in the count below.
        EXPECT_TRUE(std::regex_match(line, head)) << line;
        heads++;
    }
    EXPECT_EQ(heads, 6 * 4);  // four lines per run
    for (int i = 0; i < 6; i++) {
        EXPECT_NE(all.find("image type not support. (type=" + std::to_string(10 + i) + ")"),
                  std::string::npos);
    }
}

TEST(OpLogHelpersTest, CatStr) {
    char buf[8];
    CatStrDest dest{buf, sizeof(buf)};
    // 3 + 4 characters and the terminator fill the 8 bytes exactly; 4 + 4 would need 9.
    EXPECT_EQ(CatStr("abc", 3, "defg", 4, &dest), 0);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(CatStr("abcd", 4, "efgh", 4, &dest), -1);  // no room for the terminator
    EXPECT_EQ(CatStr(nullptr, 0, "a", 1, &dest), -1);
    EXPECT_EQ(CatStr("a", 1, nullptr, 0, &dest), -1);
    CatStrDest none{nullptr, 8};
    EXPECT_EQ(CatStr("a", 1, "b", 1, &none), -1);
}

TEST(OpLogHelpersTest, OpenByMode) {
    ImgcheckSandbox sandbox;
    EXPECT_EQ(OpenByMode(nullptr, O_RDONLY, 0), -1);
    EXPECT_EQ(OpenByMode(sandbox.Path("x").c_str(), -1, 0), -1);
    // With the slash this is 4096 characters, which leaves no room for a terminator within Linux's
    // PATH_MAX of 4096.
    std::string longPath = "/" + std::string(4095, 'a');
    EXPECT_EQ(OpenByMode(longPath.c_str(), O_RDONLY, 0), -1);
    // The file may be missing, but its directory must exist, even with O_CREAT.
    EXPECT_EQ(OpenByMode(sandbox.Path("nodir/x").c_str(), O_WRONLY | O_CREAT, 0600), -1);
    // A file that does not exist yet is created in the canonical directory.
    std::string viaDots = sandbox.Root() + "/etc/../log/new.log";
    int fd = OpenByMode(viaDots.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(access(sandbox.Path("log/new.log").c_str(), F_OK), 0);
}

}  // namespace
