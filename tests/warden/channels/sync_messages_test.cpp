// The texts of the peer pipe as this side reads them, and the command-line
// switch that turns the synchroniser on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../core/warden_test_support.h"
#include "warden/channels/SyncProcMgr.h"
#include "warden/channels/sync_messages.h"

using namespace VuIam;

namespace {

// Checks the text form of peer records in both directions, plus the command-line switch. Piece
// wraps a text as a received message; Procs and Res run it through the unpackers and print the
// result as one string, so a table row can compare a whole outcome, with an empty string for
// nothing accepted. The later tests feed the same names to the packers and the unpackers, to hold
// both sides to one set of limits, and compare the exact log lines for dropped records.
PieceMsg Piece(uint32_t type, const std::string &text, uint64_t textLen = UINT64_MAX) {
    PieceMsg piece{};
    piece.msgType = type;
    memcpy(piece.text, text.data(), std::min(text.size(), sizeof(piece.text)));
    // UINT64_MAX stands for the text's own size; another value lets a test claim a length that
    // differs from the bytes present.
    piece.textLen = textLen == UINT64_MAX ? text.size() : textLen;
    return piece;
}

std::string Procs(const std::string &text, uint64_t textLen = UINT64_MAX) {
    // The unpacker must clear its output even when it refuses the message; otherwise
    // "stale||1|1|1;" would show up in the result.
    std::vector<IAMSyncProcInfo> out{{"stale", 1, 1, 1, ""}};
    UnpackedSyncProcInfoRequest(Piece(4, text, textLen), out);
    std::string shown;
    for (const auto &p : out) {
        // Printed in wire order, name, info, pid, gid, state, whereas the struct's initialiser
        // puts info last.
        shown += p.name + "|" + p.info + "|" + std::to_string(p.pid) + "|" + std::to_string(p.gid) + "|" +
                 std::to_string(p.state) + ";";
    }
    return shown;
}

std::string Res(const std::string &text, const std::string &prefix = "sea:") {
    std::vector<SyncResStatus> out;
    UnpackedSyncResStatusRequest(Piece(9, text), prefix, out);
    std::string shown;
    for (const auto &r : out) shown += r.name + "|" + std::to_string(r.status) + ";";
    return shown;
}

}  // namespace

TEST(SyncMessages, CommandLineSwitch) {
    struct Case {
        const char *line;
        bool on;
    };
    // The key must begin a word and the value ends at the next space. Within the value,
    // kernel_utils must be a whole item between commas, and empty items do no harm. So "qelmode=x
    // kernel_utils" is off: its list holds only x.
    const std::vector<Case> cases = {
        {"console=ttyS0 qelmode=x,kernel_utils rest", true},
        {"qelmode=kernel_utils", true},
        {"a qelmode=,,kernel_utils,", true},
        {"qelmode=kernel_utils_x", false},
        {"xqelmode=kernel_utils", false},
        {"xqelmode=a qelmode=kernel_utils", true},
        {"quiet qelmode", false},
        {"quiet qelmode=", false},
        {"qelmode=x kernel_utils", false},
        {"", false},
    };
    wardentest::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string path = dir.path() + "/cmdline";
        wardentest::WriteFile(path, std::string(c.line) + "\n");
        SyncProcMgr sync(SyncProcMgr::Settings{1, false, path}, SyncProcMgr::Hooks{});
        EXPECT_EQ(sync.ReadCmdlineSyncSwitch(), c.on);
        EXPECT_EQ(sync.QelcoreEnabled(), c.on);
    }
    // A file that cannot be read counts as switched off.
    SyncProcMgr missing(SyncProcMgr::Settings{1, false, dir.path() + "/absent"}, SyncProcMgr::Hooks{});
    EXPECT_FALSE(missing.ReadCmdlineSyncSwitch());
    EXPECT_EQ(ParseCmdlineKey("qelmode=a,b c", "qelmode", ","), (std::set<std::string>{"a", "b"}));
}

