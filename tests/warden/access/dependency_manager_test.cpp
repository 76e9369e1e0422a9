/*
 * Checks how the application and resource-manager lists of a YAML file are loaded and then
 * queried. Each test works in a scratch root named by environment variables, which are set before
 * a manager exists. The main test writes one fixture after another, loads each into a new manager
 * and compares the answers with those a Python script gives for the same file. The remaining tests
 * cover the name prefix and the shared instance, which reads the file once per process.
 */
#include "warden/access/DependencyManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../core/warden_test_support.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "warden/base/fs_root.h"

using namespace VuIam;

namespace {

// Oracle() passes the same name to the script; change both together, or the manager and the script
// judge by different rules.
const std::set<std::string> kSingles = {"sea:/res/single"};

class DependencyManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("WARDEN_FS_ROOT", dir.path().c_str(), 1);
        setenv("WARDEN_LOG_FILE", (dir.path() + "/log").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("WARDEN_FS_ROOT");
        unsetenv("WARDEN_LOG_FILE");
    }
    // Worked out on each call and used for writing, removing and the script alike, so it needs the
    // root set in SetUp.
    std::string YamlPath() const { return WardenFsPath(kDependencyYamlPath); }
    DependencyManager Manager() const {
        return DependencyManager([](const std::string &res) { return kSingles.count(res) != 0; });
    }
    // The oracle's lines for the file as it stands.
    std::vector<std::string> Oracle() const {
        testsupport::CommandResult oracle = testsupport::RunPython(
            SOURCE_ROOT "/tests/warden/access/dependency_oracle.py '" + YamlPath() + "' sea:/res/single");
        // An ASSERT needs a void function, so a failed script is only noted here; the caller stops
        // when no lines came back.
        EXPECT_EQ(oracle.status, 0);
        return testsupport::SplitLines(oracle.out);
    }
    // Lives as long as the fixture object, which gtest makes anew for each test, and goes only
    // after TearDown has unset the variables.
    wardentest::TempDir dir;
};

// Splits at each tab and keeps empty fields: "app", tab, "x", tab gives three fields, the last one
// empty. A line without a tab gives one field, so the result is never empty and words[0] can be
// read.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

