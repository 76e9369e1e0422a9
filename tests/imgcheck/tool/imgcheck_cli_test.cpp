// imgcheck's command line, run as a real process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "imgcheck_sandbox.h"
#include "verify_tool.h"

namespace {

// Compared byte for byte with the tool's output, so tabs and runs of spaces count. The adjacent
// literals join into one string.
const char kUsage[] =
    "Usage:\timgcheck [OPTIONS] [CMD]\nCmd:\n    0 [image path] [output crl file path]          get crl file "
    "from input image.\n    1 [crl file1 path] [crl file2 path]            compare crl file timestamp.\n    "
    "2 "
    "[crl file path]                              check crl file integrity.\n    3 [crl file path] [image "
    "path]   "
    "              verify image with input crl file.\n    4 [image type] [image path] [nvcnt file path]  get "
    "nvcnt from image.\nOptions:\n    --help               Help info.\nsee "
    "'/var/log/upgradetool/upgrade_crl.log' for detail operation log.\n";

// GoogleTest builds a new fixture object for each test, so each starts with its own sandbox and no
// log folder.
class ImgcheckCliTest : public ::testing::Test {
  protected:
    bool Logged(const std::string &text) const { return sandbox_.ReadLog().find(text) != std::string::npos; }
    bool LogExists() const {
        struct stat st;
        return stat(sandbox_.LogDir().c_str(), &st) == 0;
    }
    ImgcheckSandbox sandbox_;
};

TEST_F(ImgcheckCliTest, HelpPrintsTheUsageTextAndCreatesNoLog) {
    ToolRun run = sandbox_.Run({"--help"}, RunOptions{0, true, 30000});  // the product binary
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kUsage);
    run = sandbox_.Run({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(LogExists());
}

TEST_F(ImgcheckCliTest, NoArgumentIsIllegal) {
    ToolRun run = sandbox_.Run({});
    // 255 is the low byte of -1, the form in which a negative result reaches the parent process.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "input parameter number is illegal!\n");
    EXPECT_FALSE(LogExists());
}

TEST_F(ImgcheckCliTest, OnlyTheUserNamedRootMayRun) {
    // The two ids cover a user with a password entry and one without, so 54321 must stay
    // unassigned on the test machine.
    struct Case {
        uid_t uid;
        const char *line;
    } cases[] = {
        {65534, "Operating upgrade, but user invalid. (pw_name=\"nobody\")\n"},
        {54321, "Operating upgrade, but user invalid(null)\n"},  // no password entry
    };
    for (const auto &c : cases) {
        // Even --help is refused, which shows that the user check comes before the arguments are
        // acted on.
        for (const auto &args : std::vector<std::vector<std::string>>{{"--help"}, {"4", "0", "a", "b"}}) {
            ToolRun run = sandbox_.Run(args, RunOptions{c.uid, false, 30000});
            EXPECT_EQ(run.status, 255) << c.uid;
            EXPECT_EQ(run.out,
                      std::string(c.line) + "Only root has the authentication to execute this tool.\n");
        }
    }
    EXPECT_FALSE(LogExists());
}

TEST_F(ImgcheckCliTest, ArgumentTable) {
    // The logged argc includes the program name and the operation, so {"2", "a", "b"} gives 4. An
    // operation number too large for 32 bits is clamped to 2147483647 and then rejected as
    // unknown, while "4x" reads as 4.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *logged;
    } cases[] = {
        {{"7", "a", "b"}, 255, "input parameter is not valid. (op_type=7)\n\n"},
        {{"2", "a", "b"}, 255, "parameter num not right. (op_type=2; argc=4)\n\n"},
        {{"0", "a"}, 255, "parameter num not right. (op_type=0; argc=3)\n\n"},
        {{"4", "0", "a"}, 255, "parameter num not right. (op_type=4; argc=4)\n\n"},
        {{"-1", "a", "b"}, 255, "input parameter is not valid. (op_type=-1)\n\n"},
        {{"99999999999", "a"}, 255, "input parameter is not valid. (op_type=2147483647)\n\n"},
        // Without leading digits the word reads as 0: operation 0 on a missing image.
        {{"abc", "missing.img", "out.crl"}, 1, "get image crl file. (image path=\"missing.img\""},
        {{"4x", "0", "missing.img", "out"}, 2, "get image nvcnt. (image_type=0; image_path=\"missing.img\""},
    };
    // The rows share one sandbox and Logged searches the whole log, so each row needs a text that
    // no other row produces.
    for (const auto &c : cases) {
        ToolRun run = sandbox_.Run(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0];
        EXPECT_TRUE(Logged(c.logged)) << c.logged << "\n" << sandbox_.ReadLog();
    }
    EXPECT_TRUE(Logged("verify_tool_check_arg failed. (ret=-1)\n\n"));
}

TEST_F(ImgcheckCliTest, LogDirectoryIsCreatedWithMode0750AndLinesHaveTheFixedHead) {
    ToolRun run = sandbox_.Run({"4", "5", "a", "b"});
    EXPECT_EQ(run.status, 2);  // image type 5
    struct stat st;
    ASSERT_EQ(stat(sandbox_.LogDir().c_str(), &st), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits along with the permissions, so a
    // stray special bit fails the test too.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(stat(sandbox_.LogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string log = sandbox_.ReadLog();
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(log.rfind("CRL MAJOR root ", 0), 0u) << log;
    EXPECT_NE(log.find(" 127.0.0.1 CHECK_TOOL: image type not support. (type=5)\n\n"), std::string::npos);
    EXPECT_NE(log.find("CRL SUGGESTION root "), std::string::npos);
    EXPECT_NE(log.find("CHECK_TOOL: orvane crl tool operation. (result=0x2)\n\n"), std::string::npos);
}

TEST_F(ImgcheckCliTest, OperationsOneToThreeNeverReportSuccessYet) {
    // The file is written through Path but named to the tool through ToolPath, because the child
    // reaches the same folder at the mount point.
    WriteFile(sandbox_.Path("a.crl"), "x");
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"1", sandbox_.ToolPath("a.crl"), sandbox_.ToolPath("a.crl")},
             {"2", sandbox_.ToolPath("a.crl")},
             {"3", sandbox_.ToolPath("a.crl"), sandbox_.ToolPath("a.crl")}}) {
        ToolRun run = sandbox_.Run(args);
        EXPECT_NE(run.status, 0) << args[0];
    }
}

}  // namespace

