// warden as a real process on fixture trees under WARDEN_FS_ROOT.
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "python_peer.h"
#include "testsupport/command.h"
#include "warden_run.h"
#include "warden_test_support.h"

using wardentest::Logged;
using wardentest::LogSummary;
using wardentest::ReadLines;
using wardentest::TempDir;
using wardentest::ExampleTreeApps;
using wardentest::StageExampleTree;
using wardentest::WardenRun;
using wardentest::WriteFile;

namespace {

const std::string kWarden = wardentest::kWardenProgram;
// Relative to the fixture tree's root: the tests join it to root_ to get the default entry file
// that warden logs when it is started without a path argument.
const std::string kEntry = "/etc/kvt/base-plat/qelservice/IAM_server_startup.yaml";

// Builds the line expected in the log from the part that logs as "main". The text must match to
// the last character: some messages end in a newline and others do not, so callers pass the
// newline themselves.
std::string Main(int level, const std::string &text) {
    return Logged(level, 0, "main", text);
}
std::string Mgr(int level, const std::string &text) {
    return Logged(level, 0, "Warden", text);
}

// Each test gets its own folder and example tree, and may call Start several times on them. Checks
// then read what the run left behind: the log through Has and Index, and the calls recorded in the
// journal through ReadLines. Several tests expect a line to be missing that an earlier run in the
// same test logged, so they rely on the log holding the current run only.
class WardenProcess : public ::testing::Test {
  protected:
    // Staged once per test, not per Start: files a test adds to or removes from the tree stay that
    // way for its later runs.
    void SetUp() override {
        root_ = dir_ / "root";
        StageExampleTree(root_);
    }
    // Some tests return while warden is still running; dropping the run here leaves its end to
    // WardenRun, while dir_ still exists.
    void TearDown() override { run_.reset(); }

    // Has the process-manager stand-in start warden with the given arguments
    // (after argv[0]) and extra environment; the stand-in then starts the
    // example tree's applications as warden asks.
    void Start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        // The old run must be gone before the new one is built, because both use the same folder
        // and tree. Assigning alone would construct the new WardenRun first and destroy the old
        // one afterwards.
        run_.reset();
        run_ = std::make_unique<WardenRun>(dir_, root_, args, ExampleTreeApps(), env);
        pid_ = run_->pid();
        // Tests pass this pid to kill(), where zero and negative values address groups of
        // processes, so only a positive pid names warden itself.
        ASSERT_GT(pid_, 0);
    }

    // Waits (bounded) until the log holds the line.
    bool WaitForLine(const std::string &line, int timeoutMs = 20000) { return run_->WaitForLine(line, timeoutMs); }

    // Waits (bounded) for the end of warden; its raw wait status.
    int Wait() {
        // The status is the raw one from wait, so callers take it apart with WIFEXITED,
        // WIFSIGNALED and the like. A negative value means that no end was seen.
        int status = run_->WaitExit();
        EXPECT_GE(status, 0) << "warden did not end";
        // The pid is no longer warden's once it has ended. A test that needs it afterwards has to
        // copy it before calling Wait.
        pid_ = -1;
        return status;
    }

    bool Has(const std::string &line) const { return Index(line) >= 0; }
    // Gives the line's position in the log, so two results can be compared for order; a negative
    // result means the line is not there.
    long Index(const std::string &line) const { return wardentest::LogLineIndex(log_, line); }

    // The last line of a complete start-up, logged after STAGE TWO. Tests wait for it before they
    // send a signal or look at the log, so that every earlier start-up line is already written.
    const std::string finished_ = Mgr(5, "Warden starting finished.\n");
    TempDir dir_;
    std::string root_;
    // This path and the journal's are initialised from dir_, so dir_ has to stay declared above
    // them. root_ is filled in by SetUp instead.
    std::string log_ = dir_ / "warden.log";
    std::string journal_ = dir_ / "journal";
    pid_t pid_ = -1;
    std::unique_ptr<WardenRun> run_;
};

