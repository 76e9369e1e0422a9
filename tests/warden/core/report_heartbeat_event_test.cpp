// Heartbeat faults as sensor-node states: the driver stand-in journals the
// record's fields by byte offset, so the table checks what reaches it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "warden/core/ReportHeartBeatEventDC.h"
#include "warden_test_support.h"

using namespace VuIam;
using wardentest::LogCapture;
using wardentest::Logged;
using wardentest::ReadLines;
using wardentest::TempDir;

namespace {

// Builds the expected log text for this module. In these tests level 3 goes with failures and
// level 6 with the heartbeat lost and recovery notices.
std::string Dc(int level, const std::string &text) {
    return Logged(level, 0, "ReportHeartBeatEventDC", text);
}

// The registered nodes outlive a fixture object, so each test must leave none behind: a name still
// registered would make a later registration of it a silent no-op.
class ReportHeartBeatEventTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("STUB_JOURNAL", journal_.c_str(), 1); }
    void TearDown() override {
        UnregisterAllSensorNodes();
        unsetenv("STUB_JOURNAL");
    }
    // Reads the journal and deletes it, so each call returns just the lines written since the
    // previous one; a journal that was not written again reads as empty.
    std::vector<std::string> TakeJournal() {
        auto lines = ReadLines(journal_);
        unlink(journal_.c_str());
        // Handles differ from run to run.
        for (auto &line : lines) line = std::regex_replace(line, std::regex("handle=[0-9]+"), "handle=H");
        return lines;
    }
    // Must stay declared before the log capture and the journal path, which are both initialised
    // from it.
    TempDir dir_;
    LogCapture log_{dir_};
    std::string journal_ = dir_ / "journal";
};

TEST_F(ReportHeartBeatEventTest, RegistrationTable) {
    // The cases run in order on one table, and the last relies on the node left by the one before
    // it. Type 0 registers nothing. An 18-character name goes through, while one of 20 fails to
    // copy and never reaches the driver. The type is cut to 16 bits: 70000 - 65536 = 4464.
    struct Case {
        std::string name;
        uint32_t nodeType;
        std::vector<std::string> journal;
        std::string log;  // "" none
    } cases[] = {
        {"no_node", 0, {}, ""},
        {"nineteen_character", 31,
         {"carddrv halSensorNodeRegister dev=0 name=nineteen_character type=31 fixed=39 rest_zero=1 handle=H rc=0"}, ""},
        {"twenty_characters_xy", 31, {}, "Copy sensor node name for twenty_characters_xy failed.\n"},
        {"wide_type", 70000,
         {"carddrv halSensorNodeRegister dev=0 name=wide_type type=4464 fixed=39 rest_zero=1 handle=H rc=0"}, ""},
        {"wide_type", 5, {}, ""},  // registered already: the first node stays
    };
    for (const auto &c : cases) {
        // Without this, a message logged by an earlier case could satisfy a later one.
        log_.Clear();
        RegisterSensorNode(c.name, c.nodeType);
        EXPECT_EQ(TakeJournal(), c.journal) << c.name;
        if (!c.log.empty()) {
            EXPECT_TRUE(log_.Has(Dc(3, c.log))) << c.name;
        }
    }
    // A registration the driver refuses must leave no entry, which the report below shows by
    // finding the name unregistered.
    setenv("STUB_RC_halSensorNodeRegister", "-5:1", 1);
    RegisterSensorNode("refused", 1);
    unsetenv("STUB_RC_halSensorNodeRegister");
    EXPECT_TRUE(log_.Has(Dc(3, "Resmgr refused can't register.\n")));
    // Drops the refused registration's line, so the empty check below covers the report alone.
    TakeJournal();
    EXPECT_EQ(ReportHeartBeatEvent("refused", 7, 0, 1), 1);
    EXPECT_TRUE(log_.Has(Dc(3, "Resmgr refused is not registered.\n")));
    EXPECT_TRUE(TakeJournal().empty());
}

