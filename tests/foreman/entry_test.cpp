// Runs the real foreman program with the daemon library stand-in and checks
// its exit status, its device log lines and what the stand-in was asked.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fmd/foreman.h"
#include "testsupport/process.h"
#include "stubkit/stubkit_cxx.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testsupport::ProcessResult;
using testsupport::TempDir;

// Passed as argv[0], and expected back in the log, because the program warns about its own path as
// an unknown parameter.
const std::string kProgram = std::string(PROGRAM_DIR) + "/foreman";
constexpr int kModuleId = 38;
// 0x1000026 is 0x1000000 + 38, so an event line carries kModuleId with one higher bit set.
constexpr int kEventId = 0x1000026;

// One journal line, split into what the tests look at.
struct Record {
    std::string lib;       // "trove" or "foreman"
    std::string function;  // Dlog*Inner, or the daemon call
    std::string fields;    // the rest of a daemon call line
    int module = -1;       // log lines: module id
    std::string file;      // log lines: from the prefix; RestoreErrorMsg: its arguments
    int line = -1;
    std::string caller;
    long long tid = -1;
    std::string text;  // log lines: after the prefix; RestoreErrorMsg: the message
};

// Tries the patterns from the narrowest to the widest. kCall would also match log lines and
// RestoreErrorMsg lines, so it has to come last. For example, "foreman Start vDeviceId=40 rc=0"
// gives lib "foreman", function "Start" and the remainder as fields. A line that matches no
// pattern gives a Record with empty strings and -1 numbers.
Record ParseRecord(const std::string &raw) {
    static const std::regex kLog(R"(trove (\w+) module=(-?\d+) level=\d+ text=(.*))");
    // Matched against unescaped text, which may contain line breaks. The dot does not match those
    // in this regex grammar, hence [\s\S] for the message part.
    static const std::regex kPrefix(R"(\[([^:\]]+):(\d+)\]\[(\w+)\]\[tid:(\d+)\] ([\s\S]*))");
    static const std::regex kRestore(
        R"(foreman RestoreErrorMsg function=(\w+) file=(\S+) line=(\d+) text=(.*))");
    static const std::regex kCall(R"((\w+) (\w+) ?(.*))");
    Record r;
    std::smatch m;
    if (std::regex_match(raw, m, kLog)) {
        r.lib = "trove";
        r.function = m[1];
        r.module = std::stoi(m[2]);
        std::string text = stubkit::Unescaped(m[3]);
        std::smatch p;
        if (std::regex_match(text, p, kPrefix)) {
            r.file = p[1];
            r.line = std::stoi(p[2]);
            r.caller = p[3];
            r.tid = std::stoll(p[4]);
            r.text = p[5];
        } else {
            // The marker makes a line without a prefix fail the text comparisons visibly, and its
            // empty file name also fails ExpectWellFormedLog.
            r.text = "(no prefix) " + text;
        }
    } else if (std::regex_match(raw, m, kRestore)) {
        r.lib = "foreman";
        r.function = "RestoreErrorMsg";
        r.caller = m[1];
        r.file = m[2];
        r.line = std::stoi(m[3]);
        r.text = stubkit::Unescaped(m[4]);
    } else if (std::regex_match(raw, m, kCall)) {
        r.lib = m[1];
        r.function = m[2];
        r.fields = m[3];
    }
    return r;
}

// One finished run: the process result plus the parsed journal in the order it was written. The
// filters below keep that order, so tests can compare whole sequences and not just membership.
struct ForemanRun {
    ProcessResult process;
    std::vector<Record> records;

    std::vector<std::string> Texts(const std::string &function) const {
        std::vector<std::string> texts;
        for (const auto &r : records) {
            if (r.lib == "trove" && r.function == function) texts.push_back(r.text);
        }
        return texts;
    }
    // Daemon calls in order, as "Name fields".
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (const auto &r : records) {
            // RestoreErrorMsg is journalled under the same library name but belongs to error
            // logging, so it is left out here and in CallNames. Otherwise each error would show up
            // among the daemon's lifecycle calls.
            if (r.lib == "foreman" && r.function != "RestoreErrorMsg")
                calls.push_back(r.function + " " + r.fields);
        }
        return calls;
    }
    std::vector<std::string> CallNames() const {
        std::vector<std::string> names;
        for (const auto &r : records) {
            if (r.lib == "foreman" && r.function != "RestoreErrorMsg") names.push_back(r.function);
        }
        return names;
    }
};

