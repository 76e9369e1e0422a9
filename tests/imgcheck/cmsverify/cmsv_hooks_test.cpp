// The library's platform hooks and its log front end.
#include "cmsv_hooks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "imgcheck_sandbox.h"

namespace {

// Each test gets its own fixture object and so its own sandbox, switched to in-process use before
// the test body runs. Checks on the log therefore see what this one test caused.
class CmsvHooksTest : public ::testing::Test {
  protected:
    void SetUp() override { sandbox_.UseInProcess(); }
    // Searches the whole log written so far, not just the last entry. An expected text must
    // therefore differ from what earlier calls in the same test logged, or the check proves
    // nothing.
    bool Logged(const std::string &text) const { return sandbox_.ReadLog().find(text) != std::string::npos; }
    ImgcheckSandbox sandbox_;
};

TEST_F(CmsvHooksTest, MallocRefusesNullAndIgnoresSizeZero) {
    EXPECT_EQ(CmsvMalloc(nullptr, 8), 0x88100001u);
    EXPECT_TRUE(Logged(" MAJOR root "));
    EXPECT_TRUE(Logged("CHECK_TOOL: input ppByte is null.\n\n"));
    // A recognisable non-null value: if the call with size 0 wrote anything to p, even null, the
    // comparison with marker would fail.
    void *marker = &sandbox_;
    void *p = marker;
    EXPECT_EQ(CmsvMalloc(&p, 0), 0u);
    EXPECT_EQ(p, marker);
    EXPECT_TRUE(Logged(" SUGGESTION root "));
    EXPECT_TRUE(Logged("CHECK_TOOL: input size is 0.\n\n"));
    EXPECT_EQ(CmsvMallocWith0(nullptr, 8), 0x88100001u);
    unsigned char *zeroed = nullptr;
    ASSERT_EQ(CmsvMallocWith0(reinterpret_cast<void **>(&zeroed), 64), 0u);
    // Both strings are built with an explicit length of 64, so the zero bytes are compared and do
    // not end the text early.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(zeroed), 64), std::string(64, '\0'));
    CmsvFree(zeroed);
    // Neither call has a result to check; the test passes this point if freeing null simply
    // returns.
    CmsvFree(nullptr);
    CmsvFreeWithNullCheck(nullptr);
}

TEST_F(CmsvHooksTest, StringHooksHandleNull) {
    EXPECT_EQ(CmsvMemCmp(nullptr, "a", 1), -1);
    EXPECT_EQ(CmsvStrNCmp("a", nullptr, 1), -1);
    EXPECT_TRUE(Logged("input buffer is null."));
    EXPECT_EQ(CmsvStrStr(nullptr, "a"), nullptr);
    EXPECT_TRUE(Logged("input pointer is null."));
    EXPECT_EQ(CmsvStrChr(nullptr, 'a'), nullptr);
    EXPECT_EQ(CmsvStrlen(nullptr), 0u);
    EXPECT_EQ(CmsvStrCmp(nullptr, "a"), -1);
    EXPECT_TRUE(Logged("input string is null."));
}

TEST_F(CmsvHooksTest, StringHooksCompare) {
    const char *text = "abcA";
    // For unequal text just the sign of the result is checked here, as with the C functions; the
    // exact size of the difference is not part of the contract.
    EXPECT_EQ(CmsvMemCmp("abc", "abc", 3), 0);
    EXPECT_LT(CmsvMemCmp("abb", "abc", 3), 0);
    EXPECT_EQ(CmsvStrNCmp("abcx", "abcy", 3), 0);
    EXPECT_EQ(CmsvStrStr(text, "cA"), text + 2);
    // 0x141 is 321, and 321 - 256 = 65, the code of 'A', which stands at index 3.
    EXPECT_EQ(CmsvStrChr(text, 0x141), text + 3);  // taken modulo 256
    EXPECT_EQ(CmsvStrlen(text), 4u);
    EXPECT_EQ(CmsvStrCmp(text, text), 0);
    EXPECT_EQ(CmsvStrCmp("zzz", "aaaa"), -1);  // lengths differ: no character compared
    EXPECT_EQ(CmsvStrCmp("abc", "abc"), 0);
    EXPECT_GT(CmsvStrCmp("abd", "abc"), 0);
}

TEST_F(CmsvHooksTest, FileOpenResolvesExistingPathsOnly) {
    std::string file = sandbox_.Path("data.bin");
    WriteFile(file, "0123456789");
    std::string link = sandbox_.Path("link.bin");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

    EXPECT_EQ(CmsvFileOpen(nullptr, "rb"), nullptr);
    EXPECT_TRUE(Logged("Parameter is invalid. (path_is_null=1; modeis_is_null=0)"));
    EXPECT_EQ(CmsvFileOpen(file.c_str(), nullptr), nullptr);
    EXPECT_TRUE(Logged("Parameter is invalid. (path_is_null=0; modeis_is_null=1)"));
    // The slash and 4095 letters make 4096 characters, which with the closing NUL no longer fit
    // Linux's PATH_MAX of 4096. The logged text shows that the length check refuses it, not the
    // path lookup.
    std::string longPath = "/" + std::string(4095, 'a');
    EXPECT_EQ(CmsvFileOpen(longPath.c_str(), "rb"), nullptr);
    EXPECT_TRUE(Logged("path length is invalid"));
    // The path must already resolve, so even mode "wb" does not create a new file.
    EXPECT_EQ(CmsvFileOpen(sandbox_.Path("new.bin").c_str(), "wb"), nullptr);
    EXPECT_TRUE(Logged("realpath fail"));

    FILE *viaLink = CmsvFileOpen(link.c_str(), "rb");  // reading follows the link
    ASSERT_NE(viaLink, nullptr);
    char buf[16] = {0};
    EXPECT_EQ(CmsvFileRead(buf, 4, viaLink), 4u);
    EXPECT_STREQ(buf, "0123");
    // Asked after 4 bytes were read, the size is still the full 10, and the ftell below shows that
    // measuring it did not move the read position.
    EXPECT_EQ(CmsvFileGetSize(viaLink), 10u);
    EXPECT_EQ(ftell(viaLink), 4);  // position kept
    EXPECT_EQ(CmsvFileClose(viaLink), 0u);
    // 0xFFFFFFFF is -1 as an unsigned 32-bit value, which is what EOF becomes in this return type.
    EXPECT_EQ(CmsvFileClose(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CmsvFileRead(buf, 4, nullptr), 0u);
    EXPECT_TRUE(Logged("file handle is null."));
    EXPECT_EQ(CmsvFileGetSize(nullptr), 0u);
    EXPECT_TRUE(Logged("input para is null."));
}

TEST_F(CmsvHooksTest, FilesOpenedForWritingMustBeRegularAndNotLinked) {
    std::string file = sandbox_.Path("out.bin");
    WriteFile(file, "old content");
    std::string link = sandbox_.Path("out.link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    std::string fifo = sandbox_.Path("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(CmsvFileOpen(link.c_str(), "wb"), nullptr);
    // The refusal has to come before any truncation: the link's target must still hold its old
    // bytes.
    EXPECT_EQ(ReadFile(file), "old content");
    // A plain open of a FIFO for writing waits for a reader, and there is none here, so the hook
    // must refuse without waiting or the test would hang.
    EXPECT_EQ(CmsvFileOpen(fifo.c_str(), "wb"), nullptr);
    EXPECT_EQ(CmsvFileOpen(sandbox_.Path("log").c_str(), "wb"), nullptr);
    EXPECT_TRUE(Logged("fopen file failed."));

    // The regular file itself is accepted, and "wb" truncates it: 11 old bytes are replaced by 3.
    FILE *out = CmsvFileOpen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fwrite("new", 1, 3, out), 3u);
    EXPECT_EQ(CmsvFileClose(out), 0u);
    EXPECT_EQ(ReadFile(file), "new");
}

TEST_F(CmsvHooksTest, ReadFileLimits) {
    // The sizes sit on both sides of each limit: 1 and 2000000 bytes are read, 0 and 2000001 are
    // refused, each with its own code.
    struct Case {
        const char *name;
        size_t size;
        uint32_t code;
    } cases[] = {
        {"one.bin", 1, 0},
        {"max.bin", 2000000, 0},
        {"big.bin", 2000001, 0x88000106u},
        {"empty.bin", 0, 0x88000104u},
    };
    for (const auto &c : cases) {
        WriteFile(sandbox_.Path(c.name), std::string(c.size, 'x'));
        // Reset for every case, so that a buffer from an earlier round cannot be mistaken for this
        // one's and a refused read must leave the pointer null.
        uint8_t *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(InternalReadFile(sandbox_.Path(c.name).c_str(), &buf, &len), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(len, c.size);
            EXPECT_EQ(buf[c.size - 1], 'x');
        } else {
            EXPECT_EQ(buf, nullptr);
        }
        // Runs for refused files too, where buf is null, which CmsvFree accepts.
        CmsvFree(buf);
    }
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(InternalReadFile("", &buf, &len), 0x88100001u);
    // The logged number is 0x88000101 in decimal, while the call returned 0x88100001: for an empty
    // path the log and the return value carry different codes.
    EXPECT_TRUE(Logged("errcode=2281701633, message:Empty file path."));
    EXPECT_EQ(InternalReadFile(sandbox_.Path("missing.bin").c_str(), &buf, &len), 0x88000101u);
    EXPECT_TRUE(Logged("message:Can not open file."));
}

TEST_F(CmsvHooksTest, LogCallbackFormatsIntoOneOperationLogLine) {
    // The argument "x%sy" holds a conversion of its own and must come out unchanged, which shows
    // that the formatted text is not used as a format a second time. The code 0x88200309 is logged
    // in decimal as 2283799305.
    CmsvLogCallback(0, "cmsv_log.log", 42, "SomeFunction", 0x88200309u, "value %d of %s", 7, "x%sy");
    std::regex line(
        "CRL MAJOR root \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 127\\.0\\.0\\.1 CHECK_TOOL: "
        "\\[cmsv\\]\\[SomeFunction:42\\]: errcode=2283799305, message:value 7 of x%sy\n\n");
    EXPECT_TRUE(std::regex_search(sandbox_.ReadLog(), line)) << sandbox_.ReadLog();

    // A null format is allowed and gives an empty message; the line is still written.
    CmsvLogCallback(1, "cmsv_log.log", 5, "Warned", 1, nullptr);
    EXPECT_TRUE(Logged("[cmsv][Warned:5]: errcode=1, message:\n\n"));
    // Level 3 is written when it goes through CmsvLogPrint, whereas CmsvLogCallback drops the same
    // level, as the next test shows.
    CmsvLogPrint(3, "cmsv_log.log", 6, "Suggested", 2, "hint");
    EXPECT_TRUE(Logged(" SUGGESTION root "));
    EXPECT_TRUE(Logged("[cmsv][Suggested:6]: errcode=2, message:hint\n\n"));
}

TEST_F(CmsvHooksTest, LogCallbackDropsOtherLevelsAndNullNames) {
    CmsvLogCallback(2, "cmsv_log.log", 1, "Level2", 0, "x");
    CmsvLogCallback(3, "cmsv_log.log", 1, "Level3", 0, "x");
    CmsvLogCallback(0, nullptr, 1, "NoLabel", 0, "x");
    CmsvLogCallback(0, "cmsv_log.log", 1, nullptr, 0, "x");
    // Comparing the whole log with an empty string covers all four calls at once: two unaccepted
    // levels, a null label and a null function name.
    EXPECT_EQ(sandbox_.ReadLog(), "");
}

TEST_F(CmsvHooksTest, OverlongMessageFallsBackToTheUnformattedFormat) {
    // 3000 characters are too many for the formatted message, so two lines result: a notice that
    // formatting failed, then the raw format, here the literal "%s", in place of the message.
    std::string big(3000, 'm');
    CmsvLogCallback(0, "cmsv_log.log", 9, "Long", 3, "%s", big.c_str());
    EXPECT_TRUE(Logged("[cmsv][Long:9]: errcode=3, message:format log message failed.\n\n"));
    EXPECT_TRUE(Logged("[cmsv][Long:9]: errcode=3, message:%s\n\n"));
}

}  // namespace
