/*
 * Checks the exact results, outputs and log lines of three helpers: the check of a name against
 * its stated length, the resolving of a path, and the reading of a file into a stream. Each test
 * works in its own temporary directory, and where log lines matter a capture is set up on it
 * before the first call. Captured lines pile up, so a test clears them before an input whose
 * result is compared with the whole log on its own.
 */
#include "warden/base/iam_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "warden_test_support.h"

using wardentest::LogCapture;
using wardentest::Logged;
using wardentest::TempDir;
using wardentest::WriteFile;

namespace {

// The second number in a mismatch message is counted to one past the stated length at most: "abcd"
// with length 2 reports 3, not 4.
TEST(CheckInputName, TableWithMessagesAndLogType) {
    TempDir dir;
    LogCapture log(dir);
    const std::string n100(100, 'a');
    const std::string n101(101, 'a');
    const std::string n255(255, 'c');
    // With length 4 the count stops at the inner zero and gives 2, so the name is refused.
    const char embedded[] = {'a', 'b', '\0', 'd', '\0'};
    struct Case {
        const char *what;
        const char *name;
        unsigned long length;
        // Inclusive, and chosen by the caller: the same 255 characters pass with 255 and fail with
        // 100.
        unsigned long limit;
        int result;
        const char *message;  // null: no message
    };
    const Case cases[] = {
        {"three characters", "abc", 3, 100, 0, nullptr},
        {"length too big", "abc", 4, 100, -EINVAL,
         "Length of process name(value=4) is not equal to the length of target process(value=3)\n"},
        {"length zero", "abc", 0, 100, -EINVAL,
         "Length of process name is invalid, value=0, range(0, 100]\n"},
        {"null", nullptr, 3, 100, -EINVAL, "The input parameter target process-name is NULL.\n"},
        {"100 at limit 100", n100.c_str(), 100, 100, 0, nullptr},
        {"101 at limit 100", n101.c_str(), 101, 100, -EINVAL,
         "Length of process name is invalid, value=101, range(0, 100]\n"},
        {"255 on a channel", n255.c_str(), 255, 255, 0, nullptr},
        {"255 as an application", n255.c_str(), 255, 100, -EINVAL,
         "Length of process name is invalid, value=255, range(0, 100]\n"},
        {"embedded zero", embedded, 4, 100, -EINVAL,
         "Length of process name(value=4) is not equal to the length of target process(value=2)\n"},
        {"length too small", "abcd", 2, 100, -EINVAL,
         "Length of process name(value=2) is not equal to the length of target process(value=3)\n"},
    };
    for (const auto &c : cases) {
        log.Clear();
        EXPECT_EQ(CheckInputName(c.name, c.length, c.limit), c.result) << c.what;
        std::vector<std::string> expected;
        if (c.message != nullptr) {
            expected.push_back(Logged(3, 1, "iam_check", c.message));
        }
        // Compares the whole log, so an accepted name must log nothing and a refused one exactly
        // one line.
        EXPECT_EQ(log.Lines(), expected) << c.what;
    }
}

TEST(TransferToRealPath, ResolvesOrLeavesThePathAlone) {
    TempDir dir;
    WriteFile(dir / "real/file.txt", "x");
    ASSERT_EQ(symlink((dir / "real/file.txt").c_str(), (dir / "link").c_str()), 0);

    std::string path = dir / "link";
    EXPECT_EQ(TransferToRealPath(path), 0);
    EXPECT_EQ(path, dir / "real/file.txt");

    path = dir / "real/../real/./file.txt";
    EXPECT_EQ(TransferToRealPath(path), 0);
    EXPECT_EQ(path, dir / "real/file.txt");

    // A path that cannot be resolved keeps the text it came in with.
    path = dir / "missing";
    EXPECT_EQ(TransferToRealPath(path), -ENOENT);
    EXPECT_EQ(path, dir / "missing");

    path = dir / "real/file.txt/below";
    EXPECT_EQ(TransferToRealPath(path), -ENOTDIR);
    EXPECT_EQ(path, dir / "real/file.txt/below");
}

TEST(LoadFile, ReadsWholeFilesInChunks) {
    TempDir dir;
    LogCapture log(dir);
    std::string big;
    // In chunks of 1023 bytes this makes two full ones and a last one of 954.
    for (int i = 0; i < 3000; ++i) {
        big += static_cast<char>('a' + i % 26);
    }
    WriteFile(dir / "big.txt", big);
    std::stringstream out;
    EXPECT_EQ(LoadFile(dir / "big.txt", out), 0);
    EXPECT_EQ(out.str(), big);
    EXPECT_TRUE(log.Lines().empty());

    // A zero byte ends the text of its chunk; the next chunk is read again.
    std::string withZero = "head";
    withZero += '\0';
    withZero += std::string(1018, 'x');  // first chunk ends here (1023 bytes)
    withZero += "tail";
    WriteFile(dir / "zero.txt", withZero);
    std::stringstream zeroOut;
    EXPECT_EQ(LoadFile(dir / "zero.txt", zeroOut), 0);
    EXPECT_EQ(zeroOut.str(), "headtail");

    // Reading nothing counts as a failure, with errno still 0. The log was not cleared before, so
    // the comparison also shows that the zero-byte file logged nothing.
    WriteFile(dir / "empty.txt", "");
    std::stringstream emptyOut;
    EXPECT_EQ(LoadFile(dir / "empty.txt", emptyOut), -1);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               Logged(3, 0, "iam_check", "Read Config file fail: ret=0, errno=0.\n")});

    log.Clear();
    std::stringstream missingOut;
    EXPECT_EQ(LoadFile(dir / "missing.txt", missingOut), -ENOENT);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{Logged(3, 0, "iam_check", "Transfer RealPath fail err=-2.\n")});
}

// Here the read itself fails, with EISDIR (21); the caller gets -1 and the errno appears only in
// the log.
TEST(LoadFile, DirectoryIsAReadFailure) {
    TempDir dir;
    LogCapture log(dir);
    std::stringstream out;
    EXPECT_EQ(LoadFile(dir.path(), out), -1);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               Logged(3, 0, "iam_check", "Read Config file fail: ret=-1, errno=21.\n")});
}

}  // namespace
