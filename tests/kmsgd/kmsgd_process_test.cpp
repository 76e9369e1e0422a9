// kmsgd as a real process: readiness, signals, daemonising, the
// configuration beside the program, and real records through /dev/kmsg.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kmsgd_test_util.h"
#include "stubkit/stubkit_cxx.h"
#include "testsupport/process.h"
#include "python_peer.h"

namespace {

using kmsgd_test::CountContaining;
using kmsgd_test::ReadFile;
using kmsgd_test::ReadLines;
using kmsgd_test::TempDir;
using stubkit::Unescaped;
using kmsgd_test::WaitFor;
using kmsgd_test::WriteFile;

// PROGRAM_DIR must reach the compiler as a string literal. Start runs this path unless a test
// passes another, and the test of the configuration beside the program copies the file from here.
const std::string kProgram = std::string(PROGRAM_DIR) + "/kmsgd";

// Runs the real program against a fresh temp folder for each test. A test edits env_ first,
// because Start hands the environment over at spawn and later changes don't reach the child. It
// then reads what happened from two files: the journal, which records stubbed calls, and the
// self-log. pid_ holds the child still to be cleaned up.
class KmsgdProcessTest : public ::testing::Test {
  protected:
    // Only the workspace folder is made here. root_ is merely named in the configuration, so a
    // self-log found below it means the program read the file and made the folders itself.
    void SetUp() override {
        ASSERT_EQ(mkdir(workspace_.c_str(), 0750), 0);
        WriteFile(config_, "logWorkspace=" + workspace_ + "\nlogAgentFileDir=" + root_ + "\n");
        env_["KMSGD_CONFIG_PATH"] = config_;
        // Deliberately a different folder from root_: had the program fallen back to this default,
        // SelfLog would find nothing and Started would time out.
        env_["KMSGD_LOG_ROOT"] = dir_ / "default-root";
        env_["STUB_JOURNAL"] = journal_;
        env_["TROVE_LOG_LEVEL"] = "0";
        env_["PIPELINK_DIR"] = pipes_;
        // The stand-in answers readiness unless a test plays warden itself.
        env_["STUB_RC_IAMResMgrReady"] = "0";
        env_["STUB_RC_IAMRetrieveService"] = "0";
    }
    // Runs after a failed ASSERT too, so a daemon can't outlive its test. The guard on pid_
    // matters: kill with -1 would signal every process this user may signal. Waiting afterwards
    // reaps the child before dir_ is destroyed.
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Remembers just one child, so an earlier one has to be waited for before the next Start, or
    // TearDown loses track of it. The check is an EXPECT because a fatal ASSERT can't be used in a
    // function that returns a value.
    pid_t Start(const std::vector<std::string> &args, const std::string &program = kProgram) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = testsupport::StartProcess(program, argv, testsupport::EnvironmentWith(env_));
        EXPECT_GT(pid, 0);
        pid_ = pid;
        return pid;
    }

