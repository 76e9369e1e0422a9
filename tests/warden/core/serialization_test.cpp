// Piece records, item builders, packing and application-state lists. The
// packing is checked by decoding the pieces with Python's struct module.
#include "warden/base/Serialization.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "testsupport/command.h"
#include "testsupport/files.h"
#include "warden_test_support.h"

using wardentest::LogCapture;
using wardentest::Logged;
using wardentest::TempDir;

namespace VuIam {
namespace {

std::string Ser(int level, const std::string &text) {
    return Logged(level, 0, "Serialization", text);
}

// An item of exactly size bytes whose text tells which one it is.
PackedItem Item(char tag, size_t size) {
    // The size must be at least 2, or the tag and the closing '#' would fall on the same byte. The
    // filler holds no '#', since the decoder splits items there.
    std::string text(size, 'x');
    text[0] = tag;
    text[size - 1] = '#';
    return {static_cast<uint32_t>(size), text};
}

// What Python's struct reads from the raw pieces: one "type count items..."
// line per piece, the items given by their tag characters.
std::vector<std::string> DecodeWithPython(const TempDir &dir, const std::vector<PieceMsg> &pieces) {
    std::string raw = dir / "pieces.bin";
    // The pieces are written as they lie in memory, so the script checks the real record layout.
    // The temporary stream closes at the end of the statement, which puts the bytes on disk before
    // Python reads them.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char *>(pieces.data()),
               static_cast<std::streamsize>(pieces.size() * sizeof(PieceMsg)));
    std::string script = dir / "decode.py";
    // The format has no padding: 4 + 4 + 8 + 3964 + 4 = 3984 bytes per record. The script also
    // asserts that the reserved words and the unused text bytes are zero and that the count
    // matches the items. It prints each length plus one, because the split removed the closing
    // '#'.
    std::ofstream(script) << "import struct, sys\n"
                             "data = open(sys.argv[1], 'rb').read()\n"
                             "rec = struct.Struct('<IIQ3964sI')\n"
                             "for off in range(0, len(data), rec.size):\n"
                             "    t, r0, n, text, r1 = rec.unpack_from(data, off)\n"
                             "    assert r0 == 0 and r1 == 0 and n <= 3960 and text[n:] == bytes(3964 - n)\n"
                             "    count, rest = text[:n].decode().split('#', 1)\n"
                             "    items = [i for i in rest.split('#') if i]\n"
                             "    assert int(count) == len(items), (count, items)\n"
                             "    print(t, count, ' '.join('%s%d' % (i[0], len(i) + 1) for i in items))\n";
    testsupport::CommandResult decoded = testsupport::RunPython(script + " " + raw);
    std::vector<std::string> lines;
    for (const std::string &line : testsupport::SplitLines(decoded.out)) {
        // The script leaves a trailing space when a piece has no items. For a line of spaces
        // alone, find_last_not_of gives npos, and adding 1 wraps to 0, so the line becomes empty.
        lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    // A failed assertion in the script ends it with a nonzero status, which this reports even if
    // the lines printed so far look right.
    EXPECT_EQ(decoded.status, 0);
    return lines;
}

struct PackCase {
    const char *what;
    std::vector<PackedItem> items;
    std::vector<std::string> pieces;  // "type count tag+size ..." as decoded
};

TEST(CombinePiecesMsg, PackingTableDecodedByPython) {
    TempDir dir;
    std::vector<PackedItem> ten;
    // Ten items make the count two digits long, so its prefix is "10#" and not two bytes.
    for (char c = 'a'; c < 'a' + 10; c++) ten.push_back(Item(c, 10));
    // The count prefix shares the 3960 bytes with the items. Three items of 1000 take 3002 bytes,
    // but a fourth would make 4002, so five of them need two pieces. A lone item of 3958 fills a
    // piece exactly. The order of pieces, and of items within a piece, is part of the expectation
    // and can differ from the input order.
    const std::vector<PackCase> cases = {
        {"example of three",
         {Item('a', 1000), Item('b', 2000), Item('c', 1500)},
         {"0 1 b2000", "0 2 a1000 c1500"}},
        {"ten small items", ten, {"0 10 a10 b10 c10 d10 e10 f10 g10 h10 i10 j10"}},
        {"two of 3000", {Item('b', 3000), Item('a', 3000)}, {"0 1 b3000", "0 1 a3000"}},
        {"3950 and 3955", {Item('b', 3955), Item('a', 3950)}, {"0 1 a3950", "0 1 b3955"}},
        {"five of 1000",
         {Item('a', 1000), Item('b', 1000), Item('c', 1000), Item('d', 1000), Item('e', 1000)},
         {"0 3 a1000 b1000 c1000", "0 2 d1000 e1000"}},
        {"big last one first",
         {Item('a', 100), Item('b', 3944), Item('c', 3000)},
         {"0 1 b3944", "0 2 a100 c3000"}},
        {"big one in the middle",
         {Item('a', 3000), Item('b', 3950), Item('c', 3955)},
         {"0 1 a3000", "0 1 b3950", "0 1 c3955"}},
        {"one item", {Item('a', 3958)}, {"0 1 a3958"}},
    };
    // Takes a copy, so whatever the packing does to the item list cannot reach the table.
    for (auto c : cases) {
        std::vector<PieceMsg> pieces;
        ASSERT_TRUE(CombinePiecesMsg(0, c.items, pieces)) << c.what;
        EXPECT_EQ(DecodeWithPython(dir, pieces), c.pieces) << c.what;
    }
}

TEST(CombinePiecesMsg, AppendsAndRefusesAnEmptyList) {
    TempDir dir;
    LogCapture log(dir);
    // Starts with one piece already present, to show that packing appends after it and that the
    // refused call adds nothing.
    std::vector<PieceMsg> pieces(1);
    std::vector<PackedItem> none;
    EXPECT_FALSE(CombinePiecesMsg(3, none, pieces));
    EXPECT_TRUE(log.Has(Ser(3, "CombinePiecesMsg failed: packedRequest is empty!!\n")));
    std::vector<PackedItem> one = {Item('s', 2)};
    ASSERT_TRUE(CombinePiecesMsg(3, one, pieces));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].msgType, 3u);
    // The length comes from textLen, since the text is not assumed to end in a zero byte.
    EXPECT_EQ(std::string(pieces[1].text, pieces[1].textLen), "1#s#");
}