// warden catches the signal, cleans up and still dies of that same signal, so the wait status must
// say "signalled" with the same number rather than show an exit code. Each signal gets a fresh
// run.
TEST_F(WardenProcess, SignalsEndItInOrderBySignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        Start({});
        // Kept because Wait sets pid_ to -1, while the endpoint's name checked below contains the
        // pid.
        pid_t started = pid_;
        ASSERT_TRUE(WaitForLine(finished_)) << sig;
        ASSERT_EQ(kill(pid_, sig), 0);
        int status = Wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << sig << " status " << status;
        EXPECT_EQ(WTERMSIG(status), sig);

        EXPECT_GE(Index(Mgr(6, "recieve signal: " + std::to_string(sig) + "\n")), 0);
        EXPECT_LT(Index(finished_), Index(Mgr(6, "recieve signal: " + std::to_string(sig) + "\n")));
        // warden opened its own endpoint during Init; the other calls keep their order.
        std::vector<std::string> journal = ReadLines(journal_);
        // With pid 4242 the line must begin "pipelink EzcomOpen name=warden__4242__10000 server=1
        // ". Only this beginning is compared, so whatever follows it may vary.
        std::string ownEndpoint = "pipelink EzcomOpen name=warden__" + std::to_string(started) + "__10000 server=1 ";
        auto opened = std::find_if(journal.begin(), journal.end(),
                                   [&](const std::string &line) { return line.rfind(ownEndpoint, 0) == 0; });
        EXPECT_NE(opened, journal.end()) << sig;
        // The applications' checks and devmgr's sensor node came and go in
        // between; the shutdown keeps its order: checks off, nodes gone, own
        // heartbeat stopped, shared memory cleaned.
        std::string node;
        // The handle is known only at run time, so it is taken from devmgr's registration and put
        // into the expected shutdown below. If there are several matches, the last one counts.
        for (const auto &line : journal) {
            std::smatch m;
            if (std::regex_search(line, m,
                                  std::regex("^carddrv halSensorNodeRegister dev=0 name=devmgr type=31 fixed=39 "
                                             "rest_zero=1 handle=([0-9]+) rc=0$"))) {
                node = m[1];
            }
        }
        EXPECT_FALSE(node.empty()) << sig;
        // Keeps only the calls whose order is fixed. The sensor node's registration is left out on
        // purpose, as it happens at no fixed point among the others; its unregistration belongs to
        // the shutdown and stays.
        std::regex kept("^(pulsecheck (RegisterSendHeartBeat|DisableAllCheckHeartBeat|UnregisterSendHeartBeat)|"
                        "carddrv halSensorNodeUnregister|wardenclient) ");
        journal.erase(std::remove_if(journal.begin(), journal.end(),
                                     [&](const std::string &line) { return !std::regex_search(line, kept); }),
                      journal.end());
        // Compares the whole filtered list, so a repeated, missing or swapped call fails as well.
        // If the registration gave handle=7, the unregistration must name handle=7 too.
        EXPECT_EQ(journal,
                  (std::vector<std::string>{"pulsecheck RegisterSendHeartBeat name=warden name_len=6 "
                                            "target=PROCMGR target_len=7 param=10,1",
                                            "pulsecheck DisableAllCheckHeartBeat -",
                                            "carddrv halSensorNodeUnregister dev=0 handle=" + node + " rc=0",
                                            "pulsecheck UnregisterSendHeartBeat -",
                                            "wardenclient IAMShmExceptionHandler -"}));
    }
}