    // The exit status, or -1 when the process did not end in time.
    int WaitExit(pid_t pid) {
        int status = 0;
        bool ended = testsupport::WaitExit(pid, std::chrono::seconds(20), &status);
        if (!ended) return -1;
        if (pid == pid_) pid_ = -1;
        // A death by signal is reported as 128 plus its number, as shells do: SIGKILL gives 137.
        // This keeps it apart from the status 1 that the tests expect of an orderly quit. After a
        // timeout pid_ stays set, so TearDown still kills the process.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::vector<std::string> Journal() { return ReadLines(journal_); }
    std::string SelfLog() { return ReadFile(root_ + "/troved/trovedlog"); }
    // Tests wait for this before they send a signal. One that arrived before its handler was in
    // place would take the default action, and WaitExit would return 143 for SIGTERM instead of 1.
    bool Started() {
        return WaitFor([&] { return SelfLog().find("kmsgd process started......") != std::string::npos; });
    }

    // Has to stay the first member: the paths below are initialised from it, and members are
    // initialised in the order of declaration.
    TempDir dir_;
    std::string workspace_ = dir_ / "ws";
    std::string root_ = dir_ / "logroot";
    std::string config_ = dir_ / "trove.conf";
    std::string journal_ = dir_ / "journal";
    std::string pipes_ = dir_ / "pipes/";
    std::map<std::string, std::string> env_;
    // -1 means there is no child for TearDown to kill.
    pid_t pid_ = -1;
};

// With a stubbed -1 for every attempt, the program gives up after the third. The zero counts and
// the missing started and quit lines show that it leaves before the log attributes are set and
// before the main run begins, so there is no service to give back either.
TEST_F(KmsgdProcessTest, ReadinessFailsThreeTimesExitsWithoutReading) {
    env_["STUB_RC_IAMResMgrReady"] = "-1";
    pid_t pid = Start({"-n"});
    EXPECT_EQ(WaitExit(pid), 1);
    auto journal = Journal();
    EXPECT_EQ(CountContaining(journal, "wardenclient IAMResMgrReady"), 3u);
    EXPECT_EQ(CountContaining(journal, "IAMRetrieveService"), 0u);
    EXPECT_EQ(CountContaining(journal, "DlogSetAttr"), 0u);
    std::string selfLog = SelfLog();
    EXPECT_NE(selfLog.find("[ERROR] log_monitor.c:"), std::string::npos);
    EXPECT_NE(selfLog.find("iam resource manager ready failed"), std::string::npos);
    EXPECT_EQ(selfLog.find("kmsgd process started"), std::string::npos);
    EXPECT_EQ(selfLog.find("kmsgd process quit"), std::string::npos);
}

TEST_F(KmsgdProcessTest, ReadinessAfterTwoFailuresRuns) {
    env_["STUB_RC_IAMResMgrReady"] = "-1:2";  // the third attempt reaches warden
    // With the canned answer gone, giving the service back has to reach the peer, which sees it as
    // the channel closing.
    env_.erase("STUB_RC_IAMRetrieveService");
    env_["STUB_RC_DlogSetAttr"] = "-5";  // only logged
    // The Python peer plays warden's end of kmsgd's base-service channel.
    PythonPeer warden({{"PIPELINK_DIR", pipes_}, {"PIPELINK_SELF_NAME", "warden"}});
    // The peer listens before the program is started, so the channel exists by the time the third
    // readiness attempt needs it.
    ASSERT_EQ(warden.Command("listen kmsgd 0"), "ok");
    pid_t pid = Start({"-n", "-c", "ignored"});
    ASSERT_EQ(warden.Command("accept 10000"), "ok");
    std::string ready = warden.Command("recv 10000");
    EXPECT_NE(ready.find("kind=call"), std::string::npos) << ready;
    EXPECT_NE(ready.find("hex=046b6d736764"), std::string::npos) << ready;  // 4, "kmsgd"
    // Cuts the call's id out of the peer's one-line answer: the 4 skips \" id=\", and the next
    // line stops at the following space, so \" id=7 hex=\" yields 7. If the id came last, find
    // would return npos and the whole rest would be kept.
    std::string id = ready.substr(ready.find(" id=") + 4);
    id = id.substr(0, id.find(' '));
    // The reply has to go out before the test waits for the started line, since a run whose
    // readiness fails never writes that line.
    ASSERT_EQ(warden.Command("reply " + id + " 00"), "ok");
    ASSERT_TRUE(Started()) << SelfLog();
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 1);
    EXPECT_EQ(warden.Command("recv 5000"), "closed");  // the service was given back
    auto journal = Journal();
    EXPECT_EQ(CountContaining(journal, "wardenclient IAMResMgrReady"), 3u);
    EXPECT_EQ(CountContaining(journal, "trove DlogSetAttr kind=1 pid=0 device=0 reserved=0 tail_zero=1"), 1u);
    EXPECT_EQ(CountContaining(journal, "wardenclient IAMRetrieveService"), 1u);
    EXPECT_NE(SelfLog().find("Init conf and self log path success."), std::string::npos);
    EXPECT_NE(SelfLog().find("iam resource manager ready."), std::string::npos);
    EXPECT_NE(SelfLog().find("[ERROR] klogd.c:"), std::string::npos);
    EXPECT_NE(SelfLog().find("Set log attr failed."), std::string::npos);
}

TEST_F(KmsgdProcessTest, QuitSignals) {
    struct Case {
        std::vector<int> signals;  // sent in order
        int quit;                  // number in the quit line
    };
    // The last case tells two mistakes apart. If SIGPIPE kept its default action, WaitExit would
    // return 128 + 13 = 141. If it were handled as a quit signal, the quit line would name 13
    // instead of 15.
    const Case cases[] = {
        {{SIGTERM}, SIGTERM},
        {{SIGHUP}, SIGHUP},
        {{SIGUSR2}, SIGUSR2},
        {{SIGPIPE, SIGTERM}, SIGTERM},  // SIGPIPE is ignored
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.quit);
        // Both files are cleared for each case. A started line left from the previous run would
        // satisfy Started at once, and an old journal would raise the count of IAMRetrieveService
        // above one.
        unlink(journal_.c_str());
        std::filesystem::remove_all(root_);
        pid_t pid = Start({"-n"});
        ASSERT_TRUE(Started()) << SelfLog();
        for (int sig : c.signals) kill(pid, sig);
        EXPECT_EQ(WaitExit(pid), 1);
        EXPECT_NE(SelfLog().find("[ERROR] klogd.c:"), std::string::npos);
        // The full stop is part of the search text, so that signal=1 for SIGHUP isn't found inside
        // signal=15.
        EXPECT_NE(SelfLog().find("kmsgd process quit, signal=" + std::to_string(c.quit) + "."),
                  std::string::npos)
            << SelfLog();
        EXPECT_EQ(CountContaining(Journal(), "wardenclient IAMRetrieveService"), 1u);
    }
    // Holds the last case's run alone, because root_ is removed at the top of each round. The full
    // stop and line feed in the search again keep 1 from matching 14 or 15.
    std::string selfLog = SelfLog();
    for (int sig : {1, 2, 15, 3, 6, 14, 26, 24, 25, 10, 12}) {
        EXPECT_NE(
            selfLog.find("examine and change a signal action, signal_type=" + std::to_string(sig) + ".\n"),
            std::string::npos);
    }
}

