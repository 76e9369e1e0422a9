// Signature type selection from pss.cfg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "imgcheck_sandbox.h"
#include "psscfg.h"

namespace {

TEST(PssCfgTest, Table) {
    // A line longer than the 1023 characters read at once is dropped whole:
    // its tail is no line of its own.
    const std::string overLong = std::string(1023, 'x') + "pkcs=off\n";
    // The filler and "pkcs=on" form one line of 1507 characters, which is dropped. Reading then
    // resumes at "pkcs=off", so the result is sign type 1.
    const std::string overLongThenValid = std::string(1500, 'x') + "pkcs=on\npkcs=off\n";
    struct Case {
        const char *name;
        const char *content;  // nullptr: no file
        // 0x88000102 means that no usable pkcs line was found, 0x88100001 that its value is
        // neither "on" nor "off". Matching is exact: "ON" and a value with a trailing carriage
        // return are both refused.
        uint32_t code;
        // 0 for "on" and for an absent file, 1 for "off".
        uint32_t signType;
        const char *logged;
    } cases[] = {
        {"absent", nullptr, 0, 0, "The pss.cfg doesn't exist. (content=\"on\")"},
        {"on", "pkcs=on\n", 0, 0, "The pss.cfg does exist. (content=\"on\")"},
        {"off", "pkcs=off\n", 0, 1, "The pss.cfg does exist. (content=\"off\")"},
        {"no newline", "pkcs=off", 0, 1, ""},
        {"first line wins", "# pkcs comment\npkcs=off\npkcs=on\n", 0, 1, ""},
        {"blanks around =", "pkcs = off\n", 0x88000102u, 0, "Failed to search pss configuration."},
        {"blank then valid", "pkcs = on\npkcs=off\n", 0, 1, ""},
        {"key only", "pkcs\npkcs=\n", 0x88000102u, 0, ""},
        {"prefix key", "xpkcs=off\npkcsx=off\n", 0x88000102u, 0, ""},
        {"empty lines", "\n\n\npkcs=off\n", 0, 1, ""},
        {"value ends at next =", "pkcs=off=on\n", 0, 1, ""},
        {"other value", "pkcs=maybe\n", 0x88100001u, 0, "The configuration in pss.cfg is invalid."},
        {"uppercase", "pkcs=ON\n", 0x88100001u, 0, ""},
        {"crlf", "pkcs=off\r\n", 0x88100001u, 0, ""},
        {"no pkcs line", "other=1\n", 0x88000102u, 0, "Failed to invoke get_psscfg_by_local_file."},
        {"empty file", "", 0x88000102u, 0, ""},
        {"over-long line", overLong.c_str(), 0x88000102u, 0, "Failed to search pss configuration."},
        {"over-long line then valid", overLongThenValid.c_str(), 0, 1, ""},
    };
    for (const auto &c : cases) {
        // A new sandbox for each row, so neither pss.cfg nor log lines carry over.
        ImgcheckSandbox sandbox;
        sandbox.UseInProcess();
        if (c.content != nullptr) {
            sandbox.WritePssCfg(c.content);
        }
        // A value that no sign type uses, so an untouched output can be told from one set to 0.
        uint32_t signType = 77;
        EXPECT_EQ(get_psscfg(&signType), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(signType, c.signType) << c.name;
        } else {
            // A failed call must leave the caller's variable as it was.
            EXPECT_EQ(signType, 77u) << c.name;
        }
        EXPECT_NE(sandbox.ReadLog().find(c.logged), std::string::npos) << c.name << "\n" << sandbox.ReadLog();
    }
}

TEST(PssCfgTest, FifoIsRefusedWithoutWaiting) {
    ImgcheckSandbox sandbox;
    sandbox.UseInProcess();
    // Without a writer, a blocking open would never return; the call has to fail and log instead.
    ASSERT_EQ(mkfifo(sandbox.PssCfgPath().c_str(), 0600), 0);
    uint32_t signType = 77;
    EXPECT_EQ(get_psscfg(&signType), 0x88000102u);
    EXPECT_EQ(signType, 77u);
    EXPECT_NE(sandbox.ReadLog().find("Failed to open pss.cfg."), std::string::npos);
}

TEST(PssCfgTest, BadArguments) {
    ImgcheckSandbox sandbox;
    sandbox.UseInProcess();
    char out[8];
    EXPECT_EQ(get_psscfg(nullptr), 0x88100001u);
    EXPECT_EQ(get_psscfg_by_local_file(nullptr, 8), 0x88100001u);
    EXPECT_EQ(get_psscfg_by_local_file(out, 0), 0x88100001u);
    EXPECT_EQ(get_psscfg_by_local_file(out, 1025), 0x88100001u);
    // stdin serves only as a non-null stream; the zero length must be refused before anything is
    // read from it.
    EXPECT_EQ(search_pss_config(stdin, "=", "pkcs", out, 0), 0x88100001u);
    EXPECT_NE(sandbox.ReadLog().find("The variable len is invalid. (len=0)"), std::string::npos);
    EXPECT_NE(sandbox.ReadLog().find("The variable sign is NULL."), std::string::npos);
    // A value longer than the output fails the bounded copy.
    sandbox.WritePssCfg("pkcs=offoffoff\n");
    FILE *file = fopen(sandbox.PssCfgPath().c_str(), "r");
    ASSERT_NE(file, nullptr);
    // "offoffoff" needs 10 bytes with its terminator but only 4 are offered, so the call fails
    // rather than returning a shortened value.
    EXPECT_EQ(search_pss_config(file, "=", "pkcs", out, 4), 0x88000002u);
    // The stream still belongs to the caller after a failed search.
    fclose(file);
}

}  // namespace