TEST(SyncMessages, ProcessReportsFromThePeer) {
    struct Case {
        std::string text;
        std::string expect;
    };
    // Each entry takes five fields, and the leading count is only an upper bound: with a count of
    // 5 and one full entry, that one is returned. A bad field costs only its own entry, so after
    // pid 0 in a, entry b is still read. An empty info is accepted, an empty name is not; state 5
    // passes and 6 does not.
    const std::vector<Case> cases = {
        {"2#a#a_t#10#3#0#b##11#4#5#", "a|a_t|10|3|0;b||11|4|5;"},
        {"1#warden#unconfined_u:object_r:unconfined_t:s0#9#0#0#",
         "warden|unconfined_u:object_r:unconfined_t:s0|9|0|0;"},
        // A count larger than the entries: the complete ones only.
        {"5#a#a_t#10#3#0#", "a|a_t|10|3|0;"},
        {"4294967295#a#a_t#10#3#0#b#b_t#1#", "a|a_t|10|3|0;"},
        {"2#a#a_t#10#3#0#b#b_t#11#4#", "a|a_t|10|3|0;"},
        // Invalid fields drop their entry.
        {"2#a#a_t#0#3#0#b#b_t#11#4#0#", "b|b_t|11|4|0;"},
        {"2#a#two words#10#3#0#b#b_t#11#4#0#", "b|b_t|11|4|0;"},
        {"1#a#a_t#10#3#6#", ""},
        {"1#a#a_t#-1#3#0#", ""},
        {"1#a#a_t#4294967296#3#0#", ""},
        {"1#a#a_t# 10#3#0#", ""},
        {"1##a_t#10#3#0#", ""},
        {"1#" + std::string(101, 'n') + "#t#10#3#0#", ""},
        // No count.
        {"x#a#a_t#10#3#0#", ""},
        {"#", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Procs(c.text), c.expect);
    }
}

TEST(SyncMessages, TextLengthLimit) {
    // A lone item of the longest size a builder makes fills 3960 bytes.
    std::string info(3960 - std::string("1#a##1#2#0#").size(), 'c');
    // The fixed parts take 11 bytes, so info is 3949 bytes long and the whole text exactly 3960.
    std::string text = "1#a#" + info + "#1#2#0#";
    ASSERT_EQ(text.size(), 3960U);
    EXPECT_EQ(Procs(text), "a|" + info + "|1|2|0;");
    // The bytes are the same valid text as above; the claimed length alone, one past the limit,
    // gets the message refused.
    EXPECT_EQ(Procs(text, 3961), "");
    EXPECT_EQ(Procs("1#a#t#1#2#0#", 1ULL << 40), "");
}

TEST(SyncMessages, ResourceStatesFromThePeer) {
    struct Case {
        const char *text;
        const char *prefix;
        const char *expect;
    };
    // A name must start with the given prefix, not merely contain it, and the status must be 0 or
    // 1. A refused record does not stop the next one, as the dp: row followed by sea:/res/z shows.
    const std::vector<Case> cases = {
        {"2#sea:/res/y#0#sea:/res/z#1#", "sea:", "sea:/res/y|0;sea:/res/z|1;"},
        {"2#dp:/res/y#0#sea:/res/z#1#", "sea:", "sea:/res/z|1;"},
        {"1#dp:/res/y#0#", "dp:", "dp:/res/y|0;"},
        {"1#sea:/res/y#2#", "sea:", ""},
        {"3#sea:/a#0#", "sea:", "sea:/a|0;"},
        {"1#sea:/a#", "sea:", ""},
        {"1#xsea:/a#0#", "sea:", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Res(c.text, c.prefix), c.expect);
    }
}

TEST(SyncMessages, XpcRecord) {
    struct Case {
        const char *text;
        bool ok;
        uint32_t pid;
        const char *info;
    };
    const std::vector<Case> cases = {
        {"42#xpc-42", true, 42, "xpc-42"},
        {"0#xpc", false, 0, ""},
        {"42#", false, 0, ""},
        {"42#a b", false, 0, ""},
        {"42", false, 0, ""},
        {"x#a", false, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A refused record must leave the caller's value as it was, unlike the process unpacker,
        // which empties its output.
        XpcInfo out{"untouched", 7};
        EXPECT_EQ(UnpackXpcMsg(Piece(10000, c.text), out), c.ok);
        EXPECT_EQ(out.pid, c.ok ? c.pid : 7U);
        EXPECT_EQ(out.info, c.ok ? c.info : "untouched");
    }
    PieceMsg built = CombineXpcMsg(XpcInfo{"xpc-42", 42});
    EXPECT_EQ(built.msgType, 10000U);
    // Read by textLen rather than up to a terminator; the record has no closing '#'.
    EXPECT_EQ(std::string(built.text, built.textLen), "42#xpc-42");
}

TEST(SyncMessages, OverLongRecordsAreLeftOut) {
    // The info alone already fills an item, so the name and numbers push the record of a over the
    // limit; b must still be packed.
    std::vector<IAMSyncProcInfo> procs{{"a", 1, 2, 0, std::string(ITEM_SIZE_MAX, 'x')}, {"b", 3, 4, 0, "b_t"}};
    auto items = PackSyncProcInfoReport(procs);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].text, "b#b_t#3#4#0#");
    auto res = PackSyncResStatusReport({{"sea:/a", 0}, {"sea:/b", 1}}, "sea:");
    ASSERT_EQ(res.size(), 2U);
    EXPECT_EQ(res[1].text, "sea:/b#1#");
}