TEST_F(WardenProcess, StartsOnTheExampleTreeInStageOrder) {
    Start({});
    ASSERT_TRUE(WaitForLine(finished_));
    std::string apps = root_ + "/etc/kvt/base-plat/qelservice/apps/";
    // Only the relative order matters; other lines may stand in between. The four applications
    // come from three files, since devmgr.yaml also holds netmgr, which gives the "num = 4"
    // further down.
    std::vector<std::string> order = {
        Main(6, "Warden start ...\n"),
        Main(6, "PATH of yaml file is not input, so use default path " + root_ + kEntry + "\n"),
        Main(6, "PATH of yaml file is " + root_ + kEntry + "\n"),
        Mgr(6, "Get empty env."),
        Mgr(5, "Get StartUp entry path failed. use default startUpPath.\n"),
        Logged(6, 0, "ParamRead", "In file=" + apps + "devmgr.yaml read ResMgr name=devmgr success.\n"),
        Logged(6, 0, "ParamRead", "In file=" + apps + "devmgr.yaml read ResMgr name=netmgr success.\n"),
        Logged(6, 0, "ParamRead", "In file=" + apps + "logmgr.yaml read ResMgr name=logmgr success.\n"),
        Logged(6, 0, "ParamRead", "In file=" + apps + "sensormgr.yaml read ResMgr name=sensormgr success.\n"),
        Mgr(7, "read yaml files success\n"),
        Mgr(7, "Warden start\n"),
        Mgr(6, "Init warden Env success."),
        Mgr(6, "Report warden Env success."),
        Mgr(6, "CreateResEzcommIamSelf success."),
        Mgr(6, "STAGE ONE: IAM Prepare Start All Reasource Managers\n"),
        Mgr(7, "want to start all app, num = 4\n"),
        Mgr(6, "STAGE TWO: IAM Prepare Listenning Msg From Service System\n"),
        finished_,
    };
    // Starting at -1 makes a missing first line fail, because its negative index is not greater
    // than -1. After that each line must stand strictly later than the one before it.
    long last = -1;
    for (const auto &line : order) {
        long at = Index(line);
        EXPECT_GT(at, last) << line;
        last = at;
    }
    // The clean-up belongs to starts with IS_RESTART=1, which is not set here.
    EXPECT_FALSE(Has(Mgr(5, "Begin to clean ezcomm file.\n")));
}

TEST_F(WardenProcess, CommandLineTable) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> lines;
        int exitStatus;  // -1: keeps running
    };
    // Lists a single application file, so "num = 1" in the log proves that the argument's list was
    // read; the tree's default entry would give 4.
    const std::string other = dir_ / "other.yaml";
    WriteFile(other, "startup_path_list: [" + root_ + "/etc/kvt/base-plat/qelservice/apps/logmgr.yaml]\n");
    // An empty argument still counts as given: warden logs an empty path and exits instead of
    // falling back to the default entry. With three arguments the first is used and the rest only
    // cause a log line.
    const std::vector<Case> cases = {
        {"empty path", {""}, {Main(6, "PATH of yaml file is \n")}, 234},
        {"three arguments",
         {other, "b", "c"},
         {Main(6, "Too many input arguments, only use argv[1]\n"),
          Main(6, "PATH of yaml file is " + other + "\n"), Mgr(7, "want to start all app, num = 1\n")},
         -1},
        {"one argument", {other}, {Main(6, "PATH of yaml file is " + other + "\n")}, -1},
    };
    for (const auto &c : cases) {
        Start(c.args);
        if (c.exitStatus >= 0) {
            // No signal is sent in this branch: warden has to end by itself, with an exit status
            // and not by a signal.
            int status = Wait();
            ASSERT_TRUE(WIFEXITED(status)) << c.what;
            EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << c.what;
            EXPECT_FALSE(Has(Mgr(6, "Get empty env."))) << c.what;  // no manager was made
        } else {
            ASSERT_TRUE(WaitForLine(finished_)) << c.what;
            // The signal only ends the run so that the next case can start; how warden ends on it
            // is tested elsewhere. The log lines are checked after Wait in both branches.
            kill(pid_, SIGTERM);
            Wait();
        }
        for (const auto &line : c.lines) {
            EXPECT_TRUE(Has(line)) << c.what << ": " << line;
        }
    }
}