namespace {

// A result's low byte becomes the status: 0x88000104 gives 4. Where that byte is 0 but the result
// isn't, as with 256 or 0x88200100, 255 is used so that the shell doesn't see success.
TEST(ImgcheckExitStatusTest, LowByteButNeverZeroForAFailure)
{
    struct Case {
        int32_t result;
        int status;
    } cases[] = {
        {0, 0}, {6, 6}, {-1, 255}, {(int32_t)0x88000101u, 1}, {(int32_t)0x88100001u, 1},
        {(int32_t)0x88000104u, 4}, {(int32_t)0x88200100u, 255}, {256, 255}, {2, 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(verify_tool_exit_status(c.result), c.status) << std::hex << c.result;
    }
}

TEST(ImgcheckUsageTest, NullStreamIsReportedOnStandardError)
{
    testing::internal::CaptureStderr();
    verify_tool_usage_cmd_proc(nullptr);
    // The 16 characters include the full stop after the line break, so the message doesn't end
    // with a newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("stream is null\n.", 16));
}

TEST(ImgcheckArgTableTest, CountsIncludeTheProgramName)
{
    ImgcheckSandbox sandbox;
    // A refused argument count is written to the log, so the log path must point into the sandbox
    // before the checks run.
    sandbox.UseInProcess();
    // Indexed by operation. Each count is the program name, the operation and its paths: operation
    // 2 takes one path, giving 3, and operation 4 takes three values, giving 5.
    const int32_t counts[] = {4, 4, 3, 4, 5};
    for (int32_t op = 0; op < 5; op++) {
        EXPECT_EQ(g_verify_cmd_func_map[op].op_type, op);
        EXPECT_EQ(verify_tool_check_arg(op, counts[op]), 0) << op;
        EXPECT_EQ(verify_tool_check_arg(op, counts[op] + 1), -1) << op;
    }
    // Operation 5 lies just past the table, so it fails whatever the count.
    EXPECT_EQ(verify_tool_check_arg(5, 4), -1);
    // Parsing skips leading blanks, stops at the first non-digit, yields 0 without digits and
    // clamps at the 32-bit limits.
    EXPECT_EQ(verify_tool_op_number("abc"), 0);
    EXPECT_EQ(verify_tool_op_number(" 3x"), 3);
    EXPECT_EQ(verify_tool_op_number("-99999999999"), INT32_MIN);
}

}  // namespace
