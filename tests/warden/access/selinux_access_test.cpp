// Runs with the fake libselinux preloaded (see tests/platform/fakeselinux).
#include "warden/access/selinux_access.h"

#include <gtest/gtest.h>
#include <selinux/context.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

class SelinuxAccess : public ::testing::Test {
  protected:
    // First member: removed last, after whatever the test left in it.
    testsupport::TempDir temp_;
    void SetUp() override {
        folder = temp_.path();
        journal = folder + "/journal";
        setenv("STUB_JOURNAL", journal.c_str(), 1);
        // These are cleared before each test because the tests set them and never unset them.
        // Without this loop, FAKE_SELINUX_ENABLED=1 from one test would still hold in the next one
        // run in the same process, and the checks of the off state would fail.
        for (const char *name : {"FAKE_SELINUX_ENABLED", "FAKE_SELINUX_ENFORCE", "FAKE_SELINUX_VALID",
                                 "FAKE_SELINUX_PIDCON", "FAKE_SELINUX_SELFCON", "FAKE_SELINUX_ACCESS"}) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        unsetenv("STUB_JOURNAL");
    }
    std::vector<std::string> Journal() { return testsupport::ReadLines(journal); }
    std::string folder;
    std::string journal;
};

TEST_F(SelinuxAccess, GettersAnswerOneAndSettersZeroWhileOff) {
    // A marker address that is never dereferenced. Finding it unchanged below shows that the
    // getters leave the output alone while SELinux is off, so a caller that gets 1 has nothing to
    // read or free.
    char *context = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(IsAuthEnabled(), 0);
    EXPECT_EQ(AuthGetPidCon(1, &context), 1);
    EXPECT_EQ(AuthGetCon(&context), 1);
    EXPECT_EQ(context, reinterpret_cast<char *>(0x1));
    EXPECT_EQ(AuthSetFileCon("/tmp/x", "a"), 0);
    EXPECT_EQ(AuthSelinuxSetFileCon("/tmp/x", "a"), 0);
    EXPECT_EQ(AuthSetCon("a"), 0);
    EXPECT_TRUE(Journal().empty());  // nothing reached libselinux
}

TEST_F(SelinuxAccess, WrappersPassThroughWhileOn) {
    setenv("FAKE_SELINUX_ENABLED", "1", 1);
    setenv("FAKE_SELINUX_ENFORCE", "1", 1);
    setenv("FAKE_SELINUX_VALID", "system_u:object_r:a_t:s0", 1);
    // The value pairs one pid with its context, so pid 42 is answered below and pid 43 fails with
    // -1.
    setenv("FAKE_SELINUX_PIDCON", "42=system_u:object_r:b_t:s0", 1);
    setenv("FAKE_SELINUX_SELFCON", "system_u:object_r:self_t:s0", 1);
    EXPECT_EQ(IsAuthEnabled(), 1);
    EXPECT_EQ(AuthSecurityGetEnforce(), 1);
    EXPECT_EQ(AuthSecurityCheckContext("system_u:object_r:a_t:s0"), 0);
    EXPECT_NE(AuthSecurityCheckContext("system_u:object_r:z_t:s0"), 0);

    char *context = nullptr;
    ASSERT_EQ(AuthGetPidCon(42, &context), 0);
    EXPECT_STREQ(context, "system_u:object_r:b_t:s0");
    AuthFreeCon(context);
    EXPECT_EQ(AuthGetPidCon(43, &context), -1);
    ASSERT_EQ(AuthGetCon(&context), 0);
    EXPECT_STREQ(context, "system_u:object_r:self_t:s0");
    AuthFreeCon(context);

    EXPECT_EQ(AuthSetFileCon("/tmp/f", "ctx"), 0);
    // An unusual code shows that the wrapper hands back setcon's own result instead of reducing it
    // to -1. SetUp does not clear this variable, so the test has to unset it itself.
    setenv("STUB_RC_setcon", "-13", 1);
    EXPECT_EQ(AuthSetCon("ctx2"), -13);
    unsetenv("STUB_RC_setcon");
    auto lines = Journal();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "fakeselinux setfilecon path=/tmp/f context=ctx"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "fakeselinux setcon context=ctx2"), lines.end());
}

