/*
 * Drives the restart decision of an AppRunningInfo through simulated exits, with the steady clock
 * replaced by one the tests move by hand. The fixture installs that clock, builds an application
 * from a policy text and captures the log. Tests then call NeedRestart() once per exit and compare
 * its answer, the exit count, the recorded times and the logged line. The last test passes a
 * RestartWindow and a time straight to DecideRestart(). The captured log grows through a test, so
 * it is cleared before each step whose lines are compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "warden/base/AppRunningInfo.h"
#include "warden/base/clock_seam.h"
#include "warden_test_support.h"

using namespace VuIam;
using namespace std::chrono_literals;
using wardentest::LogCapture;
using wardentest::Logged;
using wardentest::TempDir;

namespace {

class RestartPolicyTest : public ::testing::Test {
  protected:
    // The clock is handed over by address and belongs to the fixture, so TearDown has to take it
    // back before clock_ is destroyed.
    void SetUp() override { SetClockForTest(&clock_); }
    void TearDown() override { SetClockForTest(nullptr); }

    // Expected log lines quote the name devmgr. The policy is set by an explicit
    // SetRestartPolicy() call, so the tests don't depend on the constructor deriving it from
    // config.restart.
    AppRunningInfo App(const std::string &restart) {
        ParaStruct config;
        config.name = "devmgr";
        config.restart = restart;
        AppRunningInfo app(config);
        std::string text = config.restart;
        app.SetRestartPolicy(text);
        return app;
    }
    // Both granted and refused restarts are expected at level 3. The warning about an invalid
    // policy text is level 4, so PolicyTexts calls Logged() itself.
    std::string Line(const std::string &text) { return Logged(3, 0, "AppRunningInfo", text); }
    // Moves the fake clock to the given second after start (never backwards).
    void AdvanceTo(SteadyTime start, int seconds) {
        // The tables give seconds from start, but Advance() takes a distance. With the clock at
        // start + 10 s and 30 asked for, this advances by 20 s.
        clock_.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(
            start + std::chrono::seconds(seconds) - clock_.Now()));
    }

    FakeClock clock_;
    // Must stay declared before log_, which is constructed from it. Destruction runs in reverse,
    // so the capture ends before the directory goes.
    TempDir dir_;
    LogCapture log_{dir_};
};

TEST_F(RestartPolicyTest, PolicyTexts) {
    struct Case {
        const char *text;
        RestartPolicy policy;
        bool warned;
    };
    // Letter case is ignored but spaces are not: "On-Failure" is accepted, while " on-failure"
    // falls back to RESTART_NO with a warning. An empty text means RESTART_NO without one.
    const Case cases[] = {
        {"no", RESTART_NO, false},
        {"", RESTART_NO, false},
        {"on-failure", RESTART_ON_FAILURE, false},
        {"On-Failure", RESTART_ON_FAILURE, false},
        {"ON-FOREVER", RESTART_ON_FOREVER, false},
        {"on-until-succeed", RESTART_ON_UNTIL_SUCCEED, false},
        {"always", RESTART_NO, true},
        {"NO", RESTART_NO, false},
        {" on-failure", RESTART_NO, true},
    };
    for (const auto &c : cases) {
        log_.Clear();
        AppRunningInfo app;
        app.name = "devmgr";
        std::string text = c.text;
        app.SetRestartPolicy(text);
        EXPECT_EQ(app.restartPolicy, c.policy) << c.text;
        // Stays empty for accepted texts, so the comparison also proves that they log nothing.
        std::vector<std::string> expected;
        if (c.warned) {
            expected.push_back(Logged(
                4, 0, "AppRunningInfo",
                "App devmgr's restart config is invalid, so restart as default, default value is no.\n"));
        }
        EXPECT_EQ(log_.Lines(), expected) << c.text;
    }
}

TEST_F(RestartPolicyTest, InitialValuesAndPriority) {
    AppRunningInfo app(ParaStruct{});
    EXPECT_FALSE(app.isPriority);
    EXPECT_EQ(app.runState, INIT);
    // Counting starts at -1, so the first exit brings it to 0 and the count is one less than the
    // number of exits.
    EXPECT_EQ(app.restartCount, -1);
    EXPECT_EQ(app.exitReason, REASON_MAX);
    EXPECT_EQ(app.restartPolicy, RESTART_NO);
    EXPECT_EQ(app.uid, 1000u);
    EXPECT_EQ(app.term_time_out, 60000u);
    EXPECT_EQ(app.startup_priority, 256u);
    EXPECT_EQ(app.restart, "no");

    // Only values below 256 give priority. The largest 64-bit value is tried because it would pass
    // as -1 in a signed comparison.
    for (uint64_t priority : {256ull, 18446744073709551615ull}) {
        AppRunningInfo other;
        other.SetPriority(priority);
        EXPECT_FALSE(other.isPriority) << priority;
    }
    app.SetPriority(255);
    EXPECT_TRUE(app.isPriority);
    app.SetPriority(256);  // never set back
    EXPECT_TRUE(app.isPriority);

    app.SetStartArgs({"-a", "b"});
    EXPECT_EQ(app.GetStartArgs(), (std::vector<std::string>{"-a", "b"}));
    EXPECT_STREQ(AppRunStateName(WAIT_RUNNING_SIGNAL), "WAIT_RUNNING_SIGNAL");
}

TEST_F(RestartPolicyTest, StateQueries) {
    AppRunningInfo app = App("on-until-succeed");
    EXPECT_TRUE(app.IsOnUntilSucceed());
    struct Case {
        AppRunState state;
        bool finished;
        bool startingOrRunning;
    };
    // RUNNING and TERM both count as finished under on-until-succeed, while FAIL does not.
    for (const auto &c : std::vector<Case>{{INIT, false, false},
                                           {WAIT_RUNNING_SIGNAL, false, true},
                                           {RUNNING, true, true},
                                           {TERM, true, false},
                                           {FAIL, false, false}}) {
        app.runState = c.state;
        EXPECT_EQ(app.IsUntilSucceedFinished(), c.finished) << c.state;
        EXPECT_EQ(IsStartedByProcessManager(app), c.startingOrRunning) << c.state;
    }
    // The state alone is not enough: the same RUNNING under another policy is not finished.
    AppRunningInfo failure = App("on-failure");
    failure.runState = RUNNING;
    EXPECT_FALSE(failure.IsUntilSucceedFinished());
}

// Abnormal exits at the given seconds (from the first) and what each gets.
struct ExitCase {
    const char *what;
    const char *policy;
    std::vector<int> exitSeconds;
    // Holds one answer for each entry of exitSeconds, matched by index.
    std::vector<bool> restarted;
    std::string lastLine;
};

TEST_F(RestartPolicyTest, RestartWindowDrivenByClock) {
    const std::string again = "Remgr devmgr abnormal exit, restart it again.";
    // Five restarts are granted freely; a sixth needs the oldest recorded one to be more than
    // 60000 ms old. With the first at 0 s, an exit at 50 s or exactly 60 s is refused and one at
    // 61 s is granted.
    const ExitCase cases[] = {
        {"five in a minute, sixth at 50 s refused",
         "on-failure",
         {0, 10, 20, 30, 40, 50},
         {true, true, true, true, true, false},
         "Resmgr devmgr has restart 5 times in recent 50000 ms, will not restart it again."},
        {"sixth at 61 s allowed",
         "on-failure",
         {0, 10, 20, 30, 40, 61},
         {true, true, true, true, true, true},
         again},
        {"sixth at exactly 60 s refused",
         "on-until-succeed",
         {0, 10, 20, 30, 40, 60},
         {true, true, true, true, true, false},
         "Resmgr devmgr has restart 5 times in recent 60000 ms, will not restart it again."},
        {"on-forever has no limit",
         "on-forever",
         {0, 1, 2, 3, 4, 5, 6},
         {true, true, true, true, true, true, true},
         "Remgr devmgr abnormal exit, restart it 7 times."},
        {"no never restarts",
         "no",
         {0, 100},
         {false, false},
         "Remgr devmgr abnormal exit, will not restart it."},
    };
    for (const auto &c : cases) {
        AppRunningInfo app = App(c.policy);
        // The clock is not reset between cases, so each takes its own start.
        SteadyTime start = clock_.Now();
        for (size_t i = 0; i < c.exitSeconds.size(); ++i) {
            AdvanceTo(start, c.exitSeconds[i]);
            log_.Clear();
            EXPECT_EQ(app.NeedRestart(), c.restarted[i]) << c.what << " exit " << i;
        }
        // Refused exits are counted too: the six exits of the first case end at 5, though only
        // five were granted.
        EXPECT_EQ(app.restartCount, static_cast<int>(c.exitSeconds.size()) - 1) << c.what;
        ASSERT_EQ(log_.Lines().size(), 1u) << c.what;
        EXPECT_EQ(log_.Lines()[0], Line(c.lastLine)) << c.what;
    }
}

TEST_F(RestartPolicyTest, QueueAfterAGrantedSixthHoldsSecondToSixth) {
    AppRunningInfo app = App("on-failure");
    SteadyTime start = clock_.Now();
    for (int s : {0, 10, 20, 30, 40}) {
        AdvanceTo(start, s);
        ASSERT_TRUE(app.NeedRestart());
    }
    AdvanceTo(start, 61);
    ASSERT_TRUE(app.NeedRestart());
    std::vector<long> offsets;
    for (const auto &t : app.restartTimes) {
        offsets.push_back(std::chrono::duration_cast<std::chrono::seconds>(t - start).count());
    }
    // Granting the exit at 61 s dropped the time 0 and appended 61, which keeps the list at five.
    EXPECT_EQ(offsets, (std::vector<long>{10, 20, 30, 40, 61}));
    // A seventh right away: the oldest (10 s) is 51 s old, so it is refused.
    EXPECT_FALSE(app.NeedRestart());
    EXPECT_EQ(app.restartTimes.size(), 5u);
}

TEST_F(RestartPolicyTest, TerminatedIsNeverRestartedButCounted) {
    for (const char *policy : {"no", "on-failure", "on-forever", "on-until-succeed"}) {
        AppRunningInfo app = App(policy);
        app.runState = TERM;
        log_.Clear();
        EXPECT_FALSE(app.NeedRestart()) << policy;
        EXPECT_FALSE(app.NeedRestart()) << policy;
        // Two refused calls raise the count from -1 to 1, whatever the policy.
        EXPECT_EQ(app.restartCount, 1) << policy;
        EXPECT_EQ(log_.Lines().back(), Line("Remgr devmgr has been terminated, will not restart it."))
            << policy;
    }
}

TEST_F(RestartPolicyTest, CountRaisedWhileTerminatedLeavesNoTimesToCompare) {
    // Five exits while TERM raise the count without recording times; the next
    // abnormal exit must still be judged (and allowed), not read an empty queue.
    AppRunningInfo app = App("on-failure");
    app.runState = TERM;
    // These calls take the count from -1 to 4, so the next exit is the one that would be measured
    // against the window.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(app.NeedRestart());
    }
    app.runState = RUNNING;
    EXPECT_TRUE(app.NeedRestart());
    EXPECT_EQ(app.restartTimes.size(), 1u);
}

}  // namespace

namespace {

// The decision itself: its verdict, what it records, and no log line.
TEST_F(RestartPolicyTest, DecisionWithoutLogging) {
    struct Case {
        RestartPolicy policy;
        int32_t countBefore;
        std::vector<int> timesBefore;  // seconds before now
        RestartVerdict verdict;
        size_t timesAfter;
        // Compared only for REFUSED_BY_WINDOW; the other rows leave it at 0.
        long oldestAgeMs;
    };
    const Case cases[] = {
        {RESTART_NO, -1, {}, RestartVerdict::REFUSED_BY_POLICY, 0, 0},
        {RESTART_ON_FOREVER, 100, {}, RestartVerdict::RESTART, 0, 0},
        {RESTART_ON_FAILURE, -1, {}, RestartVerdict::RESTART, 1, 0},
        {RESTART_ON_FAILURE, 4, {50, 40, 30, 20, 10}, RestartVerdict::REFUSED_BY_WINDOW, 5, 50000},
        {RESTART_ON_UNTIL_SUCCEED, 4, {61, 40, 30, 20, 10}, RestartVerdict::RESTART, 5, 0},
        {RESTART_ON_FAILURE, 7, {}, RestartVerdict::RESTART, 1, 0},  // counted while stopped: no times
    };
    for (const auto &c : cases) {
        RestartWindow window;
        window.restartPolicy = c.policy;
        window.restartCount = c.countBefore;
        SteadyTime now = clock_.Now();
        // The rows list the oldest time first, so the front of the list is the one whose age
        // decides.
        for (int s : c.timesBefore) window.restartTimes.push_back(now - std::chrono::seconds(s));
        log_.Clear();
        RestartDecision decision = DecideRestart(window, now);
        EXPECT_EQ(decision.verdict, c.verdict) << c.policy << " " << c.countBefore;
        EXPECT_EQ(window.restartCount, c.countBefore + 1);
        EXPECT_EQ(window.restartTimes.size(), c.timesAfter);
        // RESTART_NO and RESTART_ON_FOREVER record no times, and back() on an empty list is
        // undefined, hence the check of timesAfter.
        if (c.verdict == RestartVerdict::REFUSED_BY_WINDOW) {
            EXPECT_EQ(decision.oldestAgeMs, c.oldestAgeMs);
        } else if (c.timesAfter > 0) {
            EXPECT_EQ(window.restartTimes.back(), now);
        }
        EXPECT_TRUE(log_.Lines().empty());
    }
}

}  // namespace