// The result is 0 only for an invalid name; an unregistered node or a driver failure still gives
// 1. Event state 1 reaches the driver as state 0, and event state 0 as state 2.
TEST_F(ReportHeartBeatEventTest, CallbackTable) {
    RegisterSensorNode("rm", 2);
    TakeJournal();
    // Its case passes the matching length 101, so the length limit alone can reject it.
    std::string longName(101, 'n');
    struct Case {
        const char *what;
        const char *name;
        uint64_t len;
        uint32_t state;
        int result;
        std::vector<std::string> journal;
        std::string log;
    } cases[] = {
        {"lost", "rm", 2, 1, 1, {"carddrv halSensorNodeUpdateState dev=0 handle=H state=0 rc=0"},
         Dc(6, "Warden check rm heart beat lost.")},
        {"recovered", "rm", 2, 0, 1, {"carddrv halSensorNodeUpdateState dev=0 handle=H state=2 rc=0"},
         Dc(6, "Warden check rm heart beat recovery.")},
        {"state 2 does nothing", "rm", 2, 2, 1, {}, ""},
        {"length mismatch", "rm", 3, 1, 0, {}, Dc(3, "ClientName is invalid.\n")},
        {"null name", nullptr, 0, 1, 0, {}, Dc(3, "ClientName is invalid.\n")},
        {"length above 100", longName.c_str(), 101, 1, 0, {}, Dc(3, "ClientName is invalid.\n")},
        {"no node", "other", 5, 1, 1, {}, Dc(3, "Resmgr other is not registered.\n")},
    };
    for (const auto &c : cases) {
        log_.Clear();
        EXPECT_EQ(ReportHeartBeatEvent(c.name, c.len, 0, c.state), c.result) << c.what;
        EXPECT_EQ(TakeJournal(), c.journal) << c.what;
        if (!c.log.empty()) {
            EXPECT_TRUE(log_.Has(c.log)) << c.what;
        }
    }
    setenv("STUB_RC_halSensorNodeUpdateState", "-5:1", 1);
    EXPECT_EQ(ReportHeartBeatEvent("rm", 2, 0, 1), 1);
    unsetenv("STUB_RC_halSensorNodeUpdateState");
    EXPECT_TRUE(log_.Has(Dc(3, "Resmgr rm fail to report fault.\n")));
}

TEST_F(ReportHeartBeatEventTest, UnregisteringOneAndAllInNameOrder) {
    // Registered out of name order, so handle 0 belongs to c, 1 to a and 2 to b.
    for (const char *name : {"c", "a", "b"}) RegisterSensorNode(name, 1);
    // Read raw, because TakeJournal would mask the handles compared below.
    auto registered = ReadLines(journal_);
    unlink(journal_.c_str());
    ASSERT_EQ(registered.size(), 3u);
    auto handleOf = [&](size_t i) {
        std::smatch m;
        std::regex_search(registered[i], m, std::regex("handle=([0-9]+)"));
        return m[1].str();
    };

    UnregisterSensorNode("never");  // nothing, silently
    EXPECT_TRUE(ReadLines(journal_).empty());
    UnregisterSensorNode("c");
    EXPECT_EQ(ReadLines(journal_),
              (std::vector<std::string>{"carddrv halSensorNodeUnregister dev=0 handle=" + handleOf(0) + " rc=0"}));
    unlink(journal_.c_str());

    // A failing removal is logged and the walk goes on, in name order; the table ends empty.
    setenv("STUB_RC_halSensorNodeUnregister", "-5:1", 1);
    // The forced failure hits the first removal, a with -5, and b then succeeds with 0.
    UnregisterAllSensorNodes();
    unsetenv("STUB_RC_halSensorNodeUnregister");
    EXPECT_EQ(ReadLines(journal_),
              (std::vector<std::string>{"carddrv halSensorNodeUnregister dev=0 handle=" + handleOf(1) + " rc=-5",
                                        "carddrv halSensorNodeUnregister dev=0 handle=" + handleOf(2) + " rc=0"}));
    EXPECT_TRUE(log_.Has(Dc(3, "Resmgr a fail to unregister.\n")));
    unlink(journal_.c_str());
    // No second attempt for a shows that its entry went despite the failed removal.
    UnregisterAllSensorNodes();
    EXPECT_TRUE(ReadLines(journal_).empty());
    RegisterSensorNode("a", 1);  // registers anew
    EXPECT_EQ(ReadLines(journal_).size(), 1u);
}

}  // namespace