// Runs the program to its end in a fresh directory, then parses the journal while that directory
// is still in scope. env is taken by value, so adding STUB_JOURNAL does not touch the caller's
// map, and it replaces any value the caller set for that key.
ForemanRun RunForeman(const std::vector<std::string> &args, std::map<std::string, std::string> env = {}) {
    TempDir dir;
    const std::string journal = dir / "journal";
    env["STUB_JOURNAL"] = journal;
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    ForemanRun run;
    run.process = testsupport::RunProcess(argv, testsupport::CleanEnvWith(env));
    for (const auto &line : testsupport::ReadLines(journal)) {
        run.records.push_back(ParseRecord(line));
    }
    return run;
}

// What holds for every run: the log prefix, the module ids, and each error
// line directly preceded by the daemon's record of the same error.
void ExpectWellFormedLog(const ForemanRun &run) {
    // Holds the last error record until its log line arrives. A record sets it, the next error
    // line must match it in text, caller, file and line, and anything else in between is reported.
    // It points into run.records, which does not change during the loop.
    const Record *pending = nullptr;
    for (const auto &r : run.records) {
        if (r.lib == "foreman" && r.function == "RestoreErrorMsg") {
            EXPECT_EQ(pending, nullptr) << "two error records in a row: " << r.text;
            pending = &r;
            continue;
        }
        if (r.lib != "trove") {
            // The streamed text is evaluated only when the check fails, which is when pending is
            // not null, so the dereference needs no guard.
            EXPECT_EQ(pending, nullptr) << "error record without its line: " << pending->text;
            pending = nullptr;
            continue;
        }
        EXPECT_EQ(r.file, "main.cpp") << r.text;
        // On Linux the main thread's id equals the process id, so this also checks that the lines
        // are logged from the main thread.
        EXPECT_EQ(r.tid, run.process.pid) << r.text;
        EXPECT_EQ(r.module, r.function == "DlogEventInner" ? kEventId : kModuleId) << r.text;
        if (r.function == "DlogErrorInner") {
            // Must stop here on failure, because the lines below dereference pending. ASSERT
            // leaves only this helper; the calling test carries on.
            ASSERT_NE(pending, nullptr) << "error line without a record: " << r.text;
            EXPECT_EQ(pending->text, r.text);
            EXPECT_EQ(pending->caller, r.caller);
            EXPECT_EQ(pending->file, r.file);
            EXPECT_EQ(pending->line, r.line);
        } else {
            EXPECT_EQ(pending, nullptr) << "error record followed by another line: " << r.text;
        }
        pending = nullptr;
    }
    // Catches an error record at the very end of the journal, which no later line would have
    // exposed.
    EXPECT_EQ(pending, nullptr);
}

std::string Warning(const std::string &arg) {
    return "unknown input parameter [" + arg + "] of function ParseArgs, ignore";
}

std::string Members(const std::string &vDeviceId, int isVfMode, const std::string &schedPolicy) {
    return "vDeviceId=" + vDeviceId + " isVfMode=" + std::to_string(isVfMode) + " schedPolicy=" + schedPolicy;
}

// Expected members when an option is not given. They come from the class constants, while the
// summary line shows 0 for a missing option (kNoValues), so the two expectations are kept apart.
const std::string kInitialVf = std::to_string(fmd::Foreman::kInitialVDeviceId);
const std::string kInitialSched = std::to_string(fmd::Foreman::kInitialSchedPolicy);

// One command line and its expected outcome. An empty members string marks a refused run and
// selects the failure branch of the test, so an accepted case must fill it.
struct ArgvCase {
    const char *name;
    std::vector<std::string> args;
    // Accepted runs: the members at Start and the summary line; empty when parsing fails.
    std::string members;
    std::string summary;
    // Failed runs: the error lines in order.
    std::vector<std::string> errors;
    // Arguments warned about besides the program path.
    std::vector<std::string> unknown;
};

void PrintTo(const ArgvCase &c, std::ostream *os) {
    *os << c.name;
}

class ForemanArgv : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(ForemanArgv, ExitStatusLogAndDaemonMembers) {
    const ArgvCase &c = GetParam();
    ForemanRun run = RunForeman(c.args);
    ASSERT_TRUE(run.process.exited) << run.process.err;
    ExpectWellFormedLog(run);