// Only the exact value "1" turns the clean-up on; "true", "01" and an unset variable leave all
// files alone. Cleaning goes by name: any file whose name contains "warden" in lower case is
// removed, even in the middle as in "xwardeny", while "Warden" and "devmgr" stay.
TEST_F(WardenProcess, RestartFlagRemovesOnlyStaleWardenPipes) {
    const std::string pipes = root_ + "/dev/shm/iam/pipelink/";
    struct Case {
        const char *value;  // null: unset
        bool cleaned;
    };
    for (const auto &c : std::vector<Case>{{"1", true}, {"true", false}, {"01", false}, {nullptr, false}}) {
        const std::string label = c.value ? c.value : "(unset)";
        for (const char *name : {"warden", "sea_warden__12__10000", "xwardeny", "devmgr", "Warden"}) {
            // Written again for every case, because the first case removes some of them and the
            // later ones need all five present.
            WriteFile(pipes + name, "");
        }
        std::vector<std::string> env;
        if (c.value != nullptr) env.push_back(std::string("IS_RESTART=") + c.value);
        Start({}, env);
        ASSERT_TRUE(WaitForLine(finished_)) << label;
        kill(pid_, SIGTERM);
        Wait();
        for (const char *name : {"warden", "sea_warden__12__10000", "xwardeny"}) {
            // Both sides are booleans: the file must exist exactly when this case does not clean.
            EXPECT_EQ(access((pipes + name).c_str(), F_OK) == 0, !c.cleaned) << label << " " << name;
        }
        for (const char *name : {"devmgr", "Warden"}) {
            EXPECT_EQ(access((pipes + name).c_str(), F_OK), 0) << label << " " << name;
        }
        EXPECT_EQ(Has(Mgr(5, "Begin to clean ezcomm file.\n")), c.cleaned) << label;
    }
    // Without the folder the clean-up is skipped and start-up goes on (the
    // pipes of this run live elsewhere, or opening them would make the folder).
    std::filesystem::remove_all(root_ + "/dev");
    // IS_RESTART=1 asks for the clean-up, which then finds no folder. That is logged as an error,
    // yet start-up still reaches its last line.
    Start({}, {"IS_RESTART=1", "PIPELINK_DIR=" + (dir_ / "pipes/")});
    ASSERT_TRUE(WaitForLine(finished_));
    EXPECT_TRUE(Has(Mgr(3, "Dir path doesn't exist.\n")));
}

// The variable has three outcomes: a usable path replaces the default, a missing file falls back
// to the default, and a path that is no regular file stops start-up.
TEST_F(WardenProcess, EntryPathFromEnvironment) {
    const std::string other = dir_ / "other.yaml";
    WriteFile(other, "startup_path_list: [" + root_ + "/etc/kvt/base-plat/qelservice/apps/logmgr.yaml]\n");
    Start({}, {"STARTUP_ENTRY_PATH=" + other});
    ASSERT_TRUE(WaitForLine(finished_));
    EXPECT_TRUE(Has(Mgr(6, "Get startup entry path success")));
    EXPECT_TRUE(Has(Mgr(7, "want to start all app, num = 1\n")));
    kill(pid_, SIGTERM);
    Wait();

    // A missing file here is only logged, and the default entry with its 4 applications is used.
    // The same missing path given as an argument stops start-up, as the next test shows.
    Start({}, {"STARTUP_ENTRY_PATH=" + (dir_ / "missing.yaml")});
    ASSERT_TRUE(WaitForLine(finished_));
    EXPECT_TRUE(
        Has(Mgr(3, "Check entryYamlPath is realpath failed, entryYamlPath=" + (dir_ / "missing.yaml"))));
    EXPECT_TRUE(Has(Mgr(7, "want to start all app, num = 4\n")));
    kill(pid_, SIGTERM);
    Wait();

    // A FIFO is refused at once: nothing is read, so start-up stops in Init.
    const std::string fifo = dir_ / "fifo.yaml";
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. If
    // warden opened it that way, the awaited error line would not appear in time.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Start({}, {"STARTUP_ENTRY_PATH=" + fifo});
    ASSERT_TRUE(WaitForLine(Mgr(3, "init iam mgr error, ret = -1\n")));
    EXPECT_TRUE(Has(Logged(3, 0, "IamKvsTypeYaml", "Load yaml=" + fifo + " failed, open failed")));
}

// A bad path argument ends start-up early but not the process: warden stays alive until a signal
// comes, and then dies of that signal as usual.
TEST_F(WardenProcess, BadEntryPathsStopAfterExtractButSignalsStillWork) {
    const std::string odd = dir_ / "a;b";
    // The file really exists, so the refusal can only come from the ';' in its folder's name.
    WriteFile(odd + "/entry.yaml", "startup_path_list: []\n");
    struct Case {
        const char *what;
        std::string path;
        std::string line;
    };
    for (const auto &c : std::vector<Case>{
             {"forbidden character", odd + "/entry.yaml", Mgr(3, "input err yaml path ret = -22\n")},
             {"missing", dir_ / "missing.yaml",
              Mgr(3, "Transfer RealPath fail -2, path=" + (dir_ / "missing.yaml") + "\n")}}) {
        Start({c.path});
        ASSERT_TRUE(WaitForLine(c.line)) << c.what;
        // The code in the second message is derived from the first: "fail -2, path=" contains
        // "-2,", while "ret = -22" does not, because a second 2 follows. So the missing file
        // expects -2 and the forbidden character -22.
        ASSERT_TRUE(WaitForLine(
            Mgr(3, "Extract Startup yaml error, ret = " +
                       std::string(c.line.find("-2,") != std::string::npos ? "-2" : "-22") + "\n")))
            << c.what;
        kill(pid_, SIGTERM);
        int status = Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.what;
        EXPECT_FALSE(Has(Mgr(7, "Warden start\n"))) << c.what;
    }
}

