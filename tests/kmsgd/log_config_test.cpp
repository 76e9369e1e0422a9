// The configuration file: line syntax, lookup, path checks and the two keys.
#include "kmsgd/log_config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kmsgd/log_path_mgr.h"
#include "kmsgd/log_print.h"
#include "kmsgd_test_util.h"

namespace {

using kmsgd_test::CountContaining;
using kmsgd_test::ReadFile;
using kmsgd_test::ReadLines;
using kmsgd_test::TempDir;
using kmsgd_test::WriteFile;

// Calls the configuration code inside the test process. The loaded list and the log paths are kept
// by that code between calls, so the fixture resets them. What the code complains about is read
// back from the self-log under the default root.
class LogConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("KMSGD_LOG_ROOT", (dir_ / "root").c_str(), 1);
        ASSERT_EQ(mkdir((dir_ / "root").c_str(), 0750), 0);
        // Made in advance because a message is dropped when its folder is missing and no log root
        // has been configured yet, and most tests look for such messages.
        ASSERT_EQ(mkdir((dir_ / "root/troved").c_str(), 0750), 0);
    }
    // The list and paths would otherwise carry over to the next test, whose temp folder is a
    // different one.
    void TearDown() override {
        FreeConfigList();
        FreeSelfLogPaths();
        unsetenv("KMSGD_LOG_ROOT");
        unsetenv("KMSGD_CONFIG_PATH");
    }
    // Loads text as a configuration file; the lookup result and value of key.
    int Lookup(const std::string &text, const std::string &key, std::string *value) {
        // Drops the previous list, so a key from an earlier text can't answer for this one.
        // Loading is expected to succeed even for malformed lines: they are skipped and logged,
        // and show up just as a failed lookup.
        FreeConfigList();
        std::string path = dir_ / "trove.conf";
        WriteFile(path, text);
        EXPECT_EQ(LoadConfigList(path.c_str()), CONF_OK);
        // Zeroed, so that a lookup which writes nothing gives an empty value. The extra byte
        // leaves room for the terminator.
        char buf[CONF_VALUE_MAX_LEN + 1] = {0};
        int ret = GetConfigValue(key.c_str(), key.size(), buf, CONF_VALUE_MAX_LEN);
        *value = buf;
        return ret;
    }
    std::string SelfLog() { return ReadFile(dir_ / "root/troved/trovedlog"); }

    TempDir dir_;
};