    // The program path comes first because the warnings are compared in order and argv[0] is
    // walked before the real arguments.
    std::vector<std::string> warnings = {Warning(kProgram)};
    for (const auto &arg : c.unknown) warnings.push_back(Warning(arg));
    EXPECT_THAT(run.Texts("DlogWarnInner"), ElementsAreArray(warnings));
    EXPECT_THAT(run.Texts("DlogErrorInner"), ElementsAreArray(c.errors));

    if (c.members.empty()) {
        // An exit status keeps only the low 8 bits, so -1 would be seen as 255. A refused command
        // line must also leave the daemon untouched and write no info line.
        EXPECT_EQ(run.process.exit_status, 255);
        EXPECT_THAT(run.CallNames(), IsEmpty());
        EXPECT_THAT(run.Texts("DlogInfoInner"), IsEmpty());
        return;
    }
    EXPECT_EQ(run.process.exit_status, 0) << run.process.err;
    EXPECT_THAT(run.CallNames(), ElementsAre("SetLogLevel", "Start", "JoinProcess", "Destroy"));
    ASSERT_GE(run.Calls().size(), 2u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The space added
    // after the members keeps schedPolicy=3 from matching schedPolicy=30.
    EXPECT_EQ(run.Calls()[1].rfind("Start " + c.members + " ", 0), 0u) << run.Calls()[1];
    EXPECT_THAT(
        run.Texts("DlogInfoInner"),
        ElementsAre("[Foreman] " + c.summary, "[Foreman] Main Process enter", "[Foreman] Main Process exit"));
}

// A refused vfId is logged three times, from the inside out: the cause, the whole argument, then
// the overall parse failure. Only the first line differs between unreadable and out-of-range
// values.
std::vector<std::string> VfFailure(const std::string &arg, const std::string &first) {
    return {first, "param vDeviceId " + arg + " failed", "Parse args failed"};
}
std::vector<std::string> VfUnreadable(const std::string &value) {
    return VfFailure("--vfId=" + value, "Parse vDeviceId failed, param is " + value);
}
std::vector<std::string> VfOutOfRange(const std::string &value) {
    return VfFailure("--vfId=" + value, "VfId param[" + value + "] invalided, not in [32, 63]");
}
// Same three steps as for vfId, but there is no range variant: the cases accept both ends of the
// signed 32-bit range.
std::vector<std::string> SchedUnreadable(const std::string &value) {
    return {"Parse schedPolicy failed, param is " + value,
            "param schedPolicy --schedPolicy=" + value + " failed", "Parse args failed"};
}

ArgvCase Accepted(const char *name, std::vector<std::string> args, std::string members, std::string summary,
                  std::vector<std::string> unknown = {}) {
    return ArgvCase{name, std::move(args), std::move(members), std::move(summary), {}, std::move(unknown)};
}

// Leaves members and summary empty, which is what sends the test down its failure branch.
ArgvCase Refused(const char *name, std::vector<std::string> args, std::vector<std::string> errors,
                 std::vector<std::string> unknown = {}) {
    return ArgvCase{name, std::move(args), "", "", std::move(errors), std::move(unknown)};
}

const std::string kNoValues = "vDeviceId[0], schedPolicy[0]";

// The summary prints the policy as unsigned 32-bit: -1 appears as 4294967295 and -2147483648 as
// 2147483648, while the daemon member stays signed. 4294967336 is 2^32 + 40, so cutting it to 32
// bits would give the valid id 40; the case requires a refusal instead. A leading blank or plus
// sign is accepted, but anything after the digits is not. In WalkStopsAtFirstFailure, "--bar" gets
// no warning because parsing ends at the bad vfId before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForemanArgv,
    ::testing::Values(
        Accepted("ProgramPathOnly", {}, Members(kInitialVf, 0, kInitialSched), kNoValues),
        Accepted("VfIdLowest", {"--vfId=32"}, Members("32", 1, kInitialSched),
                 "vDeviceId[32], schedPolicy[0]"),
        Accepted("VfIdHighest", {"--vfId=63"}, Members("63", 1, kInitialSched),
                 "vDeviceId[63], schedPolicy[0]"),
        Accepted("VfIdWithSign", {"--vfId=+40"}, Members("40", 1, kInitialSched),
                 "vDeviceId[40], schedPolicy[0]"),
        Accepted("VfIdLeadingBlank", {"--vfId= 40"}, Members("40", 1, kInitialSched),
                 "vDeviceId[40], schedPolicy[0]"),
        Accepted("VfIdRepeatedLastWins", {"--vfId=40", "--vfId=50"}, Members("50", 1, kInitialSched),
                 "vDeviceId[50], schedPolicy[0]"),
        Accepted("SchedPolicyMinusOne", {"--schedPolicy=-1"}, Members(kInitialVf, 0, "-1"),
                 "vDeviceId[0], schedPolicy[4294967295]"),
        Accepted("SchedPolicyInt32Limits", {"--schedPolicy=2147483647", "--schedPolicy=-2147483648"},
                 Members(kInitialVf, 0, "-2147483648"), "vDeviceId[0], schedPolicy[2147483648]"),
        Accepted("BothOptions", {"--schedPolicy=3", "--vfId=45"}, Members("45", 1, "3"),
                 "vDeviceId[45], schedPolicy[3]"),
        Accepted("UnknownFormsIgnored", {"--schedPolicy", "--vfid=40", "-vfId=40", "", "--vfId"},
                 Members(kInitialVf, 0, kInitialSched), kNoValues,
                 {"--schedPolicy", "--vfid=40", "-vfId=40", "", "--vfId"}),
        Refused("VfIdBelowRange", {"--vfId=31"}, VfOutOfRange("31")),
        Refused("VfIdAboveRange", {"--vfId=64"}, VfOutOfRange("64")),
        Refused("VfIdNegative", {"--vfId=-5"}, VfOutOfRange("-5")),
        Refused("VfIdTrailingLetter", {"--vfId=40x"}, VfUnreadable("40x")),
        Refused("VfIdTrailingEquals", {"--vfId=40=1"}, VfUnreadable("40=1")),
        Refused("VfIdTrailingBlank", {"--vfId=40 "}, VfUnreadable("40 ")),
        Refused("VfIdEmpty", {"--vfId="}, VfUnreadable("")),
        Refused("VfIdWiderThan32Bits", {"--vfId=4294967336"}, VfUnreadable("4294967336")),
        Refused("SchedPolicyNotANumber", {"--schedPolicy=fifo"}, SchedUnreadable("fifo")),
        Refused("SchedPolicyWiderThan32Bits", {"--schedPolicy=2147483648"}, SchedUnreadable("2147483648")),
        Refused("BadOptionAfterGoodOne", {"--vfId=40", "--schedPolicy=1 "}, SchedUnreadable("1 ")),
        Refused("WalkStopsAtFirstFailure", {"--foo", "--vfId=70", "--bar", "--vfId=x"}, VfOutOfRange("70"),
                {"--foo"})),
    [](const ::testing::TestParamInfo<ArgvCase> &info) { return std::string(info.param.name); });