TEST_F(DependencyManagerTest, FixturesMatchPyYamlAndTheKeepRule) {
    struct Case {
        const char *what;
        const char *yaml;  // null: no file
    } cases[] = {
        {"no file", nullptr},
        {"sequence at the top", "- APP\n- RESMGR\n"},
        {"unknown key", "OTHER: 1\nAPP:\n  app1: [dp:/res/a, 'dp:/res/b']\nRESMGR: [logmgr]\n"},
        {"application listed twice", "APP:\n  app1: [dp:/res/a]\n  app1: [dp:/res/b]\nAPP:\n  app2: [dp:/res/c]\n"
                                     "  app1: [dp:/res/c]\n"},
        {"only non-single sea names",
         "APP:\n  seaonly: [sea:/res/x, sea:/res/y]\n  mixed: [sea:/res/single, sea:/res/x, dp:/a/sea:b]\n"},
        {"non-scalar items", "APP:\n  app1: [[dp:/res/a], {k: v}, dp:/res/b]\nRESMGR: [mgr, [x]]\n"},
        {"values of the wrong kind", "APP: [app1]\nRESMGR: {mgr: 1}\n"},
        {"resource manager and application", "RESMGR:\n  - logmgr\nAPP:\n  logmgr: [dp:/res/a]\n  app: []\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous fixture, so that a null yaml really means no file.
        std::remove(YamlPath().c_str());
        if (c.yaml != nullptr) wardentest::WriteFile(YamlPath(), c.yaml);
        // A new manager per fixture keeps entries of an earlier one from answering for this one.
        DependencyManager manager = Manager();
        int load = manager.LoadDependencyYaml();
        std::vector<std::string> oracle = Oracle();
        ASSERT_FALSE(oracle.empty());
        EXPECT_EQ(oracle[0], "load\t" + std::to_string(load));
        // Filled by "app" lines and read by "rely" lines, so the script must print an
        // application's "app" line before its "rely" lines.
        std::set<std::string> withEntry;
        for (const std::string &line : oracle) {
            std::vector<std::string> words = Fields(line);
            if (words[0] == "app") {
                withEntry.insert(words[1]);
                std::set<std::string> expected(words.begin() + 2, words.end());
                // The marker shows that the call replaces the set: were results only added,
                // "untouched" would remain and the comparison fail.
                std::set<std::string> got = {"untouched"};
                EXPECT_EQ(manager.GetRelyResource(words[1], got), 0) << words[1];
                EXPECT_EQ(got, expected) << line;
            } else if (words[0] == "rely") {
                bool expected = words[3] == "1";
                EXPECT_EQ(manager.IsRely(words[1], words[2]), expected) << line;
                // A name without an entry must give -EINVAL and leave the caller's set as it was.
                if (withEntry.count(words[1]) == 0) {
                    std::set<std::string> got = {"untouched"};
                    EXPECT_EQ(manager.GetRelyResource(words[1], got), -EINVAL) << words[1];
                    EXPECT_EQ(got, std::set<std::string>{"untouched"});
                }
            }
        }
    }
    // One log gathers the messages of all fixtures, so these checks come after the loop and do not
    // tell which fixture caused a message.
    auto logged = [this](const std::string &text) { return wardentest::HasLogText(dir.path() + "/log", text); };
    EXPECT_TRUE(logged("3 0 Load yaml=" + YamlPath() + " failed, init yaml node failed."));
    EXPECT_TRUE(logged("3 0 Get array info from yaml=" + YamlPath() + " failed.\\n"));
    EXPECT_TRUE(logged("3 0 Get invalid key=OTHER from dependency yaml."));
    EXPECT_TRUE(logged("3 0 Cannot find nobody rely resource, please check yaml."));
    EXPECT_TRUE(logged("3 0 Cannot find nobody rely resource"));
}

// Only the start of the name counts: "dp:/a/sea:b" contains "sea:" but is not a sea name, while
// the bare prefix is.
TEST_F(DependencyManagerTest, PrefixDecidesTheDomain) {
    struct Case {
        const char *name;
        bool sea;
    } cases[] = {{"sea:/res/x", true}, {"dp:/res/x", false}, {"dp:/a/sea:b", false}, {"/res/sea:", false},
                 {"sea:", true},       {"", false}};
    for (const auto &c : cases) EXPECT_EQ(IsSeaResourceName(c.name), c.sea) << c.name;
}

// The file must exist before the first GetInstance call in the process, since later calls do not
// read it again.
TEST_F(DependencyManagerTest, FirstUsersShareOneLoadedInstance) {
    wardentest::WriteFile(YamlPath(), "APP:\n  app1: [dp:/res/a]\n");
    // Sized before the threads start, so each thread writes its own element through a reference
    // that stays valid; the joins come before any reading.
    std::vector<std::shared_ptr<BaseDependencyManager>> seen(4);
    std::vector<std::thread> threads;
    for (auto &slot : seen) threads.emplace_back([&slot] { slot = DependencyManager::GetInstance(); });
    for (auto &thread : threads) thread.join();
    for (const auto &instance : seen) EXPECT_EQ(instance.get(), seen[0].get());
    std::set<std::string> got;
    EXPECT_EQ(seen[0]->GetRelyResource("app1", got), 0);
    EXPECT_EQ(got, std::set<std::string>{"dp:/res/a"});
    // Read once: a later change of the file is not seen.
    wardentest::WriteFile(YamlPath(), "APP:\n  app2: [dp:/res/b]\n");
    EXPECT_EQ(DependencyManager::GetInstance()->GetRelyResource("app2", got), -EINVAL);
}

}  // namespace
