// Image layout, operation 0 (the image's CRL) and operation 4 (the counter).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "image_layout.h"
#include "imgcheck_sandbox.h"
#include "verify_tool.h"

namespace {

// Each row builds one image from `build` and states what parse_image_file must return for it. The
// offsets are compared only when `code` is 0, while the log text is looked for in both outcomes.
struct LayoutCase {
    const char *name;
    const char *pss;  // nullptr: no pss.cfg
    std::vector<std::string> build;
    // The sign type affects the failure code: a block that does not fit gives 6 under pkcs=off,
    // but 0x88100001 when there is no pss.cfg.
    uint32_t code;
    // The rows follow 0x10020 plus the body length rounded down to 16, computed in 32 bits. A
    // length of 0x11 gives 0x10020 + 0x10 = 0x10030, and 0xFFFFFFF0 wraps round to 0x10010.
    uint64_t cmsHeader;  // expected offsets when code is 0
    // Distance from the CMS header to the INI header, 0x2000 or 0x4000 in the rows that parse. The
    // CRL header comes a fixed 2048 bytes after the INI header, whichever area applies.
    uint32_t area;
    const char *logged;
};

// GoogleTest finds this overload by argument lookup and prints the row name in failures; without
// it the struct would be dumped as raw bytes.
void PrintTo(const LayoutCase &c, std::ostream *os) {
    *os << c.name;
}

class ImageLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ImageLayoutTest, ParsesOrRefuses) {
    const LayoutCase &c = GetParam();
    ImgcheckSandbox sandbox;
    sandbox.UseInProcess();
    // The file has to exist before the parse, which takes the sign type from it. Leaving it out is
    // a valid setup, not an error.
    if (c.pss != nullptr) {
        sandbox.WritePssCfg(c.pss);
    }
    ASSERT_EQ(sandbox.MakeImage("image.bin", c.build), 0);
    // Zeroed, because crl_data_free is called on this record even when the parse has failed.
    crl_data record{};
    image_block_info info{};
    EXPECT_EQ(parse_image_file(sandbox.Path("image.bin").c_str(), &record, &info), c.code);
    if (c.code == 0) {
        // Stops here on a null header, since the pointer subtractions below would be meaningless.
        ASSERT_NE(info.cms.header, nullptr);
        // The block pointers point into record.image, so subtracting its start turns them into
        // offsets. They must not be used once the record has been freed.
        EXPECT_EQ((uint64_t)(info.cms.header - record.image), c.cmsHeader);
        EXPECT_EQ((uint64_t)(info.ini.header - record.image), c.cmsHeader + c.area);
        EXPECT_EQ((uint64_t)(info.crl.header - record.image), c.cmsHeader + c.area + 2048);
        // The CRL is the last block, and its data must end exactly where the image ends.
        EXPECT_EQ(info.crl.data + info.crl.size, record.image + record.image_len);
        EXPECT_EQ(info.cms.data, info.cms.header + 16);
    }
    EXPECT_NE(sandbox.ReadLog().find(c.logged), std::string::npos) << sandbox.ReadLog();
    // Called after success and failure alike; it must leave the image pointer null in both cases.
    crl_data_free(&record);
    EXPECT_EQ(record.image, nullptr);
}

// Logged when the 0x2000 area does not fit and the parse retries as sign type 1 with the 0x4000
// area. The size is printed in hex without a prefix, hence 4000.
const char kSwitch[] = "change sign type retry. after change. (sign_type=1; cms_file_size=4000;";