TEST(CombineMsg, ConfigurationLoadedPieceAndOverlongText) {
    TempDir dir;
    LogCapture log(dir);
    std::vector<PieceMsg> pieces;
    CombineMsg(6, 1, "", pieces);
    ASSERT_EQ(pieces.size(), 1u);
    // Reads the piece by byte offset: the type at 0, the text length at 8 and the text at 16.
    // Index 0 and 8 hold the low bytes, so this expects little-endian order.
    const auto *raw = reinterpret_cast<const unsigned char *>(&pieces[0]);
    EXPECT_EQ(raw[0], 6);
    EXPECT_EQ(raw[8], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw + 16), 2), "1#");
    // Covers the rest of the text field and the last four bytes of the record, so nothing left
    // over from memory is sent.
    EXPECT_TRUE(std::all_of(raw + 18, raw + 3984, [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(log.Has(Ser(7, "CombineMsg fininsh totalCount=1.\n")));

    // The text field holds 3964 bytes, one fewer than this needs, so no piece is appended and the
    // log line tells of it.
    CombineMsg(6, 1, std::string(3963, 'x'), pieces);  // "1#" + 3963 = 3965 bytes
    EXPECT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(log.Has(Ser(3, "CombineMsg memcpy_s fail 34.\n")));
}

TEST(Builders, ItemTexts) {
    // Every builder appends to the same list, so the final comparison also checks the order of the
    // calls.
    std::vector<PackedItem> items;
    ASSERT_TRUE(PackStartRequest({{"devmgr", {}}, {"logmgr", {"-v", "x y"}}}, items));
    ASSERT_TRUE(PackRestartRequest({{"netmgr", {"1"}}}, items));
    ASSERT_TRUE(PackTermRequest({{"sensormgr", {"ignored"}}}, items));
    ASSERT_TRUE(PackBaseServiceStateRequest(2, items));
    // An empty request succeeds and adds no item, unlike an empty list given to CombinePiecesMsg.
    ASSERT_TRUE(PackStartRequest({}, items));
    std::vector<std::string> texts;
    for (const auto &i : items) {
        EXPECT_EQ(i.size, i.text.size());
        texts.push_back(i.text);
    }
    // Start and restart items carry the name, the number of arguments and then each argument. A
    // term item is the name alone, so "ignored" does not appear.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"devmgr#0#", "logmgr#2#-v#x y#", "netmgr#1#1#", "sensormgr#", "2#"}));
}

struct LimitCase {
    size_t itemSize;
    bool accepted;
};

TEST(Builders, ItemLimitKeepsEveryPieceAcceptable) {
    TempDir dir;
    LogCapture log(dir);
    // A lone item is prefixed with "1#", so 3958 bytes give exactly the 3960 allowed and 3959
    // would give 3961.
    for (const auto &c : {LimitCase{3958, true}, LimitCase{3959, false}, LimitCase{3960, false}}) {
        SCOPED_TRACE(c.itemSize);
        std::string startName(c.itemSize - 3, 's');  // name + "#0#"
        std::string termName(c.itemSize - 1, 't');   // name + "#"
        std::vector<PackedItem> items;
        EXPECT_EQ(PackStartRequest({{"first", {}}, {startName, {}}}, items), c.accepted);
        EXPECT_EQ(items.size(), c.accepted ? 2u : 1u) << "items before the long one stay";
        EXPECT_EQ(PackRestartRequest({{startName, {}}}, items), c.accepted);
        EXPECT_EQ(PackTermRequest({{termName, {}}}, items), c.accepted);
        if (c.accepted) {
            std::vector<PieceMsg> pieces;
            // The last item is the term item. Packed alone, it gets the shortest possible count
            // prefix.
            std::vector<PackedItem> lone = {items.back()};
            ASSERT_TRUE(CombinePiecesMsg(2, lone, pieces));
            EXPECT_EQ(pieces[0].textLen, MSG_SIZE_MAX) << "the longest piece is still accepted";
            // The old entry makes the empty result meaningful: the list must be cleared even
            // though no entry could be read.
            std::vector<IAMAppInfo> apps = {{"old", 1, 1, 1, 1}};
            UnpackedAppStateRequest(pieces[0], apps);
            EXPECT_TRUE(apps.empty()) << "read as a list of one entry cut short";
        } else {
            EXPECT_TRUE(log.Has(Ser(3, "Serialization: PackStartRequest failed: " + startName +
                                           " size=" + std::to_string(c.itemSize) +
                                           " bytes beyond the MSG_SIZE_MAX.\n")));
            EXPECT_TRUE(log.Has(Ser(3, "PackRestartRequest failed: " + startName +
                                           " size=" + std::to_string(c.itemSize) +
                                           " bytes beyond the MSG_SIZE_MAX.\n")));
            EXPECT_TRUE(log.Has(Ser(3, "Serialization: PackTermRequest failed: " + termName +
                                           " size=" + std::to_string(c.itemSize) +
                                           " bytes beyond theMSG_SIZE_MAX=3960 bytes!!\n")));
        }
    }
}

// The stated length is separate from the text, so a case can claim more bytes than it supplies, up
// to UINT64_MAX. The copy itself is capped at the size of the field.
PieceMsg ListPiece(const std::string &text, uint64_t textLen) {
    PieceMsg piece;
    memset(&piece, 0, sizeof(piece));
    piece.msgType = 4;
    memcpy(piece.text, text.data(), std::min(text.size(), sizeof(piece.text)));
    piece.textLen = textLen;
    return piece;
}
// For pieces whose stated length is true.
PieceMsg ListPiece(const std::string &text) {
    return ListPiece(text, text.size());
}

// Flattens the list to name(pid,gid,state,reason), so a mismatch prints readably and an empty name
// still shows as its numbers.
std::string Show(const std::vector<IAMAppInfo> &apps) {
    std::ostringstream out;
    for (const auto &a : apps) {
        out << a.name << "(" << a.pid << "," << a.gid << "," << a.state << "," << a.reason << ")";
    }
    return out.str();
}

struct UnpackCase {
    const char *what;
    PieceMsg piece;
    std::string apps;
    // An empty list here means no level-3 line at all; lines of other levels are ignored.
    std::vector<std::string> logs;  // level-3 lines expected
};

TEST(UnpackedAppStateRequest, VectorsTruncationAndLimits) {
    TempDir dir;
    LogCapture log(dir);
    // With no separator and no zero byte in the field, the search for '#' has to stop by length.
    std::string full(3964, '7');  // no '#' anywhere, fills the whole field
    // Each entry is five fields, each closed by '#'. Entries completed before a cut are kept, and
    // a number that needs more than 32 bits, such as 4294967296, ends the list. An unknown state 7
    // becomes 5 and its reason 9 becomes 2, with only the state logged; a bad reason is logged
    // when the state is 4. Bad counts and lengths give an empty list without a level-3 line.
    const std::vector<UnpackCase> cases = {
        {"two entries",
         ListPiece("2#a#1#2#0#0#b#3#4#7#9#"),
         "a(1,2,0,0)b(3,4,5,2)",
         {"Get invalid app b status=7."}},
        {"abnormal exit reason",
         ListPiece("1#x#5#6#4#3#"),
         "x(5,6,4,2)",
         {"Get invalid app x abnormal exit reason=3."}},
        {"empty name", ListPiece("1##5#6#0#1#"), "(5,6,0,1)", {}},
        {"text length 3961", ListPiece("1#x#5#6#4#1#", 3961), "", {}},
        {"huge text length", ListPiece("1#x#5#6#4#1#", UINT64_MAX), "", {}},
        {"count 3961", ListPiece("3961#x#5#6#4#1#"), "", {}},
        {"count not a number", ListPiece("x#"), "", {}},
        {"cut inside the second entry",
         ListPiece("2#a#1#2#0#0#b#3#"),
         "a(1,2,0,0)",
         {"Serialization: app state list ends after 1 of 2 entries.\n"}},
        {"fewer entries than announced",
         ListPiece("3#a#1#2#0#0#"),
         "a(1,2,0,0)",
         {"Serialization: app state list ends after 1 of 3 entries.\n"}},
        {"no separator after the last number",
         ListPiece("1#a#1#2#0#0"),
         "",
         {"Serialization: app state list ends after 0 of 1 entries.\n"}},
        {"number too big",
         ListPiece("1#a#4294967296#2#0#0#"),
         "",
         {"Serialization: app state list ends after 0 of 1 entries.\n"}},
        {"whole field without a separator", ListPiece(full, 3960), "", {}},
        {"name runs to the end",
         ListPiece("1#" + std::string(3958, 'n'), 3960),
         "",
         {"Serialization: app state list ends after 0 of 1 entries.\n"}},
    };
    for (const auto &c : cases) {
        log.Clear();
        // Three old entries are more than any case yields, so one left behind would show in the
        // comparison.
        std::vector<IAMAppInfo> apps = {
            {"stale", 9, 9, 9, 9}, {"stale2", 9, 9, 9, 9}, {"stale3", 9, 9, 9, 9}};
        UnpackedAppStateRequest(c.piece, apps);
        EXPECT_EQ(Show(apps), c.apps) << c.what;
        std::vector<std::string> errors;
        for (const auto &line : log.Lines()) {
            // A captured line begins with its level, so this prefix picks out level 3.
            if (line.rfind("3 ", 0) == 0) errors.push_back(line);
        }
        std::vector<std::string> expected;
        for (const auto &text : c.logs) expected.push_back(Ser(3, text));
        EXPECT_EQ(errors, expected) << c.what;
    }
}

TEST(UnpackedAppStateRequest, ValueNames) {
    EXPECT_STREQ(AppProcStateName(4), "TERMINATED_ABNORMAL_EXIT");
    // Numbers outside the known values get a fallback name, here for 77 and below for the reason
    // 9.
    EXPECT_STREQ(AppProcStateName(77), "INVALID_INTERMEDIATE_STATE");
    EXPECT_STREQ(AppExitReasonName(1), "EXIT_BY_EIO");
    EXPECT_STREQ(AppExitReasonName(9), "REASON_MAX");
    EXPECT_STREQ(SourceProcessName(REMOTE_WARDEN), "REMOTE_WARDEN");
}

}  // namespace
}  // namespace VuIam