// The sender sends exactly the resource and process names the receiver
// takes, and each side names the record it leaves out in its log.
TEST(SyncMessages, NameLimitsAreTheSameOnBothSides) {
    struct Case {
        std::string name;
        bool taken;
    };
    // The fourth name plus "#0#" is exactly ITEM_SIZE_MAX bytes, so only the 255-byte name limit
    // can refuse it. The last name is built with an explicit length of 8, which keeps the zero
    // byte inside it.
    const std::vector<Case> resources = {
        {"sea:/res/a", true},
        {"sea:" + std::string(251, 'r'), true},  // 255 bytes
        {"sea:" + std::string(252, 'r'), false},
        {"sea:" + std::string(ITEM_SIZE_MAX - std::string("sea:#0#").size(), 'r'), false},  // fits one item
        {"dp:/res/a", false},
        {"/res/a", false},
        {"xsea:/a", false},
        {"", false},
        {std::string("sea:/a\0b", 8), false},
    };
    for (const auto &c : resources) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(IsSyncResName(c.name, "sea:"), c.taken);
        auto items = PackSyncResStatusReport({{c.name, 0}}, "sea:");
        EXPECT_EQ(items.size(), c.taken ? 1U : 0U);
        // Written by hand instead of by the packer, so the receiver also meets the names that the
        // sender refuses.
        std::string text = "1#" + c.name + "#0#";
        EXPECT_EQ(Res(text, "sea:"), c.taken ? c.name + "|0;" : "");
    }
    const std::vector<Case> processes = {
        {"app", true},
        {std::string(100, 'n'), true},
        {std::string(101, 'n'), false},
        {std::string(3000, 'n'), false},
        {"", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto &c : processes) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(IsSyncProcName(c.name), c.taken);
        EXPECT_EQ(PackSyncProcInfoReport({{c.name, 7, 8, 0, "t"}}).size(), c.taken ? 1U : 0U);
        EXPECT_EQ(Procs("1#" + c.name + "#t#7#8#0#"), c.taken ? c.name + "|t|7|8|0;" : "");
    }
    // A '#' in a name would split its record on the wire: it is never sent.
    EXPECT_TRUE(PackSyncResStatusReport({{"sea:/a#1#sea:/b", 0}}, "sea:").empty());
    // On the wire this would read as name a, info b and pid t.
    EXPECT_TRUE(PackSyncProcInfoReport({{"a#b", 7, 8, 0, "t"}}).empty());
}

TEST(SyncMessages, DroppedRecordsAreNamedEscapedAndBounded) {
    wardentest::TempDir dir;
    wardentest::LogCapture log(dir);
    const std::string longName = "dp:" + std::string(300, 'x');
    // The newline and the backslash must appear in the log as \x0a and \x5c, which keeps a dropped
    // name on one log line.
    EXPECT_EQ(Res("3#dp:/a\nforged\\#0#sea:/ok#1#" + longName + "#0#", "sea:"), "sea:/ok|1;");
    EXPECT_EQ(Procs("1#" + std::string(101, 'p') + "#t#7#8#0#"), "");
    PackSyncResStatusReport({{"sea:" + std::string(252, 's'), 0}}, "sea:");
    // The log shows the first 64 bytes of a long name, here 3 + 61, then its full length, 3 + 300
    // = 303.
    const std::string shown = "dp:" + std::string(61, 'x') + "...(303 bytes)";
    // The whole log is compared in call order. The accepted sea:/ok leaves no line, and the
    // process unpacker logs that it finished even though its only record was dropped.
    EXPECT_EQ(
        log.Lines(),
        (std::vector<std::string>{
            wardentest::Logged(3, 4, "SyncProcMgr",
                               "SyncProcMgr: drop invalid resource record from peer: "
                               "name=dp:/a\\x0aforged\\x5c, status=0.\n"),
            wardentest::Logged(
                3, 4, "SyncProcMgr",
                "SyncProcMgr: drop invalid resource record from peer: name=" + shown + ", status=0.\n"),
            wardentest::Logged(3, 4, "SyncProcMgr",
                               "SyncProcMgr: drop invalid process record from peer: name=" +
                                   std::string(64, 'p') + "...(101 bytes), pid=7, state=0.\n"),
            wardentest::Logged(6, 0, "SyncProcMgr",
                               "SyncProcMgr: unpacked sync proc info request finished.\n"),
            wardentest::Logged(3, 0, "SyncProcMgr",
                               "SyncProcMgr: not sending resource name=sea:" + std::string(60, 's') +
                                   "...(256 bytes): the peer takes names of 1-255 bytes without '#' that "
                                   "start with this domain's prefix.\n"),
            wardentest::Logged(6, 0, "SyncProcMgr", "SyncProcMgr: pack sync res status report finished.\n"),
        }));
}
