// Runs with the fake libselinux preloaded (see tests/platform/fakeselinux).
#include "warden/access/permission_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../core/warden_test_support.h"
#include "testsupport/command.h"
#include "testsupport/files.h"

using namespace VuIam;

namespace {

// Gives each test a root folder of its own with a kernel command line, a log and the journal of
// the fake library. Tests put files and variables in place first and build a PermissionManager
// afterwards, because its constructor already reads some of them.
class PermissionManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("LD_PRELOAD");  // loaded already; children (sh, python3) must not get it
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/perm_mgr_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        setenv("WARDEN_FS_ROOT", root.c_str(), 1);
        setenv("WARDEN_LOG_FILE", (root + "/log").c_str(), 1);
        setenv("STUB_JOURNAL", (root + "/journal").c_str(), 1);
        // TearDown leaves these variables alone, so clearing them here is what keeps SelinuxOn or
        // a domain setting of one test from reaching the next.
        for (const char *name : {"FAKE_SELINUX_ENABLED", "FAKE_SELINUX_ENFORCE", "FAKE_SELINUX_VALID",
                                 "FAKE_SELINUX_PIDCON", "WARDEN_SEA_DOMAIN"}) {
            unsetenv(name);
        }
        // Default without develop mode; a test that wants it overwrites the file before building
        // its manager.
        Write("/proc/cmdline", "console=ttyS0 quiet\n");
    }
    void TearDown() override {
        unsetenv("WARDEN_FS_ROOT");
        unsetenv("WARDEN_LOG_FILE");
        unsetenv("STUB_JOURNAL");
        std::string command = "rm -rf " + root;
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // fixedPath must begin with a slash, as it is appended directly to root. A failed ASSERT
    // leaves only this helper, not the calling test.
    void Write(const std::string &fixedPath, const std::string &text) {
        std::string path = root + fixedPath;
        std::string command = "mkdir -p $(dirname " + path + ")";
        ASSERT_EQ(system(command.c_str()), 0);
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before a manager opens it.
        std::ofstream(path, std::ios::binary) << text;
    }
    // valid is a comma-separated list of the contexts the fake library is to accept; call this
    // before building the manager.
    void SelinuxOn(const char *valid = "") {
        setenv("FAKE_SELINUX_ENABLED", "1", 1);
        setenv("FAKE_SELINUX_VALID", valid, 1);
    }
    // Unlike Write, this takes a name without a leading slash.
    std::vector<std::string> Lines(const std::string &name) { return testsupport::ReadLines(root + "/" + name); }
    std::vector<std::string> Log() { return wardentest::LogTexts(root + "/log"); }
    // Compares whole lines, so the expected text needs its leading numbers and, where written, the
    // final backslash and n, which are two characters and not a line break.
    bool Logged(const std::string &text) {
        for (const std::string &line : Log()) {
            if (line == text) return true;
        }
        return false;
    }
    std::string root;
};

// A usable line has six fields parted by single spaces. "/res/two" has a double space and is
// dropped; one blank at the end is tolerated, two are not. The order matters, because "/res/b"
// comes twice, and the last line deliberately has no line break.
const char kConfig[] =
    "# comment line with words\n"
    "/res/a -q system_u:object_r:a_t:s0 -agent -single_service logmgr\n"
    "/res/b -- system_u:object_r:b_t:s0 -agent -double_service netmgr\n"
    "/res/c -r system_u:object_r:bad_t:s0 -agent -not_service netmgr\n"
    "/res/direct -q system_u:object_r:a_t:s0 -direct -single_service logmgr\n"
    "/res/two  -q system_u:object_r:a_t:s0 -agent -single_service logmgr\n"
    "/res/trail -q system_u:object_r:a_t:s0 -agent -single_service logmgr \n"
    "/res/trail2 -q system_u:object_r:a_t:s0 -agent -single_service logmgr  \n"
    "/res/tab\t-q system_u:object_r:a_t:s0 -agent -single_service logmgr\n"
    "/res/cr -q system_u:object_r:a_t:s0 -agent -single_service logmgr\r\n"
    "/res/type -x system_u:object_r:a_t:s0 -agent -single_service logmgr\n"
    "/res/mode -q system_u:object_r:a_t:s0 -proxy -single_service logmgr\n"
    "/res/deploy -q system_u:object_r:a_t:s0 -agent -triple logmgr\n"
    "/res/b -q system_u:object_r:a_t:s0 -agent -single_service othermgr\n"
    "\n"
    "/res/seven -q x -agent -single_service logmgr extra";