// One set of results forced on the daemon calls through the environment, with the calls, errors
// and exit status that must follow.
struct DaemonCase {
    const char *name;
    std::map<std::string, std::string> env;
    int exit_status;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    bool exit_line;  // "[Foreman] Main Process exit" written
};

void PrintTo(const DaemonCase &c, std::ostream *os) {
    *os << c.name;
}

class ForemanDaemon : public ::testing::TestWithParam<DaemonCase> {};

// Uses a valid command line in each case, so any failure seen comes from the daemon calls and not
// from parsing.
TEST_P(ForemanDaemon, OutcomesOfTheDaemonCalls) {
    const DaemonCase &c = GetParam();
    ForemanRun run = RunForeman({"--vfId=40"}, c.env);
    ASSERT_TRUE(run.process.exited) << run.process.err;
    ExpectWellFormedLog(run);
    EXPECT_EQ(run.process.exit_status, c.exit_status) << run.process.err;
    EXPECT_THAT(run.CallNames(), ElementsAreArray(c.calls));
    EXPECT_THAT(run.Texts("DlogErrorInner"), ElementsAreArray(c.errors));
    auto infos = run.Texts("DlogInfoInner");
    // The empty check has to come first, since back() on an empty vector is undefined.
    EXPECT_EQ(!infos.empty() && infos.back() == "[Foreman] Main Process exit", c.exit_line);
}

const char *kCaught = "Excute fmd main func failed.";