TEST_F(WardenProcess, TooManyOrNoApplicationsStopInInit) {
    std::string apps;
    // One more than the limit of 255, from app0 to app255, so that the check is hit right at its
    // edge.
    for (int i = 0; i < 256; ++i) {
        apps += "app" + std::to_string(i) + ":\n  bin_path: /bin/a\n";
    }
    WriteFile(dir_ / "many/apps.yaml", apps);
    WriteFile(dir_ / "many/entry.yaml", "startup_path_list: [" + (dir_ / "many/apps.yaml") + "]\n");
    WriteFile(dir_ / "none/entry.yaml", "startup_path_list: []\n");
    struct Case {
        const char *what;
        std::string entry;
        std::string line;
    };
    for (const auto &c : std::vector<Case>{
             {"256 applications", dir_ / "many/entry.yaml", Mgr(3, "app num(256) is more than max 255\n")},
             {"none", dir_ / "none/entry.yaml",
              Logged(3, 0, "ParamRead", "No ResMgr Info has been read.\n")}}) {
        Start({c.entry});
        // Both entry files can be read, so Extract passes and the failure comes from Init, with
        // the same final message. The line specific to the case tells the two causes apart.
        ASSERT_TRUE(WaitForLine(Mgr(3, "init iam mgr error, ret = -1\n"))) << c.what;
        EXPECT_TRUE(Has(c.line)) << c.what;
        kill(pid_, SIGTERM);
        Wait();
        EXPECT_FALSE(Has(Mgr(6, "STAGE ONE: IAM Prepare Start All Reasource Managers\n"))) << c.what;
        EXPECT_FALSE(Has(finished_)) << c.what;
        // Init stopped before the heartbeat was registered (the pipes were opened).
        std::vector<std::string> journal = ReadLines(journal_);
        journal.erase(std::remove_if(journal.begin(), journal.end(),
                                     [](const std::string &line) { return line.rfind("pipelink ", 0) == 0; }),
                      journal.end());
        // The shutdown calls are made even though nothing was registered. Against a full run, the
        // heartbeat's registration and the sensor node's unregistration are missing.
        EXPECT_EQ(journal, (std::vector<std::string>{"pulsecheck DisableAllCheckHeartBeat -",
                                                                 "pulsecheck UnregisterSendHeartBeat -",
                                                                 "wardenclient IAMShmExceptionHandler -"}))
            << c.what;
    }
}

TEST_F(WardenProcess, SignalDuringStartupEndsItWithoutWaitingForTheServiceThread) {
    // An application file of 50,000 entries: the service thread is still in
    // Extract, reading them one by one, for seconds after the first.
    std::string apps;
    for (int i = 0; i < 50000; ++i) {
        apps += "app" + std::to_string(i) + ":\n  bin_path: /bin/a\n";
    }
    const std::string appFile = dir_ / "slow/apps.yaml";
    WriteFile(appFile, apps);
    WriteFile(dir_ / "slow/entry.yaml", "startup_path_list: [" + appFile + "]\n");
    Start({dir_ / "slow/entry.yaml"});
    // Seeing app0 proves that reading has begun. A signal sent earlier could arrive before the
    // service thread is in the loop that this test means to interrupt.
    ASSERT_TRUE(
        WaitForLine(Logged(6, 0, "ParamRead", "In file=" + appFile + " read ResMgr name=app0 success.\n")));
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    int status = Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(Has(Mgr(6, "recieve signal: 15\n")));
    // This line comes only after all entries are read, so its absence shows that the signal did
    // not wait for the reading to end.
    EXPECT_FALSE(Has(Mgr(7, "read yaml files success\n")));
    // The journal is compared unfiltered: Init was not reached, so there is not even a pipelink
    // call from opening warden's own endpoint.
    EXPECT_EQ(ReadLines(journal_), (std::vector<std::string>{"pulsecheck DisableAllCheckHeartBeat -",
                                                             "pulsecheck UnregisterSendHeartBeat -",
                                                             "wardenclient IAMShmExceptionHandler -"}));
}