// Feeds the same text to SplitConfigLine and to a Python script and compares line by line, so both
// sides must cut the text into the same number of lines.
TEST_F(PermissionManagerTest, SplitMatchesPythonSplit) {
    Write("/fixture", kConfig);
    testsupport::CommandResult split =
        testsupport::RunPython(SOURCE_ROOT "/tests/warden/access/split_fields.py " + root + "/fixture");
    ASSERT_TRUE(split.started);
    std::vector<std::string> expected = testsupport::SplitLines(split.out);
    std::vector<std::string> got;
    std::string text = kConfig;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto fields = PermissionManager::SplitConfigLine(line);
        std::string joined;
        for (size_t i = 0; i < fields.size(); i++) joined += (i ? "|" : "") + fields[i];
        // The count goes in front because no field and one empty field would both join to an empty
        // text. The first "/res/a" line starts "6 /res/a|-q|".
        got.push_back(std::to_string(fields.size()) + " " + joined);
        // Tested after the push, so the last line, which has no line break, is still compared.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    EXPECT_EQ(got, expected);
}

TEST_F(PermissionManagerTest, LoadsAgentLinesWithContextsAndDeployKinds) {
    Write("/etc/kvt/base-plat/resconfig/resource_config.fc", kConfig);
    // The context of "/res/c" is not in this list. Its line still enters the table with its owner,
    // but the context reads "undefined".
    SelinuxOn("system_u:object_r:a_t:s0,system_u:object_r:b_t:s0");
    PermissionManager manager;
    manager.LoadResourceConfig();

    // service is false both for an absent path and for -not_service; owner tells them apart, as
    // "/res/c" keeps netmgr while "/res/direct" has none.
    struct Case {
        const char *path;
        const char *context;  // "undefined" when absent or rejected
        const char *owner;    // "" when absent
        bool single;
        bool service;
    } cases[] = {
        {"/res/a", "system_u:object_r:a_t:s0", "logmgr", true, true},
        {"/res/b", "system_u:object_r:a_t:s0", "othermgr", true, true},  // later line overwrites
        {"/res/c", "undefined", "netmgr", false, false},                 // context rejected by policy
        {"/res/direct", "undefined", "", false, false},
        {"/res/two", "undefined", "", false, false},
        {"/res/trail", "system_u:object_r:a_t:s0", "logmgr", true, true},
        {"/res/trail2", "undefined", "", false, false},
        {"/res/tab\t-q", "undefined", "", false, false},
        {"/res/cr", "system_u:object_r:a_t:s0", "logmgr\r", true, true},  // '\r' belongs to the name
        {"/res/type", "undefined", "", false, false},
        {"/res/mode", "undefined", "", false, false},
        {"/res/deploy", "undefined", "", false, false},
        {"/res/seven", "undefined", "", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(manager.GetFileContext(c.path), c.context) << c.path;
        // For an absent path the owner asked about is the empty name, which must not match either.
        EXPECT_EQ(manager.IsServiceOfResMgr(c.path, c.owner), c.owner[0] != '\0') << c.path;
        EXPECT_FALSE(manager.IsServiceOfResMgr(c.path, "intruder")) << c.path;
        EXPECT_EQ(manager.IsSingleService(c.path), c.single) << c.path;
        EXPECT_EQ(manager.isService(c.path), c.service) << c.path;
    }
    // The carriage return stays part of the owner's name, so the plain name is refused.
    EXPECT_FALSE(manager.IsServiceOfResMgr("/res/cr", "logmgr"));
    EXPECT_TRUE(Logged("6 0 Perm file: read illegal type -x, legal is --, -q or -r.\\n"));
    EXPECT_TRUE(Logged("6 0 Perm file: read illegal mode -proxy, legal is -direct or -agent.\\n"));
    EXPECT_TRUE(
        Logged("3 0 Resource deploy status -triple illegal, legal is -single_service, "
               "-double_service or -not_service"));
    EXPECT_TRUE(Logged("6 0 Perm file: /res/c's context system_u:object_r:bad_t:s0 is invalid.\\n"));
    // This message and the next are about looking up a path the table lacks, so they are checked
    // after the loop that asks for it.
    EXPECT_TRUE(Logged("3 0 Perm file failed: cannot find /res/direct's context.\\n"));
    EXPECT_TRUE(Logged("3 0 Check file isService failed: cannot find /res/direct.\\n"));
    for (const std::string &line : Log()) {
        EXPECT_EQ(line.find("/res/direct -q"), std::string::npos);  // direct lines log nothing
    }
}

TEST_F(PermissionManagerTest, SeaDomainStoresBareTypes) {
    Write("/etc/kvt/base-plat/resconfig/resource_config.fc", kConfig);
    setenv("WARDEN_SEA_DOMAIN", "1", 1);
    // The accepted list holds the bare type here: "system_u:object_r:a_t:s0" is cut to "a_t"
    // before it is checked and stored.
    SelinuxOn("a_t");
    PermissionManager manager;
    manager.LoadResourceConfig();
    // Unset before the queries, so the bare form they return was settled by the time the file was
    // loaded.
    unsetenv("WARDEN_SEA_DOMAIN");
    EXPECT_EQ(manager.GetFileContext("/res/a"), "a_t");
    EXPECT_EQ(manager.GetFileContext("/res/c"), "undefined");
}

// SelinuxOn is not called, so contexts become fixed texts, while ownership and deploy kind still
// come from the loaded table.
TEST_F(PermissionManagerTest, SelinuxOffStillAnswersFromTable) {
    Write("/etc/kvt/base-plat/resconfig/resource_config.fc", kConfig);
    PermissionManager manager;
    manager.LoadResourceConfig();
    IAMAppInfo app{"logmgr", 12, 0, 0, 0};
    for (SourceProcess source : {PROCESS_MANAGER, EXECUTION_MANAGER, REMOTE_WARDEN}) {
        EXPECT_EQ(manager.GetProcContext(app, "x_t", source), UNCONFINED_CONTEXT);
    }
    EXPECT_EQ(manager.GetFileContext("/res/a"), "selinux_disable");
    // With SELinux on, this path would read "undefined"; switched off, the rejected context makes
    // no difference.
    EXPECT_EQ(manager.GetFileContext("/res/c"), "selinux_disable");
    EXPECT_TRUE(manager.IsServiceOfResMgr("/res/a", "logmgr"));
    EXPECT_TRUE(manager.IsSingleService("/res/a"));
    EXPECT_FALSE(manager.isService("/res/c"));
    EXPECT_EQ(manager.GetEnforceState(), 0u);
    EXPECT_TRUE(Logged("6 0 Perm: SELinux is not enabled, all operation allow.\\n"));
}

TEST_F(PermissionManagerTest, MissingFileLeavesTableEmpty) {
    // Needed so that a lookup answers "undefined" for a missing entry instead of
    // "selinux_disable".
    SelinuxOn();
    PermissionManager manager;
    manager.LoadResourceConfig();
    // The result is a negative errno value; 2 is ENOENT on Linux.
    EXPECT_TRUE(Logged("3 0 Perm file failed: read " + root +
                       "/etc/kvt/base-plat/resconfig/resource_config.fc ret=-2.\\n"));
    EXPECT_EQ(manager.GetFileContext("/res/a"), "undefined");
    EXPECT_FALSE(manager.IsServiceOfResMgr("/res/a", "logmgr"));
}

// The type is normally the name plus "_t", so logmgr gives logmgr_t, but the aicpu names map to
// shared types whatever their number. Names that are empty or hold a colon or blank get no
// context: "x_t:s0 y" would otherwise bring fields of its own into the result.
TEST_F(PermissionManagerTest, ProcessContextsByNameInBothDomains) {
    struct Case {
        const char *name;
        bool develop;
        const char *full;
        const char *bare;
    } cases[] = {
        {"logmgr", false, "system_u:object_r:logmgr_t:s0", "logmgr_t"},
        {"aicpu_sd_3", false, "system_u:object_r:opdriver_t:s0", "opdriver_t"},
        {"aicpu_cust_sd_3", false, "system_u:object_r:opforge_t:s0", "opforge_t"},
        {"sea_aicpu_sd_1", false, "system_u:object_r:sea_opdriver_t:s0", "sea_opdriver_t"},
        {"sea_aicpu_cust_sd_1", false, "system_u:object_r:sea_opforge_t:s0", "sea_opforge_t"},
        {"pmtest", false, "system_u:object_r:pmtest_t:s0", "pmtest_t"},
        {"pmtest", true, "system_u:object_r:unconfined_t:s0", "sea_unconfined_t"},
        {"pmctl", true, "system_u:object_r:unconfined_t:s0", "sea_unconfined_t"},
        {"pmtest2", true, "system_u:object_r:pmtest2_t:s0", "pmtest2_t"},  // exact names only
        {"my_pmctl", true, "system_u:object_r:my_pmctl_t:s0", "my_pmctl_t"},
        {"a:b", false, UNDEFINED_CONTEXT, UNDEFINED_CONTEXT},
        {"a b", false, UNDEFINED_CONTEXT, UNDEFINED_CONTEXT},
        {"x_t:s0 y", false, UNDEFINED_CONTEXT, UNDEFINED_CONTEXT},
        {"", false, UNDEFINED_CONTEXT, UNDEFINED_CONTEXT},
    };
    SelinuxOn();
    for (const auto &c : cases) {
        Write("/proc/cmdline", c.develop ? "console=ttyS0 develop=true quiet\n" : "console=ttyS0\n");
        for (bool sea : {false, true}) {
            setenv("WARDEN_SEA_DOMAIN", sea ? "1" : "0", 1);
            // Built inside both loops, since the command line is read on construction and each
            // combination needs a manager that starts under its own settings.
            PermissionManager manager;
            IAMAppInfo app{c.name, 5, 0, 0, 0};
            EXPECT_EQ(manager.GetProcContext(app, "", PROCESS_MANAGER), sea ? c.bare : c.full)
                << c.name << " sea=" << sea;
        }
    }
    unsetenv("WARDEN_SEA_DOMAIN");
}

// Blanks and line breaks both end a word, so "x\ndevelop=true\n" counts, while "nodevelop=true"
// and "develop=trueish" merely contain the text.
TEST_F(PermissionManagerTest, DevelopModeIsAWholeWord) {
    SelinuxOn();
    struct Case {
        const char *cmdline;
        bool develop;
    } cases[] = {
        {"a develop=true b\n", true}, {"develop=true\n", true},   {"nodevelop=true\n", false},
        {"develop=trueish\n", false}, {"develop=false\n", false}, {"x\ndevelop=true\n", true},
    };
    for (const auto &c : cases) {
        Write("/proc/cmdline", c.cmdline);
        PermissionManager manager;
        EXPECT_EQ(manager.GetProcContext(IAMAppInfo{"pmctl", 1, 0, 0, 0}, "", PROCESS_MANAGER),
                  c.develop ? "system_u:object_r:unconfined_t:s0" : "system_u:object_r:pmctl_t:s0")
            << c.cmdline;
    }
    unlink((root + "/proc/cmdline").c_str());
    // No method is called before the log is checked: the constructor itself reads the command line
    // and reports the missing file.
    PermissionManager manager;
    EXPECT_TRUE(Logged("3 0 Read Cmdline failed: read " + root + "/proc/cmdline ret=-2.\\n"));
}

TEST_F(PermissionManagerTest, ExecutionManagerProcessesByPid) {
    // Only the context made from the name "em" is accepted, so "worker" has to be resolved through
    // its pid.
    SelinuxOn("system_u:object_r:em_t:s0");
    setenv("FAKE_SELINUX_ENFORCE", "1", 1);
    // Maps pid 77 to a context; pid 78 has no entry and stands for a failed lookup.
    setenv("FAKE_SELINUX_PIDCON", "77=system_u:object_r:seventy_t:s0", 1);
    PermissionManager manager;
    EXPECT_EQ(manager.GetEnforceState(), 1u);
    EXPECT_TRUE(Logged("6 0 Perm: SELinux enforce state=1.\\n"));

    EXPECT_EQ(manager.GetProcContext(IAMAppInfo{"em", 76, 0, 0, 0}, "", EXECUTION_MANAGER),
              "system_u:object_r:em_t:s0");
    // Must come before the "worker" calls, which go through the pid and would leave getpidcon in
    // the journal.
    for (const std::string &line : Lines("journal")) {
        EXPECT_EQ(line.find("getpidcon"), std::string::npos);  // the name was enough
    }
    // worker_t is not accepted, so the context of pid 77 is returned as it is, although seventy_t
    // is not in the accepted list either.
    EXPECT_EQ(manager.GetProcContext(IAMAppInfo{"worker", 77, 0, 0, 0}, "", EXECUTION_MANAGER),
              "system_u:object_r:seventy_t:s0");
    EXPECT_TRUE(Logged("6 0 Perm: get worker(77)'s context=system_u:object_r:seventy_t:s0 via pid.\\n"));
    EXPECT_EQ(manager.GetProcContext(IAMAppInfo{"worker", 78, 0, 0, 0}, "", EXECUTION_MANAGER),
              UNDEFINED_CONTEXT);
    EXPECT_TRUE(Logged("3 0 Perm failed: get worker(78)'s context via pid.\\n"));
    unsetenv("FAKE_SELINUX_ENFORCE");
    unsetenv("FAKE_SELINUX_PIDCON");
}

// A peer's context arrives in the other domain's form: the bare "logmgr_t" is widened to the full
// text, and in the sea domain the full text is cut to its type. The application's own name plays
// no part in the result.
TEST_F(PermissionManagerTest, PeerContextsConvertToOwnForm) {
    SelinuxOn();
    IAMAppInfo app{"remote", 9, 0, 0, 0};
    {
        PermissionManager manager;
        EXPECT_EQ(manager.GetProcContext(app, "logmgr_t", REMOTE_WARDEN), "system_u:object_r:logmgr_t:s0");
        // Without a peer context there is no falling back to a type made from the name "remote".
        EXPECT_EQ(manager.GetProcContext(app, "", REMOTE_WARDEN), UNDEFINED_CONTEXT);
        EXPECT_TRUE(Logged("4 4 Perm conv: get context= via remote warden.\\n"));
    }
    // The first manager's block has ended; the domain is switched before the second is built.
    setenv("WARDEN_SEA_DOMAIN", "1", 1);
    PermissionManager manager;
    EXPECT_EQ(manager.GetProcContext(app, "system_u:object_r:logmgr_t:s0", REMOTE_WARDEN), "logmgr_t");
    unsetenv("WARDEN_SEA_DOMAIN");
}

TEST(NullManager, FailsClosed) {
    NullManager twin;
    twin.LoadResourceConfig();
    EXPECT_EQ(twin.GetEnforceState(), 0u);
    EXPECT_EQ(twin.GetProcContext(IAMAppInfo{"a", 1, 0, 0, 0}, "", PROCESS_MANAGER), "selinux_disable");
    EXPECT_EQ(twin.GetFileContext("/res/a"), "selinux_disable");
    EXPECT_FALSE(twin.IsServiceOfResMgr("/res/a", "logmgr"));
    EXPECT_FALSE(twin.isService("/res/a"));
    EXPECT_FALSE(twin.IsSingleService("/res/a"));
}

TEST(PermissionManagerHolder, SharedInstanceIsTheRealManager) {
    auto first = PermissionManager::GetInstance();
    auto second = PermissionManager::GetInstance();
    EXPECT_EQ(first, second);
    // The shared pointer can hold either the real manager or a NullManager, so the cast is what
    // tells which one was handed out.
    EXPECT_NE(dynamic_cast<PermissionManager *>(first.get()), nullptr);
}

// Runs while the process is already exiting, so it can report only through the exit code: 7 when
// the NullManager is handed out and refuses, 8 otherwise. It uses _exit because calling exit again
// from an exit handler is undefined.
void CheckTwinAtExit() {
    auto manager = PermissionManager::GetInstance();
    _exit(dynamic_cast<NullManager *>(manager.get()) != nullptr && !manager->IsServiceOfResMgr("/res/a", "x")
              ? 7
              : 8);
}

TEST(PermissionManagerHolder, HandsOutTheTwinOnceReleasedAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no holder built yet
    // Exit handlers run in reverse order of registration. CheckTwinAtExit is registered before the
    // first GetInstance call builds the holder, so it runs after the holder's release; with the
    // two swapped it would still find the real manager and end with 8.
    EXPECT_EXIT(
        {
            atexit(CheckTwinAtExit);  // runs after the holder's own exit handler
            EXPECT_NE(dynamic_cast<PermissionManager *>(PermissionManager::GetInstance().get()), nullptr);
            exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