// STUB_RC_ plus a call name sets that call's result, and "throw" makes it throw. A failing Start
// skips JoinProcess but still reaches Destroy, and the exit status stays 0. A throw ends the
// sequence at that call: nothing after it runs, not even Destroy, the exit line is missing and the
// status is 255. Failing results from the other three calls change nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForemanDaemon,
    ::testing::Values(
        DaemonCase{"AllSucceed", {}, 0, {"SetLogLevel", "Start", "JoinProcess", "Destroy"}, {}, true},
        DaemonCase{"StartFails",
                   {{"STUB_RC_Start", "-3"}},
                   0,
                   {"SetLogLevel", "Start", "Destroy"},
                   {"[Foreman] Start Failed"},
                   true},
        DaemonCase{"OtherResultsIgnored",
                   {{"STUB_RC_SetLogLevel", "-1"}, {"STUB_RC_JoinProcess", "-1"}, {"STUB_RC_Destroy", "-1"}},
                   0,
                   {"SetLogLevel", "Start", "JoinProcess", "Destroy"},
                   {},
                   true},
        DaemonCase{
            "SetLogLevelThrows", {{"STUB_RC_SetLogLevel", "throw"}}, 255, {"SetLogLevel"}, {kCaught}, false},
        DaemonCase{
            "StartThrows", {{"STUB_RC_Start", "throw"}}, 255, {"SetLogLevel", "Start"}, {kCaught}, false},
        DaemonCase{"JoinThrows",
                   {{"STUB_RC_JoinProcess", "throw"}},
                   255,
                   {"SetLogLevel", "Start", "JoinProcess"},
                   {kCaught},
                   false},
        DaemonCase{"DestroyThrows",
                   {{"STUB_RC_Destroy", "throw"}},
                   255,
                   {"SetLogLevel", "Start", "JoinProcess", "Destroy"},
                   {kCaught},
                   false}),
    [](const ::testing::TestParamInfo<DaemonCase> &info) { return std::string(info.param.name); });

TEST(ForemanEntry, EventLinesAndTheStartReport) {
    ForemanRun run = RunForeman({"--vfId=40", "--schedPolicy=-1"});
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    EXPECT_THAT(run.Texts("DlogEventInner"), ElementsAre("Foreman start begin", "Begin to parse args.",
                                                         "[Foreman] Init success And keep it Running!!!"));
    std::vector<std::string> callers;
    // Event texts alone do not show who logged them; the callers confirm that the middle line
    // comes from ParseArgs and the outer two from main.
    for (const auto &r : run.records) {
        if (r.function == "DlogEventInner") callers.push_back(r.caller);
    }
    EXPECT_THAT(callers, ElementsAre("main", "ParseArgs", "main"));
    // The stand-in built this report with the classes that foreman exports:
    // type INIT_RSP, init_rsp {}, device_id 40, vf_id 40, sched_policy 4294967295.
    ASSERT_GE(run.Calls().size(), 2u);
    // The hex splits into 1001 (field 2 = 1), 2200 (field 4, empty message), 6828 (field 13 = 40),
    // a00228 (field 36 = 40) and c002ffffffff0f (field 40). The last value takes five bytes
    // because -1 was widened as unsigned 32-bit; sign extension to 64 bits would have taken ten.
    EXPECT_EQ(run.Calls()[1],
              "Start " + Members("40", 1, "-1") + " hdc=100122006828a00228c002ffffffff0f rc=0");
}

struct LevelCase {
    const char *name;
    std::map<std::string, std::string> env;
    bool infos;
    bool warnings;
};

void PrintTo(const LevelCase &c, std::ostream *os) {
    *os << c.name;
}

class ForemanLogLevel : public ::testing::TestWithParam<LevelCase> {};

