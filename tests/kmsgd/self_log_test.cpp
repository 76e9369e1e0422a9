// The self-log: line form, size rotation under the lock file, symbolic
// links and missing folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "kmsgd/log_print.h"
#include "kmsgd_test_util.h"

namespace {

using kmsgd_test::ReadFile;
using kmsgd_test::ReadLines;
using kmsgd_test::TempDir;
using kmsgd_test::WriteFile;

// Uses SelfLogPrint without loading a configuration, so every path comes from KMSGD_LOG_ROOT. Both
// folders are made in SetUp, since the self-log doesn't create them in this state.
class SelfLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("KMSGD_LOG_ROOT", (dir_ / "root").c_str(), 1);
        ASSERT_EQ(mkdir((dir_ / "root").c_str(), 0750), 0);
        ASSERT_EQ(mkdir(folder_.c_str(), 0750), 0);
    }
    void TearDown() override {
        // The wait hook is global. Left in place, it would run in later tests too and add to
        // g_waits.
        SelfLogSetLockWait(nullptr);
        unsetenv("KMSGD_LOG_ROOT");
    }
    // -1 stands for a missing file, so it can't be confused with an empty one.
    off_t Size(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }

    TempDir dir_;
    std::string folder_ = dir_ / "root/troved";
    std::string log_ = folder_ + "/trovedlog";
    std::string old_ = folder_ + "/trovedlog.old";
    std::string lock_ = folder_ + "/tmp.lock";
};

