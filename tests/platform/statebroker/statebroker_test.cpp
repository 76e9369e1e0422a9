// The control endpoint seen from outside: a real owner process
// (statebroker_host) and the operator's client (tools/ss_client.py), which
// speaks the pipe's wire format on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ss_to_owner_server.h"
#include "testsupport/broker_call.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

using testsupport::ChildProcess;

namespace {

// What one client run left behind: its exit code, or -1 if it did not exit normally, and the text
// it printed.
struct Answer {
    int exitCode;
    std::string line;
};

class StatebrokerTest : public ::testing::Test {
  protected:
    // Owner and client must be given the same pipe directory to find each other. It lies in the
    // test's own temporary directory, so tests do not meet each other's endpoints.
    ChildProcess::Env Env() const {
        return {{"PIPELINK_DIR", dir_ / "pipes/"}, {"STUB_JOURNAL", dir_ / "journal"}};
    }
    // Starts the owner and waits until its endpoint is open.
    std::unique_ptr<ChildProcess> StartOwner(const std::vector<std::string> &options,
                                             ChildProcess::Env extra = ChildProcess::Env(),
                                             const std::string &expectInit = "init rc=0") {
        std::vector<std::string> argv = {std::string(PROGRAM_DIR) + "/statebroker_host"};
        argv.insert(argv.end(), options.begin(), options.end());
        ChildProcess::Env env = Env();
        env.insert(env.end(), extra.begin(), extra.end());
        auto owner = std::make_unique<ChildProcess>(argv, env);
        // The host prints this line after Init returns, so a client started afterwards cannot come
        // too early. EXPECT is used because a fatal gtest assertion needs a function returning
        // void; on a mismatch the owner is still returned.
        EXPECT_EQ(owner->ReadLine(20000), expectInit);
        return owner;
    }
    Answer Client(const std::vector<std::string> &args) const {
        auto [status, out] = testsupport::RunStateClient(args, Env());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }
    // Reads the journal as it stands now; a file that does not exist gives an empty string.
    std::string Journal() const {
        std::ifstream in(dir_ / "journal");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Being a fixture member, the directory outlives the owner process that a test body holds in a
    // local variable.
    testsupport::TempDir dir_;
};

// One owner serves all the cases in turn. Its results are fixed by its options, so each change is
// answered "0 a:0 c:2" whatever names it carries. The client's exit code follows the answer: 0 for
// "1", 1 for "0" and 2 for "E".
TEST_F(StatebrokerTest, EachCommandGetsItsCallbacksAnswer) {
    auto owner = StartOwner({"--apps", "a,b", "--change-results", "a:0,c:2", "--change-result", "0"});
    struct Case {
        std::vector<std::string> args;
        std::string callbackSaw;  // "" when no callback may run
        std::string answer;
        int exitCode;
    };
    // The edges are chosen on purpose: 258 does not fit in a byte and must arrive whole,
    // 2147483648 is one more than a 32-bit int holds, ",x" must keep its empty first name, and the
    // raw "C" line has doubled spaces and an empty list.
    const Case cases[] = {
        {{"query"}, "query", "1 a b", 0},
        {{"change", "--stop", "a,b", "--start", "c"}, "change stop=a,b start=c restart=", "0 a:0 c:2", 1},
        {{"change"}, "change stop= start= restart=", "0 a:0 c:2", 1},
        {{"change", "--restart", "d", "--start", ",x"}, "change stop= start=,x restart=d", "0 a:0 c:2", 1},
        {{"raw", "C  stop=  start=e "}, "change stop= start=e restart=", "0 a:0 c:2", 1},
        {{"state", "258"}, "state 258", "1", 0},
        {{"state", "-1"}, "state -1", "1", 0},
        {{"raw", "S 2147483648"}, "", "E bad-request S takes one integer", 2},
        {{"raw", "S 1x"}, "", "E bad-request S takes one integer", 2},
        {{"raw", "S"}, "", "E bad-request S takes one integer", 2},
        {{"raw", "Q all"}, "", "E bad-request Q takes no arguments", 2},
        {{"raw", "C stop=a stop=b"}, "", "E bad-request 'stop' given twice", 2},
        {{"raw", "C kill=a"}, "", "E bad-request expected stop=, start= or restart=, got 'kill=a'", 2},
        {{"raw", "q"}, "", "E bad-request unknown command 'q'", 2},
        {{"raw", " "}, "", "E bad-request empty command", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        Answer a = Client(c.args);
        EXPECT_EQ(a.line, c.answer);
        EXPECT_EQ(a.exitCode, c.exitCode);
        // Nothing is read for a refused command. Had it run a callback, the extra line would upset
        // the next case's reads or the check after the loop.
        if (!c.callbackSaw.empty()) {
            EXPECT_EQ(owner->ReadLine(), c.callbackSaw);
            EXPECT_EQ(owner->ReadLine(), "done");
        }
    }
    EXPECT_EQ(owner->ReadLine(200), "") << "a refused command reached a callback";
    std::string journal = Journal();
    EXPECT_NE(journal.find("statebroker RegSetSystemStateCallBack res=/res/iam/ss rc=0"), std::string::npos);
    // The journal writes the space in the command as \s, which keeps the text a single token.
    EXPECT_NE(journal.find("statebroker command text=S\\s258 answer=1\n"), std::string::npos);
}

// A refused change (a "0" that lists no failed application) is explained in
// one line on stderr: the client asks the owner's application list and names
// the names that are not in it, or else the ones that may be on-until-succeed
// (not listed as done). Without a list it says both reasons.
TEST_F(StatebrokerTest, RefusedChangeNamesTheRefusedNamesAndTheReason) {
    const std::string onUntil = " on-until-succeed (started until it succeeds once; a change may not stop or start it)\n";
    // In the first case b is known, so only zz and yy are named. "b," holds an empty name, shown
    // as "". In the third case a is listed as done, which leaves once; in the fourth neither b nor
    // once is listed, so both are named. The result a:2 already reports a failed application, so
    // no reason is printed and no list is asked for. The last owner has no list callback, hence
    // the message with both reasons.
    struct Case {
        std::vector<std::string> owner;
        std::vector<std::string> args;
        std::string answer;
        bool listAsked;   // the owner's list callback ran after the change
        std::string why;  // the stderr line
    } cases[] = {
        {{"--apps", "a,b,once", "--change-results", "a:0", "--change-result", "0"},
         {"change", "--stop", "zz,a", "--restart", "b,yy"}, "0 a:0\n", true,
         "ss_client: change refused: not one of warden's applications: zz, yy\n"},
        {{"--apps", "a,b,once", "--change-results", "a:0", "--change-result", "0"},
         {"change", "--start", "b,"}, "0 a:0\n", true,
         "ss_client: change refused: not one of warden's applications: \"\"\n"},
        {{"--apps", "a,b,once", "--change-results", "a:0", "--change-result", "0"},
         {"change", "--stop", "a", "--restart", "once"}, "0 a:0\n", true,
         "ss_client: change refused: once is" + onUntil},
        {{"--apps", "a,b,once", "--change-results", "a:0", "--change-result", "0"},
         {"change", "--start", "b,once"}, "0 a:0\n", true,
         "ss_client: change refused: one of b, once is" + onUntil},
        {{"--apps", "a,once", "--change-results", "a:2", "--change-result", "0"},
         {"change", "--start", "a"}, "0 a:2\n", false, ""},
        {{"--skip", "query", "--change-results", "", "--change-result", "0"},
         {"change", "--stop", "a"}, "0\n", false,
         "ss_client: change refused: a name is not one of warden's applications, or is on-until-succeed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        // Each case needs its own owner because the results are fixed when the host starts. The
        // previous one is destroyed at the end of its loop round, before the next opens the same
        // endpoint.
        auto owner = StartOwner(c.owner);
        // Run directly instead of through Client, because the reason is on stderr and has to be
        // compared apart from the answer.
        auto run = testsupport::RunProcess(testsupport::StateClientArgv(c.args), testsupport::EnvironmentWith(Env()),
                                           "", 30000);
        EXPECT_EQ(run.out, c.answer);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, c.why);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the names in the line do not matter here.
        EXPECT_EQ(owner->ReadLine().rfind("change ", 0), 0u);
        EXPECT_EQ(owner->ReadLine(), "done");
        if (c.listAsked) {
            EXPECT_EQ(owner->ReadLine(), "query");
            EXPECT_EQ(owner->ReadLine(), "done");
        }
        EXPECT_EQ(owner->ReadLine(200), "") << "more than the change and one query";
    }
}

// The endpoint opens even with nothing registered. A missing callback is therefore an answer to
// each command and not a failed connection, though the client exits with 2 in both cases.
TEST_F(StatebrokerTest, NoCallbackGetsAnErrorAnswer) {
    auto owner = StartOwner({"--skip", "query", "--skip", "change", "--skip", "state"});
    for (const auto &args : std::vector<std::vector<std::string>>{{"query"}, {"change", "--stop", "a"}, {"state", "1"}}) {
        Answer a = Client(args);
        EXPECT_EQ(a.line, "E no-callback") << args[0];
        EXPECT_EQ(a.exitCode, 2);
    }
}

TEST_F(StatebrokerTest, ThrowingCallbackIsAnErrorAnswerAndTheServiceGoesOn) {
    {
        // The inner scope ends this owner before the second one opens an endpoint in the same
        // directory.
        auto owner = StartOwner({"--throw", "state", "--apps", "a"});
        // The text after "E exception" is the what() of the runtime_error thrown in the host's
        // Work.
        EXPECT_EQ(Client({"state", "3"}).line, "E exception state went wrong");
        EXPECT_EQ(Client({"query"}).line, "1 a");
        // A wait of zero only polls: the owner must have outlived the exception.
        EXPECT_EQ(owner->Wait(0), ChildProcess::kStillRunning);
    }
    auto owner = StartOwner({"--throw", "other"});
    // An int carries no message, so the answer can only say "unknown".
    EXPECT_EQ(Client({"change", "--start", "a"}).line, "E exception unknown");
    EXPECT_EQ(Client({"state", "1"}).line, "E exception unknown");
    EXPECT_EQ(owner->Wait(0), ChildProcess::kStillRunning);
}

// The dispatch thread serves one command at a time: two clients at once
// never have two callbacks running together.
TEST_F(StatebrokerTest, CallbacksRunOneAtATime) {
    // The long callback gives the second client time to arrive while the first is being served.
    // Run together, the callbacks would print both "state" lines before a "done", and lines[1]
    // would be wrong.
    auto owner = StartOwner({"--sleep-ms", "300"});
    ChildProcess first(testsupport::StateClientArgv({"state", "1"}), Env());
    ChildProcess second(testsupport::StateClientArgv({"state", "2"}), Env());
    std::vector<std::string> lines;
    for (int i = 0; i < 4; i++) {
        lines.push_back(owner->ReadLine());
    }
    EXPECT_EQ(lines[1], "done");
    EXPECT_EQ(lines[3], "done");
    // Which client gets there first is not fixed, so either order passes.
    EXPECT_TRUE((lines[0] == "state 1" && lines[2] == "state 2") || (lines[0] == "state 2" && lines[2] == "state 1"))
        << lines[0] << " / " << lines[2];
    EXPECT_EQ(first.ReadAll(), "1\n");
    EXPECT_EQ(second.ReadAll(), "1\n");
}

// Giving a file to a group the process is not in takes privilege on Linux, so the outcome depends
// on the user running the test.
TEST_F(StatebrokerTest, ControlEndpointBelongsToItsOwnGroup) {
    auto owner = StartOwner({}, {{"STATEBROKER_GROUP", "4242"}});
    struct stat st;
    // lstat looks at the entry itself and would not follow a symbolic link. The mask below strips
    // the file type, leaving 0660: owner and group may read and write, others nothing.
    ASSERT_EQ(lstat((dir_ / "pipes/statebroker").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, 4242u);
    EXPECT_NE(Journal().find("statebroker Init name=statebroker gid=4242 rc=0"), std::string::npos);
}

// The host stays up after the failed Init, so the client fails for want of an endpoint and not for
// want of an owner.
TEST_F(StatebrokerTest, UnknownGroupNameOpensNothing) {
    auto owner = StartOwner({}, {{"STATEBROKER_GROUP", "no_such_group_of_the_card"}}, "init rc=-2");
    struct stat st;
    EXPECT_NE(lstat((dir_ / "pipes/statebroker").c_str(), &st), 0);
    Answer a = Client({"query"});
    EXPECT_EQ(a.exitCode, 2);
    EXPECT_EQ(a.line, "");
}

// Exit code 2 is shared with the "E" answers; the empty output is what tells an unreachable
// service from a refused command.
TEST_F(StatebrokerTest, ClientWithoutServiceFailsClearly) {
    Answer a = Client({"state", "1"});
    EXPECT_EQ(a.exitCode, 2);
    EXPECT_EQ(a.line, "");
}

// Registration in this process: the endpoint is not needed for it.
TEST(StatebrokerRegistration, EmptyOrForcedRegistrationIsRefused) {
    testsupport::TempDir dir;
    setenv("STUB_JOURNAL", (dir / "journal").c_str(), 1);
    // The server is one object for the whole process. The first "no-callback" check holds only if
    // no earlier test here has registered a state callback; the fixture tests register theirs in a
    // child process.
    SsToOwnerServer &server = SsToOwnerServer::GetInstance();
    EXPECT_EQ(server.RegQueryAppListCallBack(QueryAppListCallBack(), "/res/iam/ss"), -EINVAL);
    EXPECT_EQ(server.RegSsChangeAppCallBack(SsChangeAppCallBack(), "/res/iam/ss"), -EINVAL);
    EXPECT_EQ(server.RegSetSystemStateCallBack(SetSystemStateCallBack(), "/res/iam/ss"), -EINVAL);
    // Execute runs a command directly, without the endpoint, and shows that the refused empty
    // callback was not stored.
    EXPECT_EQ(server.Execute("S 1"), "E no-callback");

    setenv("STUB_RC_RegSetSystemStateCallBack", "-5", 1);
    EXPECT_EQ(server.RegSetSystemStateCallBack([](int) { return true; }, "/res/iam/ss"), -5);
    EXPECT_EQ(server.Execute("S 1"), "E no-callback") << "a refused registration stored the callback";
    // Without this the next registration would be forced to fail as well.
    unsetenv("STUB_RC_RegSetSystemStateCallBack");
    // Comparing with 7 shows both that the number reaches the callback and that its result becomes
    // "1" or "0".
    EXPECT_EQ(server.RegSetSystemStateCallBack([](int s) { return s == 7; }, "/res/iam/ss"), 0);
    EXPECT_EQ(server.Execute("S 7"), "1");
    EXPECT_EQ(server.Execute("S 8"), "0");
    unsetenv("STUB_JOURNAL");

    std::ifstream in(dir / "journal");
    std::stringstream s;
    s << in.rdbuf();
    // On Linux -22 is -EINVAL: refused registrations are journalled too, with the result they
    // returned.
    EXPECT_NE(s.str().find("statebroker RegQueryAppListCallBack res=/res/iam/ss rc=-22"), std::string::npos);
    EXPECT_NE(s.str().find("statebroker RegSetSystemStateCallBack res=/res/iam/ss rc=-5"), std::string::npos);
}

}  // namespace