TEST_F(KmsgdProcessTest, DaemonisesUnlessForeground) {
    // The daemon is reparented to this process, so it can be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t starter = Start({});
    EXPECT_EQ(WaitExit(starter), 0);
    std::string line;
    // The starter's exit says nothing about how far the daemon has come, so the test polls until
    // the first journal line appears and takes the daemon's pid from it.
    ASSERT_TRUE(WaitFor([&] {
        auto journal = Journal();
        if (journal.empty()) return false;
        line = journal[0];
        return true;
    }));
    const std::string head = "wardenclient IAMResMgrReady pid=";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    pid_t daemonPid = static_cast<pid_t>(std::stol(line.substr(head.size())));
    EXPECT_NE(daemonPid, starter);
    // WaitExit cleared pid_ along with the starter. Setting it to the daemon lets TearDown kill
    // that process if a later check fails.
    pid_ = daemonPid;
    ASSERT_TRUE(Started());
    kill(daemonPid, SIGTERM);
    EXPECT_EQ(WaitExit(daemonPid), 1);
    EXPECT_EQ(CountContaining(Journal(), "IAMRetrieveService pid=" + std::to_string(daemonPid)), 1u);
}

TEST_F(KmsgdProcessTest, ConfigurationBesideTheProgram) {
    // A copy of the program in a folder of its own, with trove.conf beside it.
    std::string copy = dir_ / "kmsgd";
    std::filesystem::copy_file(kProgram, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    std::filesystem::rename(config_, dir_ / "trove.conf.moved");
    WriteFile(dir_ / "trove.conf", ReadFile(dir_ / "trove.conf.moved"));
    // The configured path leads nowhere, so the program can find its settings just through the
    // file in its own folder. The failing readiness set next makes the run end by itself, with no
    // signal needed.
    env_["KMSGD_CONFIG_PATH"] = dir_ / "missing/trove.conf";
    env_["STUB_RC_IAMResMgrReady"] = "-1";
    pid_t pid = Start({"-n"}, copy);
    EXPECT_EQ(WaitExit(pid), 1);
    // The self-log is under the configured root only when trove.conf was read.
    EXPECT_NE(SelfLog().find("Init conf and self log path success."), std::string::npos) << SelfLog();
}

// Records written through /dev/kmsg and read back raw by the test.
struct RawRecord {
    // One whole record as a single read returns it, with the comma-separated header and the
    // kernel's escapes still in place.
    std::string raw;
    std::string stamp;  // "[seconds.micros]"
};

// Tries both directions, since being root isn't enough where the device is absent or refused. Each
// descriptor is closed on its own, as one open may succeed without the other.
bool KmsgUsable() {
    int r = open("/dev/kmsg", O_RDONLY);
    int w = open("/dev/kmsg", O_WRONLY);
    bool ok = r >= 0 && w >= 0;
    if (r >= 0) close(r);
    if (w >= 0) close(w);
    return ok;
}

void WriteKmsg(const std::string &record) {
    // A fresh descriptor per record: the kernel rate-limits per descriptor.
    int fd = open("/dev/kmsg", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()))
        << strerror(errno);
    close(fd);
}

