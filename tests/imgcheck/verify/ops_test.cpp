// Operations 1 to 3 end to end: the sandboxed imgcheck with the built-in
// sample roots, on CRL files and images made from the verify fixtures; exit
// statuses and the retry lines of the operation log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "imgcheck_sandbox.h"
#include "verify_support.h"

namespace {

using verify_test::VerifyPath;

class ImgcheckOpsTest : public ::testing::Test {
  protected:
    // Copies a verify fixture into the sandbox; returns the tool's path.
    std::string Put(const std::string &name) {
        WriteFile(sandbox_.Path(name), ReadFile(VerifyPath(name)));
        return sandbox_.ToolPath(name);
    }
    std::string Image(const std::string &name, const std::string &cms, const std::string &ini,
                      const std::string &area = "0x2000") {
        EXPECT_EQ(
            sandbox_.MakeImage(name, {"--cms", VerifyPath(cms), "--ini", ini, "--crl",
                                      VerifyPath("p1-crl-t.der"), "--area", area, "--body-len", "0x1234"}),
            0);
        return sandbox_.ToolPath(name);
    }
    int Status(const std::vector<std::string> &args) { return sandbox_.Run(args).status; }
    bool Logged(const std::string &text) { return sandbox_.ReadLog().find(text) != std::string::npos; }

    ImgcheckSandbox sandbox_;
};

TEST_F(ImgcheckOpsTest, CheckOneCrlFile) {
    EXPECT_EQ(Status({"2", Put("p1-crl-t.pem")}), 0);
    EXPECT_EQ(Status({"2", Put("p1-crl-t.der")}), 0);
    EXPECT_EQ(Status({"2", Put("pss-crl-t.pem")}), 0);  // valid under the retry root
    EXPECT_TRUE(Logged("cmp_crl_validity check failed, try change sign_type check again. (sign_type=0)\n\n"));
    EXPECT_EQ(Status({"2", Put("p1-crl-dup.pem")}), 3);
    sandbox_.WritePssCfg("pkcs=off\n");
    EXPECT_EQ(Status({"2", Put("p1-crl-dup.pem")}), 6);
    EXPECT_TRUE(
        Logged("cmp_crl_timestamp check failed, try change sign_type check again. (sign_type=1)\n\n"));
}

TEST_F(ImgcheckOpsTest, CompareUpdateWithDeviceCrl) {
    std::string t = Put("p1-crl-t.pem");
    std::string t1 = Put("p1-crl-t1.pem");
    WriteFile(sandbox_.Path("broken.crl"), std::string(200, 'x'));
    ASSERT_EQ(mkfifo(sandbox_.Path("fifo.crl").c_str(), 0600), 0);
    std::string broken = sandbox_.ToolPath("broken.crl");
    struct Case {
        std::string update, device;
        int status;
    } cases[] = {
        {t1, t, 1},
        {t, t1, 2},
        {t, t, 0},
        {broken, t, 4},
        {t, broken, 5},
        {broken, broken, 3},
        {sandbox_.ToolPath("missing.crl"), t, 1},  // the open error 0x88000101
        {sandbox_.ToolPath("fifo.crl"), t, 1},     // refused, not waited on
        {Put("p1-crl-mixed-a.pem"), Put("p1-crl-mixed-b.pem"), 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Status({"1", c.update, c.device}), c.status) << c.update << " " << c.device;
    }
    EXPECT_TRUE(Logged("device crl is valid , update crl has destroyed!\r\n\n"));
    EXPECT_TRUE(Logged("device crl has destroyed, update crl is valid!\r\n\n"));
    EXPECT_TRUE(Logged("both crl error!\r\n\n"));
}

TEST_F(ImgcheckOpsTest, UpdateOfTheNextSignatureGeneration) {
    // Type 0 configured; the update is chained to the RSASSA-PSS root.
    EXPECT_EQ(Status({"1", Put("pss-crl-t.pem"), Put("p1-crl-t.pem")}), 5);
    EXPECT_TRUE(Logged("local crl and update crl are both valid!\r\n\n"));
}

TEST_F(ImgcheckOpsTest, VerifyImages) {
    std::string crl = Put("p1-crl-t.pem");
    std::string ini = VerifyPath("content.ini");
    WriteFile(sandbox_.Path("flipped.ini"), ReadFile(ini));
    std::string flipped = ReadFile(ini);
    flipped[10] ^= 0x01;
    WriteFile(sandbox_.Path("flipped.ini"), flipped);

    EXPECT_EQ(Status({"3", crl, Image("good.img", "p1-sig.der", ini)}), 0);
    EXPECT_FALSE(Logged("try change sign_type"));
    ASSERT_EQ(mkfifo(sandbox_.Path("fifo.img").c_str(), 0600), 0);
    EXPECT_EQ(Status({"3", crl, sandbox_.ToolPath("fifo.img")}), 255);  // refused, not waited on
    EXPECT_EQ(Status({"3", crl, Image("flipped.img", "p1-sig.der", sandbox_.Path("flipped.ini"))}), 255);
    EXPECT_TRUE(Logged("cms final failed "));
    EXPECT_EQ(Status({"3", crl, Image("revoked.img", "p1-sig-revoked.der", ini)}), 255);
    EXPECT_TRUE(Logged("The certificate was revoked.\r\n"));
    // Its CA revoked by the root; the CRL of a re-keyed CA of the same name
    // does not make the old CA's signer valid.
    EXPECT_EQ(Status({"3", Put("p1-crl-rekeyed.pem"), Image("rekeyed.img", "p1-sig.der", ini)}), 255);

    // An image of the RSASSA-PSS generation passes on the retry.
    EXPECT_EQ(Status({"3", Put("pss-crl-t.pem"), Image("pss.img", "pss-sig.der", ini)}), 0);
    EXPECT_TRUE(
        Logged("verify_img_by_crl check failed, try change sign_type check again. (sign_type=0)\n\n"));
}

TEST_F(ImgcheckOpsTest, VerifyImagesWithPssConfigured) {
    sandbox_.WritePssCfg("pkcs=off\n");
    std::string ini = VerifyPath("content.ini");
    EXPECT_EQ(Status({"3", Put("pss-crl-t.pem"), Image("pss.img", "pss-sig.der", ini, "0x4000")}), 0);
    EXPECT_EQ(Status({"3", Put("p1-crl-t.pem"), Image("revoked.img", "p1-sig-revoked.der", ini, "0x4000")}),
              6);
    EXPECT_TRUE(Logged("verify_image_file fail, ret="));
}

}  // namespace
