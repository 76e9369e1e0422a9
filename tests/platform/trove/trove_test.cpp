/*
 * Drives the logging calls and checks where each line ends up and in what form. The destination
 * comes from the environment: STUB_JOURNAL gives journal lines, TROVE_LOG_FILE a plain file, and
 * with neither only errors reach stderr. Each test sets the variables it needs, logs, unsets them
 * and then reads the file back. The settings and the log level belong to the whole process, so a
 * variable left set would redirect the output of later tests.
 */
#include "trove.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/files.h"

namespace {

using testsupport::ReadLines;

// Descriptor 2 sent to a new file (not in append mode) until destroyed.
class StderrToFile {
  public:
    explicit StderrToFile(const std::string &path) {
        // Text still buffered belongs to the old destination and must leave before the descriptor
        // changes.
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ok_ = saved_ >= 0 && fd >= 0 && dup2(fd, STDERR_FILENO) == STDERR_FILENO;
        // Descriptor 2 now refers to the same open file, so this one is no longer needed.
        if (fd >= 0) close(fd);
    }
    ~StderrToFile() {
        // dup2 closes the file on descriptor 2 and puts the old stderr back in one step; the saved
        // copy is then surplus.
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    StderrToFile(const StderrToFile &) = delete;
    StderrToFile &operator=(const StderrToFile &) = delete;
    bool ok() const { return ok_; }

  private:
    int saved_ = -1;
    bool ok_ = false;
};

TEST(Trove, LinesLevelGateAndAttrByOffset)
{
    std::string journal = "/tmp/trove_test_" + std::to_string(getpid());
    setenv("STUB_JOURNAL", journal.c_str(), 1);

    // The level set for module -1 also governs module 23: with the gate at warning, info is
    // refused while warning and error pass.
    EXPECT_EQ(dlog_setlevel(-1, DLOG_WARN, 1), 0);
    EXPECT_EQ(CheckLogLevel(23, DLOG_INFO), 0);
    EXPECT_EQ(CheckLogLevel(23, DLOG_WARN), 1);
    EXPECT_EQ(CheckLogLevel(23, DLOG_ERROR), 1);

    DlogErrorInner(23, "[%s:%d]%s", "klogd.c", 12, "disk 1 failed\n");
    // 0x1000019 is 16777241, the decimal form the journal shows.
    DlogEventInner(0x1000019, "started");

    LogAttr attr;
    // Every byte is cleared first, because the journal reports whether the tail of the struct is
    // zero.
    std::memset(&attr, 0, sizeof(attr));
    attr.ownerKind = 1;
    attr.pid = 77;
    attr.deviceId = 3;
    EXPECT_EQ(DlogSetAttr(attr), 0);
    // One byte set in the padding is enough to turn tail_zero from 1 to 0.
    attr.pad[47] = 1;
    setenv("STUB_RC_DlogSetAttr", "-5", 1);
    // The forced result is returned, yet the call is still journalled, which makes it the fifth
    // line.
    EXPECT_EQ(DlogSetAttr(attr), -5);
    unsetenv("STUB_RC_DlogSetAttr");
    unsetenv("STUB_JOURNAL");

    auto lines = ReadLines(journal);
    unlink(journal.c_str());
    // The level, the error, the event and two attribute calls; the three CheckLogLevel calls leave
    // no line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "trove dlog_setlevel module=-1 level=2 event=1");
    EXPECT_EQ(lines[1], "trove DlogErrorInner module=23 level=3 text=[klogd.c:12]disk\\s1\\sfailed\\n");
    EXPECT_EQ(lines[2], "trove DlogEventInner module=16777241 level=4 text=started");
    EXPECT_EQ(lines[3], "trove DlogSetAttr kind=1 pid=77 device=3 reserved=0 tail_zero=1");
    EXPECT_EQ(lines[4], "trove DlogSetAttr kind=1 pid=77 device=3 reserved=0 tail_zero=0");
}

// The plain file: one line per call whatever the text holds, so kernel text
// can neither start a line of its own nor drive a terminal.
TEST(Trove, PlainFileKeepsOneLinePerCall)
{
    std::string path = "/tmp/trove_plain_" + std::to_string(getpid());
    setenv("TROVE_LOG_FILE", path.c_str(), 1);
    struct Case {
        const char *text;
        const char *line;
    };
    // One newline at the end is dropped as the line's own end; an earlier one is written as \x0a,
    // so "two line ends" keeps one of its two. Other control bytes and 0x7f become \x and two hex
    // digits. Empty text still gives a line with just the prefix.
    const Case cases[] = {
        {"plain\n", "[3][23] plain"},
        {"a\x1b[31mred\nforged line\n", "[3][23] a\\x1b[31mred\\x0aforged line"},
        {"tab\tcr\rdel\x7f bell\a", "[3][23] tab\\x09cr\\x0ddel\\x7f bell\\x07"},
        {"two line ends\n\n", "[3][23] two line ends\\x0a"},
        {"", "[3][23] "},
    };
    // The text is passed as an argument and not as the format, so a percent sign in it would be
    // plain data.
    for (const auto &c : cases) DlogErrorInner(23, "%s", c.text);
    unsetenv("TROVE_LOG_FILE");
    auto lines = ReadLines(path);
    unlink(path.c_str());
    ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i], cases[i].line);
}