TEST_F(WardenProcess, HeartbeatRegistrationFailureIsOnlyLogged) {
    Start({}, {"STUB_RC_RegisterSendHeartBeat=-5"});
    ASSERT_TRUE(WaitForLine(finished_));
    EXPECT_TRUE(Has(Mgr(3, "Warden regist send hearbeat to ProcMgr failed, ret=-5.")));
    EXPECT_TRUE(Has(Mgr(6, "STAGE TWO: IAM Prepare Listenning Msg From Service System\n")));
}

TEST_F(WardenProcess, ProcessManagerLinkOnTheExampleTree) {
    Start({});
    ASSERT_TRUE(WaitForLine(finished_));
    // As the process manager decoded them: configuration loaded, initialising,
    // the non-priority applications (logmgr hosted, so unnamed), all running.
    testsupport::ProcMgrRun &pm = run_->pm();
    // This is the last report of a start-up. Waiting for it first makes sure the event list read
    // below is complete.
    ASSERT_GE(pm.WaitFor("^recv type=3 text=1#2#$", 5000), 0);
    std::vector<std::string> pieces;
    for (const auto &line : pm.Events()) {
        if (line.rfind("recv type=", 0) == 0) pieces.push_back(line.substr(5));
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"type=6 text=1#", "type=3 text=1#0#", "type=0 text=2##0#netmgr#0#",
                                                "type=3 text=1#2#"}));

    auto link = [](int level, const std::string &text) { return Logged(level, 0, "PMHandler", text); };
    EXPECT_TRUE(Has(link(5, "Warden register handler to PROCMGR(7), fd=1.\n")));
    EXPECT_TRUE(Has(link(5, "Warden register handler to EM(2), fd=2.\n")));
    // The configuration report has to go out before warden logs its environment report as done.
    EXPECT_LT(Index(link(7, "Reported loading cfg to PM.\n")), Index(Mgr(6, "Report warden Env success.")));

    // A list from the execution manager reaches the application table too.
    PythonPeer em(PeerEnv{{"PIPELINK_DIR", root_ + "/dev/shm/iam/pipelink/"}});
    // The peer is given the folder that warden uses by default under this tree; with another
    // folder it would not find warden's endpoint.
    ASSERT_EQ(em.Command("connect EM 1 5000"), "ok");
    EXPECT_EQ(em.Command("piece 4 1#someapp#103#0#3#0#"), "ok id=1");
    // The answer to the peer's command does not show what warden made of the list, so the test
    // waits for the table's own log line.
    EXPECT_TRUE(WaitForLine(Logged(6, 0, "AppGraph", "Get an app name=someapp from EM/PROCMGR, state=TERMINATED_NORMAL_EXIT.\n")));
}

// Needs no fixture, since the program is only inspected and not run.
TEST(WardenExecutable, ExportsTheCheckFunctions) {
    // Lists just the symbols the executable defines in its dynamic table, turned back into C++
    // signatures.
    std::string command = "nm -D --defined-only " + kWarden + " | c++filt";
    testsupport::CommandResult nm = testsupport::RunCommand(command);
    ASSERT_TRUE(nm.started);
    const std::string &symbols = nm.out;
    ASSERT_EQ(nm.status, 0);
    // The signatures are compared as c++filt spells them, with " T " marking a global function in
    // the code section. Changing a parameter type, or the library's string ABI, changes the text
    // and fails the test.
    EXPECT_NE(symbols.find(" T CheckInputName(char const*, unsigned long, unsigned long)\n"),
              std::string::npos);
    EXPECT_NE(symbols.find(" T TransferToRealPath(std::__cxx11::basic_string<char, std::char_traits<char>, "
                           "std::allocator<char> >&)\n"),
              std::string::npos);
    EXPECT_NE(symbols.find(" T LoadFile(std::__cxx11::basic_string<char, std::char_traits<char>, "
                           "std::allocator<char> > const&, std::__cxx11::basic_stringstream<char, "
                           "std::char_traits<char>, std::allocator<char> >&)\n"),
              std::string::npos);
    // Only listed functions are exported, not the manager's internals.
    EXPECT_EQ(symbols.find("Warden::"), std::string::npos);
}

}  // namespace