TEST_F(SelinuxAccess, RestoreConFlagTable) {
    struct Case {
        uint32_t in;
        // Each of the three low input bits selects its own restorecon flag, and combined bits are
        // ORed: 7 gives 0x400 | 0x1000 | 0x2000 = 0x3400. Higher bits are dropped, so 0xfffffff8
        // passes 0x0.
        const char *passed;
    } cases[] = {{0, "0x0"}, {1, "0x400"}, {2, "0x1000"}, {4, "0x2000"}, {7, "0x3400"}, {0xfffffff8, "0x0"}};
    for (const auto &c : cases) {
        EXPECT_EQ(AuthRestoreCon("/p", c.in), 0);
        EXPECT_EQ(AuthSelinuxRestoreCon("/q", c.in), 0);
        auto lines = Journal();
        // The journal keeps growing across the cases, so only its last two lines belong to this
        // one. The size check must stop the test first, as size() - 2 is unsigned and would wrap
        // on a shorter journal.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2],
                  std::string("fakeselinux selinux_restorecon path=/p flags=") + c.passed);
        EXPECT_EQ(lines.back(), std::string("fakeselinux selinux_restorecon path=/q flags=") + c.passed);
    }
}

TEST_F(SelinuxAccess, ComputeAvWritesDecisionOrNothingGranted) {
    setenv("FAKE_SELINUX_ACCESS", "src|tgt|1|5", 1);
    uint16_t file = AuthStringToSecurityClass("file");
    ASSERT_EQ(file, 1);
    uint32_t requested = AuthStringToAvPerm(file, "open") | AuthStringToAvPerm(file, "read");
    EXPECT_EQ(requested, 3u);

    uint32_t allowed = 0xffffffff;
    // The granted mask comes back as decided, not cut down to the request: 5 & 3 would be 1, yet 5
    // is expected.
    EXPECT_EQ(AuthSecurityComputeAv("src", "tgt", file, requested, &allowed), 0);
    EXPECT_EQ(allowed, 5u);

    allowed = 0xffffffff;  // a preset the failed decision must not pass on
    EXPECT_NE(AuthSecurityComputeAv("src", "other", file, requested, &allowed), 0);
    EXPECT_EQ(allowed, 0u);
}

TEST_F(SelinuxAccess, FreeFunctionsAcceptNull) {
    // There is nothing to compare here; the test fails only by crashing.
    AuthFreeCon(nullptr);
    AuthProxyFree(nullptr);
}

// The type as libselinux's own parser sees it, "" when it does not parse.
std::string LibselinuxType(const std::string &full) {
    context_t parsed = context_new(full.c_str());
    if (parsed == nullptr) {
        return "";
    }
    // The type string belongs to the parsed context, so it is copied before context_free releases
    // it.
    std::string type = context_type_get(parsed) != nullptr ? context_type_get(parsed) : "";
    context_free(parsed);
    return type;
}

TEST_F(SelinuxAccess, ConvertersAgainstLibselinuxParser) {
    for (const char *type : {"opdriver_t", "sea_unconfined_t", "a", "logmgr_t"}) {
        char *full = nullptr;
        ASSERT_EQ(GetSelinuxConByCmacCon(type, &full), 0);
        EXPECT_EQ(std::string(full), std::string("system_u:object_r:") + type + ":s0");
        EXPECT_EQ(LibselinuxType(full), type);
        char *back = nullptr;
        ASSERT_EQ(GetCmacConBySelinuxCon(full, &back), 0);
        EXPECT_STREQ(back, type);
        // One result goes to each release function, so the converters must allocate memory that
        // both can free.
        AuthProxyFree(full);
        AuthFreeCon(back);
    }
    struct Case {
        const char *full;
        const char *type;
    } cases[] = {
        {"u:r:t_t:s0", "t_t"},
        {"system_u:object_r:x_t:s0:c1,c2", ""},  // category after the level: five parts
        {"::u::r:t_t:s0:", "t_t"},               // runs and ends of ':' are one separator
        {"u:r:t_t", ""},
        {"plain", ""},
    };
    for (const auto &c : cases) {
        char *out = nullptr;
        // A context that does not split into exactly four parts is still a success with an empty
        // string, as with the three parts of "u:r:t_t". Callers have to check the string as well
        // as the return code.
        ASSERT_EQ(GetCmacConBySelinuxCon(c.full, &out), 0) << c.full;
        EXPECT_STREQ(out, c.type) << c.full;
        AuthProxyFree(out);
    }
    EXPECT_EQ(LibselinuxType("u:r:t_t:s0"), "t_t");
}

TEST_F(SelinuxAccess, ConvertersRefuseEmptyInputAndLeaveOut) {
    // Empty and null input is refused with -1 and no allocation is handed out, unlike malformed
    // text, which returns 0 and a string to free.
    char *out = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(GetSelinuxConByCmacCon("", &out), -1);
    EXPECT_EQ(GetSelinuxConByCmacCon(nullptr, &out), -1);
    EXPECT_EQ(GetCmacConBySelinuxCon("", &out), -1);
    EXPECT_EQ(GetCmacConBySelinuxCon(nullptr, &out), -1);
    EXPECT_EQ(out, reinterpret_cast<char *>(0x1));
}

}  // namespace