// Runs the program once successfully and once with an id out of range, since a clean run logs no
// errors. The refused run writes two events instead of three because it ends before the "Init
// success" line.
TEST_P(ForemanLogLevel, InfoAndWarningOnlyWhenEnabledErrorsAndEventsAlways) {
    const LevelCase &c = GetParam();
    ForemanRun ok = RunForeman({}, c.env);
    EXPECT_EQ(ok.Texts("DlogInfoInner").empty(), !c.infos);
    EXPECT_EQ(ok.Texts("DlogWarnInner").empty(), !c.warnings);
    EXPECT_EQ(ok.Texts("DlogEventInner").size(), 3u);

    ForemanRun failed = RunForeman({"--vfId=1"}, c.env);
    EXPECT_EQ(failed.Texts("DlogErrorInner").size(), 3u);
    EXPECT_EQ(failed.Texts("DlogEventInner").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForemanLogLevel,
    ::testing::Values(LevelCase{"Info", {{"TROVE_LOG_LEVEL", "1"}}, true, true},
                      LevelCase{"Warning", {{"TROVE_LOG_LEVEL", "2"}}, false, true},
                      LevelCase{"Error", {{"TROVE_LOG_LEVEL", "3"}}, false, false},
                      // Only a result of exactly 1 enables a level.
                      LevelCase{"CheckLogLevelAnswersTwo", {{"STUB_RC_CheckLogLevel", "2"}}, false, false}),
    [](const ::testing::TestParamInfo<LevelCase> &info) { return std::string(info.param.name); });

// A FIFO that the test holds open, with lines already written into it.
class ControlChannel {
  public:
    // The lines are written before the program starts and wait in the FIFO's buffer. Opening for
    // both reading and writing succeeds on Linux without a peer, and holding the write end means a
    // reader sees no end of file when the lines run out. O_CLOEXEC keeps the descriptor out of the
    // child. The checks are EXPECT because ASSERT cannot be used in a constructor.
    ControlChannel(const TempDir &dir, const std::string &lines) : path_(dir / "control") {
        EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
        fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(write(fd_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    }
    ~ControlChannel() { close(fd_); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

TEST(ForemanEntry, JoinWaitsForTheShutdownOrder) {
    TempDir dir;
    // "status" comes first to show that another line does not end the wait; only the shutdown
    // order does.
    ControlChannel control(dir, "status\nshutdown\n");
    ForemanRun run = RunForeman({}, {{"STUB_CONTROL", control.path()}});
    EXPECT_EQ(run.process.exit_status, 0) << run.process.err;
    EXPECT_THAT(run.Calls(), ::testing::Contains("JoinProcess order=shutdown rc=0"));
}

TEST(ForemanEntry, JoinWaitIsBounded) {
    TempDir dir;
    // With nothing written and the FIFO still held open here, only the 50 ms limit can end the
    // wait. Destroy must still run afterwards, and the failing result must not change the exit
    // status.
    ControlChannel control(dir, "");
    ForemanRun run = RunForeman({}, {{"STUB_CONTROL", control.path()}, {"STUB_WAIT_MS", "50"}});
    EXPECT_EQ(run.process.exit_status, 0) << run.process.err;
    EXPECT_THAT(run.Calls(), ::testing::Contains("JoinProcess order=timeout rc=-110"));
    EXPECT_EQ(run.CallNames().back(), "Destroy");
}

TEST(ForemanEntry, ExportsTheMessageClassesAndNeedsFaultDump) {
    auto nm =
        testsupport::RunProcess({"nm", "-D", "--defined-only", kProgram}, testsupport::CleanEnvWith({}));
    ASSERT_EQ(nm.exit_status, 0) << nm.err;
    for (const char *symbol :
         {" descriptor_table_fmd_5fmessage_2eproto\n", " _ZN3fmd29_HDCMessage_default_instance_E\n",
          " _ZN3fmd53_HDCMessage_VersionInfo_FeatureList_default_instance_E\n", " _ZTVN3fmd10HDCMessageE\n",
          " _ZN3fmd26HDCMessage_MsgType_IsValidEi\n"}) {
        // The space before and the line break after each symbol force a match on the whole name,
        // so a longer symbol containing it does not count.
        EXPECT_NE(nm.out.find(symbol), std::string::npos) << symbol;
    }
    auto dynamic = testsupport::RunProcess({"readelf", "-d", kProgram}, testsupport::CleanEnvWith({}));
    ASSERT_EQ(dynamic.exit_status, 0) << dynamic.err;
    for (const char *library :
         {"[libfaultdump.so]", "[libforeman.so]", "[libtrove.so]", "[libosadapt.so]", "[libsafestr.so]"}) {
        // readelf prints needed libraries in square brackets; including them rules out names that
        // merely contain this one, such as a versioned "libforeman.so.1".
        EXPECT_NE(dynamic.out.find(library), std::string::npos) << library;
    }
}

}  // namespace