TEST_F(LogConfigTest, LineRules) {
    // The two sides of the limit for names in the file: 62 characters are stored, 63 are refused.
    // A lookup still accepts 63, which is why that case ends in CONF_NOT_FOUND and not in an
    // argument error.
    const std::string name62(62, 'n');
    const std::string name63(63, 'm');
    struct Case {
        const char *name;
        std::string text;
        std::string key;
        int result;
        std::string value;
        // Left empty it means the log isn't checked, not that it must be empty: a successful load
        // writes the list there as well.
        std::string selfLog;  // expected in the self-log, if not empty
    };
    // Some lengths are exact. 1021 characters and the line feed make 1022 and fit, while one more
    // is refused whole. \"k=\" with 1084 characters fills the 1086 read at a time. So does
    // \"comment=\" with 1078, which puts logAgentFileDir just behind the cut, where it would count
    // as a setting if the tail were read as a line. The 64-character name is looked up by its
    // first 63, since a longer key would fail as an argument and a shortened name in the list
    // would go unnoticed.
    const Case cases[] = {
        {"plain", "a=1\n", "a", CONF_OK, "1", ""},
        {"section line first ends the list", "[global]\na=1\n", "a", CONF_NOT_FOUND, "", ""},
        {"section line ends reading", "a=1\n[x]\nb=2\n", "b", CONF_NOT_FOUND, "", ""},
        {"last definition wins", "k=a\nk=b\n", "k", CONF_OK, "b", ""},
        {"comment after a space", "k=v #note\n", "k", CONF_OK, "v", ""},
        {"tab ends the value", "k=left\tright\n", "k", CONF_OK, "left", ""},
        {"value starting with #", "k=#x\n", "k", CONF_NOT_FOUND, "",
         "handle invalid value failed, confName=k."},
        {"empty value", "k=   \n", "k", CONF_NOT_FOUND, "", "handle invalid value failed, confName=k."},
        {"spaces around the name", "   name  = v\n", "name", CONF_OK, "v", ""},
        {"space inside the name stays", "my key=v\n", "my key", CONF_OK, "v", ""},
        {"tab before '=' stays in the name", "t\t=v\n", "t\t", CONF_OK, "v", ""},
        {"comment and blank lines", "# c\n\n\r\nk=v\r\n", "k", CONF_OK, "v", ""},
        {"no '=' skipped, next line read", "garbage\nk=v\n", "k", CONF_OK, "v",
         "config item has no symbol(=)."},
        {"empty name", " =v\n", "", CONF_NOT_FOUND, "", "config item has no config name."},
        {"62-character name", name62 + "=v\n", name62, CONF_OK, "v", ""},
        {"63-character name", name63 + "=v\n", name63, CONF_NOT_FOUND, "", "strncpy_s config name failed"},
        {"64-character name", std::string(64, 'o') + "=v\n", std::string(63, 'o'), CONF_NOT_FOUND, "",
         "config item has no config name."},
        {"value with '=' inside", "k=a=b\n", "k", CONF_OK, "a=b", ""},
        // The rest of the line, its line feed included, may have 1022 characters.
        {"1022 characters after '='", "k=" + std::string(1021, 'v') + "\n", "k", CONF_OK,
         std::string(1021, 'v'), ""},
        {"1023 characters after '=' refused, not cut", "k=" + std::string(1022, 'w') + "\n", "k",
         CONF_NOT_FOUND, "", "strcpy_s config value to buffer failed"},
        {"long piece of a line refused", "k=" + std::string(1084, 'x'), "k", CONF_NOT_FOUND, "",
         "parse one line config item failed, result=7"},
        // 1,086 characters are read of a line; the rest of it is dropped, not
        // taken as a line of its own.
        {"tail of an over-long line dropped", "comment=" + std::string(1078, 'x') + "logAgentFileDir=/tmp/evil\n",
         "logAgentFileDir", CONF_NOT_FOUND, "", "parse one line config item failed, result=7"},
        {"line after an over-long line read", "k=" + std::string(3000, 'x') + "k=tail\nnext=v\n", "next",
         CONF_OK, "v", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases expect the same message, such as result=7, so one left from an earlier
        // case would hide a missing one.
        unlink((dir_ / "root/troved/trovedlog").c_str());
        std::string value;
        EXPECT_EQ(Lookup(c.text, c.key, &value), c.result);
        EXPECT_EQ(value, c.value);
        if (!c.selfLog.empty()) {
            EXPECT_NE(SelfLog().find(c.selfLog), std::string::npos) << SelfLog();
        }
    }
}

// The list comes out newest first, b before a. That fits the rule that the last definition wins,
// as a search from the front meets the later entry first.
TEST_F(LogConfigTest, ListIsWrittenToTheSelfLog) {
    std::string value;
    ASSERT_EQ(Lookup("a=1\nb=2\n", "a", &value), CONF_OK);
    auto lines = ReadLines(dir_ / "root/troved/trovedlog");
    // A heading, the two entries and one closing line, whose text isn't checked. The successful
    // lookup adds no line of its own.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("[INFO] log_config_list.c:"), std::string::npos);
    EXPECT_NE(lines[0].find("============= config list========="), std::string::npos);
    EXPECT_NE(lines[1].find(": b = 2"), std::string::npos);
    EXPECT_NE(lines[2].find(": a = 1"), std::string::npos);
}

// The first four calls run with no list loaded, so CONF_ARGS_ERROR instead of CONF_NOT_FOUND shows
// that arguments are checked before the search. Lengths one above the limits, 64 and 1024, are
// used.
TEST_F(LogConfigTest, LookupArguments) {
    char buf[CONF_VALUE_MAX_LEN + 1];
    std::string name64(64, 'x');
    EXPECT_EQ(GetConfigValue(nullptr, 1, buf, 10), CONF_ARGS_ERROR);
    EXPECT_EQ(GetConfigValue("a", 1, nullptr, 10), CONF_ARGS_ERROR);
    EXPECT_EQ(GetConfigValue(name64.c_str(), 64, buf, 10), CONF_ARGS_ERROR);
    EXPECT_EQ(GetConfigValue("a", 1, buf, 1024), CONF_ARGS_ERROR);
    EXPECT_NE(SelfLog().find("config name length is invalid, length=64, max_length=63."), std::string::npos);
    EXPECT_NE(SelfLog().find("config value length is invalid, length=1024, max_length=1023."),
              std::string::npos);
    std::string value;
    ASSERT_EQ(Lookup("k=abcdef\n", "k", &value), CONF_OK);
    // The same key was found just before, so the error comes from the size: six characters don't
    // fit into 4, and the value is refused instead of cut.
    EXPECT_EQ(GetConfigValue("k", 1, buf, 4), CONF_STR_COPY_ERROR);
}

TEST_F(LogConfigTest, PathRules) {
    struct Case {
        const char *name;
        std::string file;  // made under the temp folder when not empty
        // Empty in the one case where the path is a symbolic link, which the loop then creates to
        // point at file.
        std::string path;  // as passed
        int result;
        bool fifo = false;  // file is made as a FIFO
    };
    // Has to exist before the loop writes a.conf into it. That case is refused although the file's
    // name ends in .conf, because the same suffix already occurs earlier in the path.
    mkdir((dir_ / "x.conf.d").c_str(), 0750);
    const Case cases[] = {
        {".conf", "a.conf", dir_ / "a.conf", CONF_OK},
        {".cfg", "a.cfg", dir_ / "a.cfg", CONF_OK},
        {".info", "a.info", dir_ / "a.info", CONF_OK},
        {".conf.bak refused", "a.conf.bak", dir_ / "a.conf.bak", CONF_PATH_ERROR},
        {"suffix earlier in a folder name", "x.conf.d/a.conf", dir_ / "x.conf.d/a.conf", CONF_PATH_ERROR},
        {"missing file", "", dir_ / "none.conf", CONF_PATH_ERROR},
        {"link to a .txt file", "b.txt", "", CONF_PATH_ERROR},
        // Refused at once: an open that waited for a writer would stop the start.
        {"FIFO refused", "f.conf", dir_ / "f.conf", CONF_OPEN_FILE_ERROR, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.path;
        if (c.fifo) {
            ASSERT_EQ(mkfifo((dir_ / c.file).c_str(), 0600), 0);
        } else if (!c.file.empty()) {
            WriteFile(dir_ / c.file, "k=v\n");
        }
        // Should an open wait on the FIFO after all, a writer ends the wait
        // after a few seconds, so the test fails instead of hanging.
        kmsgd_test::FifoGuard guard(c.fifo ? std::string(dir_ / c.file) : std::string());
        if (path.empty()) {
            // The link's own name has an accepted suffix and its target, b.txt, has not. The
            // refusal therefore shows that the suffix is judged after the link is resolved. Just
            // one case may take this branch, as a second symlink call would fail on the existing
            // name.
            path = dir_ / "link.conf";
            ASSERT_EQ(symlink((dir_ / c.file).c_str(), path.c_str()), 0);
        }
        FILE *fp = nullptr;
        EXPECT_EQ(OpenConfigFile(&fp, path.c_str()), c.result);
        // The file pointer must be set exactly when the result is CONF_OK; a caller may rely on it
        // staying null after any of these failures.
        EXPECT_EQ(fp != nullptr, c.result == CONF_OK);
        if (fp != nullptr) fclose(fp);
    }
    // OpenConfigFile reports a missing file as CONF_PATH_ERROR, but loading turns that into
    // CONF_OPEN_FILE_ERROR.
    EXPECT_EQ(LoadConfigList((dir_ / "none.conf").c_str()), CONF_OPEN_FILE_ERROR);
    EXPECT_NE(SelfLog().find("open file failed, file=" + std::string(dir_ / "f.conf") + "."), std::string::npos)
        << SelfLog();
}

// A file that doesn't exist is enough here: the error message contains the expanded path, so
// nothing has to be written into the real home directory. The expected folder comes from the user
// database, not from the HOME variable.
TEST_F(LogConfigTest, TildeIsTheHomeDirectory) {
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    FILE *fp = nullptr;
    EXPECT_EQ(OpenConfigFile(&fp, "~/kmsgd-test-no-such-file.conf"), CONF_PATH_ERROR);
    std::string expected =
        "get realpath failed, file=" + std::string(pw->pw_dir) + "/kmsgd-test-no-such-file.conf";
    EXPECT_NE(SelfLog().find(expected), std::string::npos) << SelfLog();
}

TEST_F(LogConfigTest, InitConfigUsesTheConfiguredPath) {
    WriteFile(dir_ / "chosen.conf", "logWorkspace=/tmp\n");
    setenv("KMSGD_CONFIG_PATH", (dir_ / "chosen.conf").c_str(), 1);
    ASSERT_EQ(InitConfig(), 0);
    char buf[CONF_VALUE_MAX_LEN + 1];
    // 12 is the length of \"logWorkspace\"; the lookup takes the length from its caller.
    ASSERT_EQ(GetConfigValue("logWorkspace", 12, buf, CONF_VALUE_MAX_LEN), CONF_OK);
    EXPECT_STREQ(buf, "/tmp");
}

TEST_F(LogConfigTest, KeysSetUpTheSelfLogPaths) {
    // Neither deep nor agent exists, so setting up the paths has to create more than one level.
    const std::string root = dir_ / "deep/agent";
    const std::string ws = dir_ / "ws";
    ASSERT_EQ(mkdir(ws.c_str(), 0750), 0);
    std::string value;
    // Loading comes first, as InitSelfLogPaths takes both keys from the list. The three slashes at
    // the end must be gone from the paths checked below.
    ASSERT_EQ(Lookup("logWorkspace=" + ws + "\nlogAgentFileDir=" + root + "///\n", "logWorkspace", &value),
              CONF_OK);
    ASSERT_EQ(InitSelfLogPaths(), 0);
    EXPECT_EQ(std::string(GetSelfLogPath()), root + "/troved/trovedlog");
    EXPECT_EQ(std::string(GetSelfLogOldPath()), root + "/troved/trovedlog.old");
    EXPECT_EQ(std::string(GetSelfLogLockPath()), root + "/troved/tmp.lock");
    EXPECT_EQ(std::string(GetWorkspacePath()), ws);
    struct stat st;
    ASSERT_EQ(stat((root + "/troved").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // The message is found under the new root, so the self-log had already moved there when the
    // workspace was logged.
    EXPECT_NE(ReadFile(root + "/troved/trovedlog").find("logWorkspace = " + ws + "."), std::string::npos);
    // A folder removed under the running daemon is made again for the next line.
    std::filesystem::remove_all(root);
    SelfLogPrint("[INFO] %s:%d: again\n", "t.c", 1);
    EXPECT_NE(ReadFile(root + "/troved/trovedlog").find("again"), std::string::npos);
    // Once the configured paths are freed, the getter falls back to the root from KMSGD_LOG_ROOT.
    FreeSelfLogPaths();
    EXPECT_EQ(std::string(GetSelfLogPath()), dir_ / "root/troved/trovedlog");
}

// The file loads correctly but has neither key, which separates the use of defaults from a failure
// to read the configuration.
TEST_F(LogConfigTest, DefaultsWithoutKeys) {
    std::string value;
    ASSERT_EQ(Lookup("other=1\n", "other", &value), CONF_OK);
    // The default workspace may not exist here; the paths are built anyway.
    (void)InitSelfLogPaths();
    EXPECT_EQ(std::string(GetLogRootPath()), dir_ / "root");
    EXPECT_EQ(std::string(GetSelfLogPath()), dir_ / "root/troved/trovedlog");
    EXPECT_NE(SelfLog().find("use default log Workspace, val=/usr/trove."), std::string::npos);
}

TEST_F(LogConfigTest, UnusableLogRootIsRefused) {
    const std::string file = dir_ / "plainfile";
    WriteFile(file, "x");
    std::string value;
    // The parent of sub is a regular file, so creating the folder fails for root as well, which a
    // test based on permissions would not achieve.
    ASSERT_EQ(Lookup("logAgentFileDir=" + file + "/sub\n", "logAgentFileDir", &value), CONF_OK);
    EXPECT_EQ(InitLogRootPath(), -1);
    // SelfLog reads the default root, so the error is still written somewhere after the configured
    // root was refused.
    EXPECT_NE(SelfLog().find("[ERROR] log_path_mgr.c:"), std::string::npos);
    EXPECT_NE(SelfLog().find("path set is not available."), std::string::npos);
}

}  // namespace