// In TruncatedPss the CRL header is at 0x10120 + 0x4000 + 0x800 = 0x14920. Its data starts 16
// bytes later and needs 0x40 bytes, so it would end at 0x14970, past the cut at 0x14960. In
// CrlPastEndAfterSwitch, 0x14930 + 0x1000 = 0x15930 exceeds 0x15800. The CRL size limit is tested
// on both sides: 0x200000 parses and 0x200001 does not. Row names become test names, so they must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageLayoutTest,
    ::testing::Values(
        LayoutCase{"L0", nullptr, {"--body-len", "0"}, 0, 0x10020, 0x2000, ""},
        LayoutCase{"L11", nullptr, {"--body-len", "0x11"}, 0, 0x10030, 0x2000, ""},
        LayoutCase{"L20", "pkcs=on\n", {"--body-len", "0x20"}, 0, 0x10040, 0x2000, ""},
        LayoutCase{
            "L100Big", nullptr, {"--body-len", "0x100000", "--cms-size", "0x2000"}, 0, 0x110020, 0x2000, ""},
        LayoutCase{"Area4000Switches", nullptr, {"--area", "0x4000"}, 0, 0x10120, 0x4000, kSwitch},
        LayoutCase{"PssOffArea4000",
                   "pkcs=off\n",
                   {"--area", "0x4000", "--cms-size", "0x4000"},
                   0,
                   0x10120,
                   0x4000,
                   ""},
        LayoutCase{"PssOffMismatch",
                   "pkcs=off\n",
                   {},
                   6,
                   0,
                   0,
                   "cms[0x100] or ini[0x0] or crl[0x0] size not valid."},
        LayoutCase{"PssInvalid",
                   "pkcs=x\n",
                   {},
                   0x88100001u,
                   0,
                   0,
                   "Failed to invoke the get_psscfg. (ret=2282749953)"},
        LayoutCase{"NoMagic",
                   nullptr,
                   {"--no-magic"},
                   0x88100001u,
                   0,
                   0,
                   "this image file do not have cms crl file."},
        LayoutCase{
            "Truncated", nullptr, {"--truncate", "0x12800"}, 0x88100001u, 0, 0, "image block out of range."},
        LayoutCase{"TruncatedPss",
                   "pkcs=off\n",
                   {"--area", "0x4000", "--truncate", "0x14960"},
                   6,
                   0,
                   0,
                   "cms[0x100] or ini[0x80] or crl[0x40] size not valid."},
        LayoutCase{"CrlPastEndAfterSwitch",
                   nullptr,
                   {"--area", "0x4000", "--crl-size", "0x1000", "--truncate", "0x15800"},
                   0x88100001u,
                   0,
                   0,
                   "image block out of range. (offset=0x14930; len=0x1000;"},
        LayoutCase{"LWrapsAround", nullptr, {"--body-len", "0xFFFFFFF0"}, 0, 0x10010, 0x2000, ""},
        LayoutCase{"LWrapsNoBlocks",
                   nullptr,
                   {"--body-len", "0xFFFFFFF0", "--no-blocks"},
                   0x88100001u,
                   0,
                   0,
                   "image block out of range. (offset=0x10010; len=0x10;"},
        LayoutCase{"HugeLNoBlocks",
                   nullptr,
                   {"--body-len", "0xFFFEFFD0", "--no-blocks"},
                   0x88100001u,
                   0,
                   0,
                   "image block out of range. (offset=0xfffffff0; len=0x10;"},
        LayoutCase{"CmsSizeZero",
                   nullptr,
                   {"--cms-size", "0"},
                   0x88100001u,
                   0,
                   0,
                   "Size invalid. (cms_size=0x0; ini_size=0x80; crl_size=0x40)"},
        LayoutCase{
            "CmsOverArea", nullptr, {"--cms-size-field", "0x2001"}, 0x88100001u, 0, 0, "Size invalid."},
        LayoutCase{"IniOver2048", nullptr, {"--ini-size-field", "0x801"}, 0x88100001u, 0, 0, "Size invalid."},
        LayoutCase{"CrlEmpty", nullptr, {"--crl-size", "0"}, 0x88100001u, 0, 0, "Size invalid."},
        LayoutCase{"CrlTooBig", nullptr, {"--crl-size", "0x200001"}, 0x88100001u, 0, 0, "crl_size=0x200001)"},
        LayoutCase{"CrlMax", nullptr, {"--crl-size", "0x200000"}, 0, 0x10120, 0x2000, ""},
        LayoutCase{"TooSmallForAnImage",
                   nullptr,
                   {"--no-blocks", "--truncate", "0xFFFF"},
                   0x88000001u,
                   0,
                   0,
                   "imagefile_size out of range. (size=0xffff)"}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

TEST(ImageLayoutBoundsTest, BufferTooShortForTheMagic) {
    ImgcheckSandbox sandbox;
    sandbox.UseInProcess();
    std::vector<uint8_t> small(0x490, 0);
    crl_data record{};
    // The record only borrows the vector's memory, so this test must not pass it to crl_data_free.
    record.image = small.data();
    record.image_len = small.size();
    image_block_info info{};
    EXPECT_EQ(parse_image_blocks(&record, &info), 0x88100001u);
    // A null record gets the same code as a buffer that is too short.
    EXPECT_EQ(parse_image_blocks(nullptr, &info), 0x88100001u);
}

class ImageOperationTest : public ::testing::Test {
  protected:
    ToolRun Run(const std::vector<std::string> &args) { return sandbox_.Run(args); }
    // Path as the tool sees it, for arguments and logged text. Calls made by the test itself use
    // sandbox_.Path instead.
    std::string T(const std::string &name) const { return sandbox_.ToolPath(name); }
    // Searches the whole log, which keeps growing over the runs of one test, so a check after a
    // loop can still find lines from earlier rows.
    bool Logged(const std::string &text) const { return sandbox_.ReadLog().find(text) != std::string::npos; }
    ImgcheckSandbox sandbox_;
};

TEST_F(ImageOperationTest, Operation0WritesTheImagesCrl) {
    ASSERT_EQ(sandbox_.MakeImage("image.bin", {"--crl", FixturePath("sample-crl.der")}), 0);
    // The output file already has content, so the run has to replace it; any byte left over would
    // make cmp fail.
    WriteFile(sandbox_.Path("out.crl"), "previous content that is longer than nothing");
    ToolRun run = Run({"0", T("image.bin"), T("out.crl")});
    EXPECT_EQ(run.status, 0) << sandbox_.ReadLog();
    EXPECT_EQ(RunShell("cmp -s " + FixturePath("sample-crl.der") + " " + sandbox_.Path("out.crl")), 0);
    // Besides being identical to the fixture, the output must parse as a DER CRL.
    EXPECT_EQ(RunShell("openssl crl -inform DER -noout -in " + sandbox_.Path("out.crl")), 0);
    EXPECT_TRUE(Logged("get image crl file. (image path=\"" + T("image.bin") + "\"; crl_out_path=\"" +
                       T("out.crl") + "\")\n\n"));
    EXPECT_TRUE(Logged("orvane crl tool operation. (result=0x0)"));
}

TEST_F(ImageOperationTest, Operation0Failures) {
    ASSERT_EQ(sandbox_.MakeImage("image.bin", {}), 0);
    ASSERT_EQ(sandbox_.MakeImage("nomagic.bin", {"--no-magic"}), 0);
    ASSERT_EQ(sandbox_.MakeImage("small.bin", {"--no-blocks", "--truncate", "0xFFFF"}), 0);
    WriteFile(sandbox_.Path("victim"), "keep");
    // The link target is resolved when the tool opens it, so it uses the tool's view of the path;
    // the link itself is created through the test's view.
    ASSERT_EQ(symlink(T("victim").c_str(), sandbox_.Path("link.crl").c_str()), 0);
    // A second name for the same file. Comparing path strings would miss it, so the tool has to
    // recognise the input file by identity.
    ASSERT_EQ(link(sandbox_.Path("image.bin").c_str(), sandbox_.Path("hard.crl").c_str()), 0);
    // Nobody ever writes to this FIFO, so a plain blocking open for reading would hang the run
    // instead of failing.
    ASSERT_EQ(mkfifo(sandbox_.Path("fifo.bin").c_str(), 0600), 0);
    const std::string image = ReadFile(sandbox_.Path("image.bin"));
    struct Case {
        std::string image;
        std::string out;
        const char *pss;
        int status;
        // The return code is printed as signed here: -2013265919 is 0x88000001, the code the
        // layout table expects for an image that is too small.
        const char *logged;
    } cases[] = {
        {"image.bin", "missing.crl", nullptr, 1, "fopen failed. (out_path=\""},
        {"image.bin", "link.crl", nullptr, 1, "fopen failed. (out_path=\""},
        {"nomagic.bin", "victim", nullptr, 1, "parse image file, image file do not have crl file."},
        {"missing.bin", "victim", nullptr, 1, "parse image file failed. (ret=-2013265919)"},
        {"small.bin", "victim", nullptr, 1, "imagefile_size out of range. (size=0xffff)"},
        {"image.bin", "image.bin", nullptr, 1, "output file is the input file. (out_path=\""},
        {"image.bin", "hard.crl", nullptr, 1, "output file is the input file. (out_path=\""},
        {"fifo.bin", "victim", nullptr, 1, "open crl file failed. (file=\""},
        {"image.bin", "victim", "pkcs=off\n", 6, "get_image_crl_file failed. (ret=6)"},
    };
    for (const auto &c : cases) {
        // The file stays in place for later runs, so the row that sets it has to be the last one.
        if (c.pss != nullptr) {
            sandbox_.WritePssCfg(c.pss);
        }
        ToolRun run = Run({"0", T(c.image), T(c.out)});
        EXPECT_EQ(run.status, c.status) << c.image << " " << c.out;
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
        // Checked after every row, including the one whose output is a symlink to this file.
        EXPECT_EQ(ReadFile(sandbox_.Path("victim")), "keep");
    }
    EXPECT_TRUE(Logged("this image file do not have cms crl file."));
    // Comes from the pkcs=off row, whose status 6 is also the logged result.
    EXPECT_TRUE(Logged("orvane crl tool operation. (result=0x6)\n\n"));
    // The output file has to exist beforehand; a failed run must not create it.
    EXPECT_EQ(access(sandbox_.Path("missing.crl").c_str(), F_OK), -1);
    EXPECT_EQ(ReadFile(sandbox_.Path("image.bin")), image);
}

TEST_F(ImageOperationTest, Operation4Table) {
    ASSERT_EQ(sandbox_.MakeImage("tail.bin", {"--tail-counter", "0x5a5aa5a5:42"}), 0);
    // The largest 32-bit counter, which shows that the value is printed as unsigned.
    ASSERT_EQ(
        sandbox_.MakeImage("body.bin", {"--body-len", "0x20", "--body-counter", "0x5a5aa5a5:4294967295"}), 0);
    // The tail flag is one less than the accepted 0x5a5aa5a5 and the body flag has its halves
    // swapped, so each record is present but must be rejected.
    ASSERT_EQ(sandbox_.MakeImage("badflag.bin",
                                 {"--tail-counter", "0x5a5aa5a4:42", "--body-counter", "0xa5a55a5a:1"}),
              0);
    ASSERT_EQ(sandbox_.MakeImage("short.bin", {"--no-blocks", "--truncate", "1000"}), 0);
    // The body counter would be the last 8 bytes of the body, at 0x10000 + 0x100000 - 8 = 1114104,
    // while the file is cut to 0x20000 = 131072 bytes.
    ASSERT_EQ(
        sandbox_.MakeImage("farbody.bin", {"--body-len", "0x100000", "--no-blocks", "--truncate", "0x20000"}),
        0);
    ASSERT_EQ(mkfifo(sandbox_.Path("fifo.bin").c_str(), 0600), 0);
    // Kept to prove that naming tail.bin as its own output leaves it unchanged. The expected tail
    // bytes below need the explicit length 8, because a plain C string would end at the first
    // zero.
    const std::string tail = ReadFile(sandbox_.Path("tail.bin"));
    // The tail record as bytes: A5 A5 5A 5A 2A 00 00 00.
    EXPECT_EQ(ReadFile(sandbox_.Path("tail.bin")).substr(ReadFile(sandbox_.Path("tail.bin")).size() - 8),
              std::string("\xA5\xA5\x5A\x5A\x2A\x00\x00\x00", 8));
    struct Case {
        // "1" reads the counter from the end of the file, "0" reads it from the body, and "5" is
        // refused.
        std::string type;
        std::string image;
        std::string out;
        int status;
        const char *content;  // expected output file, when status is 0
        // The decimal 2281701633 is 0x88000101, seen for both an output and an input that do not
        // exist.
        const char *logged;
    } cases[] = {
        {"1", "tail.bin", "out", 0, "IMAGE_NVCNT=42\n", ""},
        {"0", "body.bin", "out", 0, "IMAGE_NVCNT=4294967295\n", ""},
        {"1", "badflag.bin", "out", 2, nullptr,
         "image flag not valid, image nvcnt not exist. (flag=0x5a5aa5a4)"},
        {"0", "badflag.bin", "out", 2, nullptr, "get_cms_image_nvcnt failed. (ret=1)"},
        {"5", "tail.bin", "out", 2, nullptr, "image type not support. (type=5)"},
        {"1", "tail.bin", "missing", 2, nullptr, "write_nvcnt_to_file failed. (ret=2281701633)"},
        {"1", "missing.bin", "out", 2, nullptr, "get_soc_image_nvcnt failed. (ret=2281701633)"},
        {"0", "short.bin", "out", 2, nullptr, "CmsvFileRead failed. (read_count=1000)"},
        {"0", "farbody.bin", "out", 2, nullptr,
         "file_size or offset invalid. (file_size=131072; offset=1114104)"},
        {"1", "tail.bin", "tail.bin", 2, nullptr, "output file is the input file. (out_path=\""},
        {"1", "fifo.bin", "out", 2, nullptr, "open crl file failed. (path=\""},
    };
    for (const auto &c : cases) {
        // Recreated empty for each row, since the tool needs an existing output and a counter from
        // an earlier row must not remain.
        WriteFile(sandbox_.Path("out"), "");
        ToolRun run = Run({"4", c.type, T(c.image), T(c.out)});
        EXPECT_EQ(run.status, c.status) << c.type << " " << c.image;
        if (c.content != nullptr) {
            EXPECT_EQ(ReadFile(sandbox_.Path("out")), c.content);
        }
        EXPECT_TRUE(Logged(c.logged)) << c.logged << "\n" << sandbox_.ReadLog();
    }
    EXPECT_TRUE(Logged("get_image_nvcnt failed. (ret=2)"));
    EXPECT_EQ(ReadFile(sandbox_.Path("tail.bin")), tail);
}

TEST(ImageNvcntTest, UnknownCounterTypeIsThree) {
    ImgcheckSandbox sandbox;
    sandbox.UseInProcess();
    nvcnt_record record{};
    // An unknown counter type is reported by its own code, 3, although the paths given here are
    // only placeholders.
    EXPECT_EQ(get_image_nvcnt(3, "x", &record, "y"), 3u);
    EXPECT_NE(sandbox.ReadLog().find("nvcnt_type is invalid. (nvcnt_type=3)"), std::string::npos);
    // The fixed-address variant reads the record at offset 0.
    WriteFile(sandbox.Path("fix.bin"), std::string("\xA5\xA5\x5A\x5A\x07\x00\x00\x00", 8));
    // The output file is created first here too, as for operation 4.
    WriteFile(sandbox.Path("fix.out"), "");
    EXPECT_EQ(get_image_nvcnt_fix_addr(1, sandbox.Path("fix.bin").c_str(), sandbox.Path("fix.out").c_str()),
              0u);
    EXPECT_EQ(ReadFile(sandbox.Path("fix.out")), "IMAGE_NVCNT=7\n");
    // Only the type differs from the successful call above, so the 2 is caused by the type.
    EXPECT_EQ(get_image_nvcnt_fix_addr(2, sandbox.Path("fix.bin").c_str(), sandbox.Path("fix.out").c_str()),
              2u);
}

}  // namespace