// fd must be non-blocking: the inner loop ends when read finds nothing more, and WaitFor then
// polls again while out keeps what was collected. On a timeout the result is shorter than want, so
// the caller has to check its size.
std::vector<RawRecord> ReadOwnRecords(int fd, const std::string &tag, size_t want) {
    std::vector<RawRecord> out;
    WaitFor([&] {
        char buf[8193];
        ssize_t n;
        // EPIPE means the kernel overwrote records before they were read. The next read goes on
        // with the oldest one left, so this is no reason to stop.
        while ((n = read(fd, buf, 8192)) > 0 || (n < 0 && errno == EPIPE)) {
            if (n <= 0) continue;
            std::string raw(buf, static_cast<size_t>(n));
            if (raw.find(tag) == std::string::npos) continue;
            // The third header field is the time in microseconds. For \"14,812,5000042,-;text\"
            // the commas are at 2, 6 and 14, which gives 5000042 and the stamp [5.000042]. The
            // padding to six digits keeps the leading zeros of the fraction.
            size_t c1 = raw.find(','), c2 = raw.find(',', c1 + 1), c3 = raw.find(',', c2 + 1);
            unsigned long long us = std::stoull(raw.substr(c2 + 1, c3 - c2 - 1));
            char stamp[64];
            snprintf(stamp, sizeof(stamp), "[%llu.%06llu]", us / 1000000ULL, us % 1000000ULL);
            out.push_back({raw, stamp});
        }
        return out.size() >= want;
    });
    return out;
}

TEST_F(KmsgdProcessTest, ForwardsRealKernelRecords) {
    if (getuid() != 0 || !KmsgUsable()) GTEST_SKIP() << "needs root and a writable /dev/kmsg";
    std::random_device rd;
    // The kernel buffer outlives the test and is shared by the whole system, so the tag mixes pid
    // and a random number to tell these records from those of other runs.
    const std::string tag = "kmsgdtest" + std::to_string(getpid()) + "x" + std::to_string(rd() % 100000);
    pid_t pid = Start({"-n"});
    ASSERT_TRUE(Started()) << SelfLog();
    int reader = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Skips everything already in the buffer. This has to come before the first WriteKmsg, or the
    // test's own records would be skipped too.
    ASSERT_GE(lseek(reader, 0, SEEK_END), 0);

    struct Sent {
        std::string record;
        std::string call;
    };
    // Escaped to four characters each, the tabs alone come back as 3600 characters.
    const std::string tabs(900, '\t');
    // The number in angle brackets is the facility times 8 plus the level: 14 is 1 * 8 + 6,
    // informational. Levels 3 to 7 are covered, each with the call it must lead to. The order
    // counts, as own and forwarded are compared with this table by index.
    const Sent sent[] = {
        {"<14>" + tag + " info\n", "DlogInfoInner"},
        {"<12>" + tag + " warn\n", "DlogWarnInner"},
        {"<13>" + tag + " notice\n", "DlogEventInner"},
        {"<11>" + tag + " err\n", "DlogErrorInner"},
        {"<15>" + tag + " debug\n", "DlogDebugInner"},
        {"<14>" + tag + " long" + tabs + "\n", "DlogInfoInner"},
    };
    for (const auto &s : sent) WriteKmsg(s.record);
    auto own = ReadOwnRecords(reader, tag, 6);
    close(reader);
    ASSERT_EQ(own.size(), 6u);
    EXPECT_GT(own[5].raw.size(), 1023u) << "the kernel escapes each tab as four characters";

    std::vector<std::string> forwarded;
    ASSERT_TRUE(WaitFor([&] {
        // Each poll reads the journal from its start, so without clearing, three lines seen twice
        // would pass for six.
        forwarded.clear();
        for (const auto &line : Journal()) {
            if (line.find(tag) != std::string::npos) forwarded.push_back(line);
        }
        return forwarded.size() >= 6;
    })) << ReadFile(journal_);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 1);

    const char *words[] = {" info\n", " warn\n", " notice\n", " err\n", " debug\n"};
    for (size_t i = 0; i < 6; i++) {
        SCOPED_TRACE(sent[i].record.substr(0, 40));
        const std::string head = "trove " + sent[i].call + " module=23 ";
        ASSERT_EQ(forwarded[i].rfind(head, 0), 0u) << forwarded[i];
        std::string text = Unescaped(forwarded[i].substr(forwarded[i].find("text=") + 5));
        ASSERT_EQ(text.rfind("[klogd.c:", 0), 0u);
        // Drops the source position up to the first bracket: \"[klogd.c:88][5.000042] x\" becomes
        // \"[5.000042] x\". The stamp's own bracket is the second one and stays.
        text = text.substr(text.find(']') + 1);
        if (i < 5) {
            // Comparing with the stamp from the test's own read shows that the program passes on
            // the kernel's time, not the time of forwarding.
            EXPECT_EQ(text, own[i].stamp + " " + tag + words[i]);
        } else {
            // 513 plain characters at most: the budget, not the read, bounds it.
            EXPECT_EQ(text.rfind(own[i].stamp + " " + tag + " long\t\t\t\t", 0), 0u) << text;
            // Makes sure a good part of the tabs got through, beyond the four checked above.
            EXPECT_GT(text.size(), 100u);
        }
    }
}

}  // namespace
