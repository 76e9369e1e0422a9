// Record parser and line format, on records read raw from this machine's
// /dev/kmsg and on crafted ones.
#include "kmsgd/kmsg_record.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// One row of the table: a raw record and what Line must return for it. In a row with dropped set,
// line is not looked at and stays empty.
struct ParseCase {
    const char *name;
    std::string record;
    bool dropped;
    std::string line;  // formatted line when not dropped
};

// Parses a copy in a heap block of exactly len + 1 bytes whose last byte is
// not a terminator, so any scan past the record shows under ASan or in the
// result.
int Parse(const std::string &record, KmsgRecord *out, std::string *text) {
    std::unique_ptr<char[]> buf(new char[record.size() + 1]);
    record.copy(buf.get(), record.size());
    buf[record.size()] = 'X';
    int ret = ParseKmsgRecord(buf.get(), record.size(), out);
    // The parser rewrites the buffer in place, and this copy ends at the terminator it wrote,
    // since the block itself ends in 'X'. For a dropped record text keeps its former value.
    if (ret == 0) *text = buf.get();
    return ret;
}

// Runs a record through parser and formatter. The two failure strings cannot be taken for a
// formatted line, which has a digit after its '<'.
std::string Line(const std::string &record) {
    KmsgRecord rec;
    std::string text;
    if (Parse(record, &rec, &text) != 0) return "<dropped>";
    char out[KMSG_RECORD_MAX + 1];
    if (FormatKmsgLine(out, sizeof(out), &rec, text.c_str()) < 0) return "<format failed>";
    return out;
}

const std::string kContinuation =
    "6,190,203595,-;acpi PNP0A08:00: _OSC: OS supports [ExtendedConfig ASPM ClockPM Segments MSI "
    "HPX-Type3]\n SUBSYSTEM=acpi\n DEVICE=+acpi:PNP0A08:00\n";
// Only the first ';' ends the header, so the one after "disabled" must come out as text.
const std::string kInnerSemicolon =
    "6,191,203598,-;acpi PNP0A08:00: PCIe port services disabled; not requesting _OSC control\n "
    "SUBSYSTEM=acpi\n DEVICE=+acpi:PNP0A08:00\n";

TEST(KmsgRecord, ParsesTable) {
    const std::string plain600(600, 'p');
    // Each round adds the four characters \x41, which decode to one 'A'.
    std::string escapes300;
    for (int i = 0; i < 300; i++) escapes300 += "\\x41";
    // The digit in <> is the priority modulo 8: 14 gives 6, 12 gives 4 and 65535 gives 7. The time
    // is in microseconds, so 1500000 prints as 1.500000. The two cuts fit one budget of 1024 that
    // the last character may overrun: 513 plain characters at 2 each make 1026, 205 escapes at 5
    // each make 1025. For \xzz the expected 'S' is the low byte of 35 * 16 + 35 = 595, with z
    // counted as 35.
    const ParseCase cases[] = {
        {"continuation lines stay part of the text", kContinuation, false,
         "<6>[0.203595] acpi PNP0A08:00: _OSC: OS supports [ExtendedConfig ASPM ClockPM Segments MSI "
         "HPX-Type3]\n SUBSYSTEM=acpi\n DEVICE=+acpi:PNP0A08:00\n"},
        {"inner ';' belongs to the text", kInnerSemicolon, false,
         "<6>[0.203598] acpi PNP0A08:00: PCIe port services disabled; not requesting _OSC control\n "
         "SUBSYSTEM=acpi\n DEVICE=+acpi:PNP0A08:00\n"},
        {"escaped tab", "6,92,148261,-;\\x09Trampoline variant of Tasks RCU enabled.\n", false,
         "<6>[0.148261] \tTrampoline variant of Tasks RCU enabled.\n"},
        {"first record of the boot", "5,0,0,-;Linux version 6.18.44\n", false,
         "<5>[0.000000] Linux version 6.18.44\n"},
        {"facility 1 keeps severity 6", "14,1001,762086448,-;smoke info\n", false,
         "<6>[762.086448] smoke info\n"},
        {"priority 65535 is severity 7", "65535,1,7,-;top\n", false, "<7>[0.000007] top\n"},
        {"priority 65536 drops", "65536,1,7,-;over\n", true, ""},
        {"escape of 41 and 0a", "6,12,7,-;\\x41 and\\x0a\n", false, "<6>[0.000007] A and\n\n"},
        {"escape letters taken modulo 16", "6,12,7,-;\\xzz\\xff\n", false, "<6>[0.000007] S\xff\n"},
        {"600 plain characters cut after 513", "6,12,7,-;" + plain600, false,
         "<6>[0.000007] " + plain600.substr(0, 513)},
        {"escapes cost 5 each", "6,12,7,-;" + escapes300, false, "<6>[0.000007] " + std::string(205, 'A')},
        {"no ';' gives an empty text", "6,12,7,-", false, "<6>[0.000007] "},
        {"record ends after the sequence", "6,12", false, "<6>[0.000000] "},
        {"empty record", "", false, "<0>[0.000000] "},
        {"trailing \\x4 is copied", "6,12,7,-;end\\x4", false, "<6>[0.000007] end\\x4"},
        {"trailing \\x is copied", "6,12,7,-;end\\x", false, "<6>[0.000007] end\\x"},
        {"time stamp overflow drops", "6,1,18446744073709551616,-;x\n", true, ""},
        {"largest time stamp", "6,1,18446744073709551615,-;x\n", false, "<6>[18446744073709.551615] x\n"},
        {"user-space record", "12,500,1500000,-,caller=T1;hello\n", false, "<4>[1.500000] hello\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Line(c.record), c.dropped ? "<dropped>" : c.line);
    }
}

TEST(KmsgRecord, StopsAtZeroByteInsideRecord) {
    // The explicit length 16 keeps the bytes after the zero; built from the bare literal, the
    // string would end after "abc".
    std::string record("6,1,2,-;abc\0def\n", 16);
    KmsgRecord rec;
    std::string text;
    ASSERT_EQ(Parse(record, &rec, &text), 0);
    EXPECT_EQ(text, "abc");
}

// Line turns every parse failure into the same string, so the error code itself is checked here
// through Parse: 70000 is above the largest accepted priority, 65535.
TEST(KmsgRecord, OverflowIsRange) {
    KmsgRecord rec;
    std::string text;
    EXPECT_EQ(Parse("70000,1,2,-;x", &rec, &text), -ERANGE);
}

TEST(KmsgRecord, FormatFailsWhenLineDoesNotFit) {
    KmsgRecord rec = {6, 7};
    // The text alone already has KMSG_LINE_MAX characters, so the priority and time put in front
    // of it push the line over the limit.
    std::string text(KMSG_LINE_MAX, 'a');
    char out[KMSG_RECORD_MAX + 1];
    EXPECT_LT(FormatKmsgLine(out, sizeof(out), &rec, text.c_str()), 0);
}

}  // namespace
