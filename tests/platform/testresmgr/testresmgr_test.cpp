// The test resource manager's command line: --help or -h first prints the
// synopsis and does nothing else; anywhere else it is an argument like any
// other, so a configured command line keeps running as a resource manager.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(TestResMgrCommandLine, HelpFirstPrintsTheSynopsisAndRunsNothing) {
    const std::string program = std::string(PROGRAM_DIR) + "/test_resmgr";
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        bool usage;         // the synopsis on stdout
        bool ranAsManager;  // its steps reached the events file
    } cases[] = {
        {{"--help"}, 0, true, false},
        {{"-h", "--exit-code", "3"}, 0, true, false},
        {{"--no-ready", "--no-heartbeat", "--exit-after", "50", "--exit-code", "3", "--help"},
         3,
         false,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        testsupport::TempDir dir;
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto env = testsupport::EnvironmentWith(testsupport::EnvOverrides{{"PROCMGR_EVENTS", dir / "events"},
                                                                          {"PIPELINK_DIR", dir / "pipes/"},
                                                                          {"PULSECHECK_DIR", dir / "hb/"}});
        auto run = testsupport::RunProcess(argv, env, "", 10000);
        EXPECT_EQ(run.exit_status, c.exitStatus) << run.err;
        EXPECT_EQ(run.out.rfind("usage: test_resmgr [--subscribe] [--no-ready] [--no-heartbeat]", 0) == 0,
                  c.usage)
            << run.out;
        EXPECT_EQ(run.err, "");
        struct stat st;
        EXPECT_EQ(stat((dir / "events").c_str(), &st) == 0, c.ranAsManager);
    }
}

}  // namespace