// With neither STUB_JOURNAL nor TROVE_LOG_FILE, errors (and only they) go to
// stderr, in the plain file's form; with either setting, nothing does.
TEST(Trove, ErrorsGoToStderrOnlyWithoutAnySetting)
{
    std::string dir = "/tmp/trove_stderr_" + std::to_string(getpid());
    std::string err = dir + ".err";
    std::string sink = dir + ".sink";
    struct Case {
        const char *setting;  // nullptr: none
        std::vector<std::string> onStderr;
    } cases[] = {
        {nullptr, {"[3][23] disk 1 failed\\x0ahalf"}},
        {"STUB_JOURNAL", {}},
        {"TROVE_LOG_FILE", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "no setting");
        // Both are cleared in every round, since the environment the test was started with may
        // contain them.
        unsetenv("STUB_JOURNAL");
        unsetenv("TROVE_LOG_FILE");
        if (c.setting != nullptr) {
            setenv(c.setting, sink.c_str(), 1);
        }
        {
            // The redirection ends with this scope, so a failed check below is reported on the
            // real stderr. Each round truncates the file, so it starts empty.
            StderrToFile redirected(err);
            ASSERT_TRUE(redirected.ok());
            DlogDebugInner(23, "debug");
            DlogInfoInner(23, "info");
            DlogWarnInner(23, "warning");
            DlogErrorInner(23, "disk %d failed\nhalf\n", 1);
            // Events have level 4, above the 3 of errors, and still must not appear: the rule
            // picks errors alone and is not a threshold.
            DlogEventInner(0x1000019, "event");
        }
        if (c.setting != nullptr) {
            unsetenv(c.setting);
        }
        EXPECT_EQ(ReadLines(err), c.onStderr);
        unlink(sink.c_str());
    }
    unlink(err.c_str());
}

// TROVE_LOG_FILE=/dev/stderr writes through descriptor 2 itself: with stderr
// sent to a file (not in append mode), the lines and the process's other
// output follow each other instead of overwriting each other.
TEST(Trove, DevStderrSharesTheProcessOutputsPlace)
{
    std::string err = "/tmp/trove_devstderr_" + std::to_string(getpid());
    setenv("TROVE_LOG_FILE", "/dev/stderr", 1);
    {
        // Without append mode the position belongs to the open file. Had the log opened the file
        // anew, it would start at offset 0 and write over "before"; through descriptor 2 all four
        // writes share one position.
        StderrToFile redirected(err);
        ASSERT_TRUE(redirected.ok());
        const std::string before = "before\n";
        const std::string after = "after\n";
        // write is used because it has no buffer, so the order in the file is the order of the
        // calls.
        EXPECT_EQ(write(STDERR_FILENO, before.data(), before.size()), static_cast<ssize_t>(before.size()));
        DlogErrorInner(23, "first");
        DlogWarnInner(23, "second");
        EXPECT_EQ(write(STDERR_FILENO, after.data(), after.size()), static_cast<ssize_t>(after.size()));
    }
    unsetenv("TROVE_LOG_FILE");
    auto lines = ReadLines(err);
    unlink(err.c_str());
    EXPECT_EQ(lines, (std::vector<std::string>{"before", "[3][23] first", "[2][23] second", "after"}));
}

// The file stays open between lines; a file rotated away (renamed or
// removed) is noticed within a check interval (50 ms), another
// TROVE_LOG_FILE at once.
TEST(Trove, PlainFileFollowsRotation)
{
    // More than twice the check interval, to leave room for a slow machine.
    const auto interval = std::chrono::milliseconds(120);
    std::string path = "/tmp/trove_rotate_" + std::to_string(getpid());
    std::string other = path + ".other";
    setenv("TROVE_LOG_FILE", path.c_str(), 1);
    DlogErrorInner(23, "first");
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    std::this_thread::sleep_for(interval);
    DlogErrorInner(23, "after rename");
    // Succeeds only if the previous call created the file anew at the old path. The line itself
    // goes with it, so only its absence from the renamed file is checked later.
    ASSERT_EQ(unlink(path.c_str()), 0);
    std::this_thread::sleep_for(interval);
    DlogErrorInner(23, "after removal");
    setenv("TROVE_LOG_FILE", other.c_str(), 1);
    // No wait here: a changed path must take effect on the very next line.
    DlogErrorInner(23, "elsewhere");
    unsetenv("TROVE_LOG_FILE");
    auto rotated = ReadLines(path + ".1");
    auto now = ReadLines(path);
    auto elsewhere = ReadLines(other);
    unlink((path + ".1").c_str());
    unlink(path.c_str());
    unlink(other.c_str());
    EXPECT_EQ(rotated, std::vector<std::string>{"[3][23] first"});
    EXPECT_EQ(now, std::vector<std::string>{"[3][23] after removal"});
    EXPECT_EQ(elsewhere, std::vector<std::string>{"[3][23] elsewhere"});
}

}  // namespace