TEST_F(SelfLogTest, LineHasLocalTimeStampAndMode) {
    SelfLogPrint("[INFO] %s:%d: logWorkspace = %s.\n", "log_path_mgr.c", 7, "/ws");
    auto lines = ReadLines(log_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\[INFO\] )"
                                                      R"(log_path_mgr\.c:7: logWorkspace = /ws\.)")))
        << lines[0];
    struct stat st;
    ASSERT_EQ(stat(log_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The limit covers the whole line, stamp included: 23 characters of stamp leave room for 1000 of
// the message. The line feed is lost in the cut.
TEST_F(SelfLogTest, LongMessageIsCutTo1023Characters) {
    std::string message(2000, 'm');
    SelfLogPrint("%s\n", message.c_str());
    std::string content = ReadFile(log_);
    EXPECT_EQ(content.size(), 1023u);
    EXPECT_NE(content.back(), '\n');
}

TEST_F(SelfLogTest, RotatesAtTheLimit) {
    // 100 bytes below the limit of 1048576. The stamp, 600 characters and a line feed need 624, so
    // the line no longer fits and rotation has to come before the write.
    std::string earlier(1048576 - 100, 'e');
    WriteFile(log_, earlier);
    std::string line(600, 'n');
    SelfLogPrint("%s\n", line.c_str());
    EXPECT_EQ(ReadFile(old_), earlier);
    struct stat st;
    ASSERT_EQ(stat(old_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0440u);
    std::string now = ReadFile(log_);
    // 601 is the line with its line feed. The stamp in front has no letters, so the search for an
    // e below finds just remains of the old content.
    EXPECT_EQ(now.substr(now.size() - 601), line + "\n");
    EXPECT_EQ(now.find('e'), std::string::npos);
    EXPECT_NE(access(lock_.c_str(), F_OK), 0) << "lock file removed after rotation";
}

TEST_F(SelfLogTest, BelowTheLimitNoRotation) {
    WriteFile(log_, std::string(1000, 'e'));
    SelfLogPrint("short\n");
    EXPECT_NE(access(old_.c_str(), F_OK), 0);
    EXPECT_GT(Size(log_), 1000);
}

// Another writer holds the lock: this writer waits, and once the other one
// has rotated and released the lock, it writes its line.
int g_lockFd = -1;
// Globals, because the hook is a plain function without arguments and can't reach the fixture.
int g_waits = 0;
std::string g_log, g_old;
// The first call plays the other writer's last steps. The rename comes before the unlock, so the
// waiting writer can't get the lock while the full log is still in place. Further calls just
// count.
void OtherWriterFinishes() {
    g_waits++;
    if (g_lockFd >= 0) {
        ASSERT_EQ(rename(g_log.c_str(), g_old.c_str()), 0);
        flock(g_lockFd, LOCK_UN);
        close(g_lockFd);
        g_lockFd = -1;
    }
}

TEST_F(SelfLogTest, WaitsForAnotherWriterHoldingTheLock) {
    std::string earlier(1048576 - 10, 'e');
    WriteFile(log_, earlier);
    g_lockFd = open(lock_.c_str(), O_RDWR | O_CREAT, 0640);
    ASSERT_GE(g_lockFd, 0);
    // flock locks belong to the open file description, so this one also blocks SelfLogPrint in the
    // same process when it opens the lock file itself.
    ASSERT_EQ(flock(g_lockFd, LOCK_EX), 0);
    g_waits = 0;
    g_log = log_;
    g_old = old_;
    SelfLogSetLockWait(OtherWriterFinishes);
    SelfLogPrint("after the other writer\n");
    EXPECT_EQ(g_waits, 1);
    // The waiting writer must look at the log again once it has the lock. A second rotation based
    // on the old size would replace this file with the new, nearly empty log.
    EXPECT_EQ(ReadFile(old_), earlier);
    std::string now = ReadFile(log_);
    EXPECT_NE(now.find("after the other writer\n"), std::string::npos);
    EXPECT_EQ(now.find("eeeeeeeeee"), std::string::npos);
    EXPECT_LT(Size(log_), 100);
}

// A lock that is never released: the line is given up after a bounded
// number of waits instead of spinning forever.
void NeverReleases() {
    g_waits++;
}

TEST_F(SelfLogTest, LockNeverReleasedGivesTheLineUp) {
    // Already at the limit, so any line needs rotation and with it the lock.
    WriteFile(log_, std::string(1048576, 'e'));
    int fd = open(lock_.c_str(), O_RDWR | O_CREAT, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    g_waits = 0;
    SelfLogSetLockWait(NeverReleases);
    SelfLogPrint("dropped\n");
    EXPECT_GT(g_waits, 100);
    // The unchanged size shows that the line was neither appended without the lock nor written
    // after a rotation.
    EXPECT_EQ(Size(log_), 1048576);
    close(fd);
}

TEST_F(SelfLogTest, SymlinkedLogIsNeverWritten) {
    std::string target = dir_ / "target";
    // The target exists and is writable, so it stays empty just because the link isn't followed.
    WriteFile(target, "");
    ASSERT_EQ(symlink(target.c_str(), log_.c_str()), 0);
    SelfLogPrint("must not arrive\n");
    EXPECT_EQ(ReadFile(target), "");
}

// A FIFO in the self-log's place is never waited on nor written, with or
// without a reader at its other end.
TEST_F(SelfLogTest, FifoInPlaceOfTheLogIsNeverWritten) {
    ASSERT_EQ(mkfifo(log_.c_str(), 0640), 0);
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "with a reader" : "without a reader");
        // Opening for reading with O_NONBLOCK returns at once without a writer. With this reader
        // present, a non-blocking open for writing succeeds, so a failing open alone can't account
        // for the second round.
        int fd = reader ? open(log_.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        {
            // The inner braces end the guard right after the print, so its time check covers that
            // call alone.
            kmsgd_test::FifoGuard guard(log_);
            SelfLogPrint("must not arrive\n");
        }
        if (fd >= 0) {
            char buf[64];
            // 0 means no writer is connected and -1 that nothing is waiting; a positive count
            // would be the message.
            EXPECT_LE(read(fd, buf, sizeof(buf)), 0);
            close(fd);
        }
    }
}

// The counterpart to a configured root, where a removed folder is made again: with just the
// environment default, the line is dropped and the folder stays missing.
TEST_F(SelfLogTest, MissingFolderWithoutLogRootDropsTheLine) {
    ASSERT_EQ(rmdir(folder_.c_str()), 0);
    SelfLogPrint("dropped\n");
    EXPECT_NE(access(folder_.c_str(), F_OK), 0);
}

}  // namespace
