/*
 * Checks the bounded string, memory, format and scan functions at the edges of their destination
 * sizes. The copy, append and format cases are rows of one table: each row runs through a single
 * dispatcher on a fresh guarded buffer, then its result, the surrounding bytes and the remaining
 * text are compared. Null destinations, overlapping ranges, memset and scanning have tests of
 * their own. A refused string call is mostly expected to leave an empty destination, not a partial
 * copy.
 */
#include "safestr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A destination with guard bytes on both sides, so a write past the
// declared size is seen as well as ASan would see it.
struct Guarded {
    char bytes[32];
    static constexpr size_t kOffset = 8;
    // The fill leaves no terminator anywhere, so a later text comparison holds only if the
    // function under test wrote its own NUL.
    Guarded() { std::memset(bytes, 'G', sizeof(bytes)); }
    char *dest() { return bytes + kOffset; }
    // Takes the size the callee was allowed to write: with 4, bytes 0 to 7 and 12 to 31 must still
    // hold 'G'.
    bool GuardsIntact(size_t size) const
    {
        for (size_t i = 0; i < kOffset; i++)
            if (bytes[i] != 'G') return false;
        for (size_t i = kOffset + size; i < sizeof(bytes); i++)
            if (bytes[i] != 'G') return false;
        return true;
    }
};

enum class Fn { Strcpy, Strncpy, Strcat, Strncat, Memcpy, Sprintf, Snprintf };

struct Case {
    const char *name;
    Fn fn;
    size_t size;        // destination size
    const char *prefix; // existing destination text for the append forms
    const char *src;
    size_t count;
    bool ok;
    // Null skips the text check, as for memcpy rows or a destination that may not be written at
    // all.
    const char *expected;  // destination text afterwards (strings)
};

// Brings both return conventions to one: the format functions return a negative value on failure,
// so they are mapped to 1 or 0, and zero means success for every function.
int RunCase(const Case &c, char *dest)
{
    if (c.prefix && c.size > 0) std::strcpy(dest, c.prefix);
    switch (c.fn) {
        case Fn::Strcpy: return strcpy_s(dest, c.size, c.src);
        case Fn::Strncpy: return strncpy_s(dest, c.size, c.src, c.count);
        case Fn::Strcat: return strcat_s(dest, c.size, c.src);
        case Fn::Strncat: return strncat_s(dest, c.size, c.src, c.count);
        case Fn::Memcpy: return memcpy_s(dest, c.size, c.src, c.count);
        case Fn::Sprintf: return sprintf_s(dest, c.size, "%s", c.src) < 0 ? 1 : 0;
        case Fn::Snprintf: return snprintf_s(dest, c.size, c.count, "%s", c.src) < 0 ? 1 : 0;
    }
    return -1;
}

TEST(SafeStr, BoundaryTable)
{
    // Sizes include the terminator: "abc" fills 4 bytes exactly, while "abcd" needs 5 and is
    // refused. A count that cuts the source is a success for strncpy and strncat if the result
    // still fits. For snprintf a cut by count returns failure yet keeps the cut text "abc",
    // whereas overrunning the size leaves "".
    const Case cases[] = {
        {"strcpy exact fit", Fn::Strcpy, 4, nullptr, "abc", 0, true, "abc"},
        {"strcpy one over", Fn::Strcpy, 4, nullptr, "abcd", 0, false, ""},
        {"strcpy zero size", Fn::Strcpy, 0, nullptr, "a", 0, false, nullptr},
        {"strcpy null src", Fn::Strcpy, 4, nullptr, nullptr, 0, false, ""},
        {"strcpy huge size", Fn::Strcpy, static_cast<size_t>(-1), nullptr, "a", 0, false, nullptr},
        {"strncpy count cuts", Fn::Strncpy, 4, nullptr, "abcdef", 3, true, "abc"},
        {"strncpy count fills", Fn::Strncpy, 4, nullptr, "abcdef", 4, false, ""},
        {"strncpy short src", Fn::Strncpy, 8, nullptr, "ab", 6, true, "ab"},
        {"strcat exact fit", Fn::Strcat, 6, "ab", "cde", 0, true, "abcde"},
        {"strcat one over", Fn::Strcat, 6, "ab", "cdef", 0, false, ""},
        {"strncat count cuts", Fn::Strncat, 6, "ab", "cdefgh", 2, true, "abcd"},
        {"strncat one over", Fn::Strncat, 6, "ab", "cdefgh", 4, false, ""},
        {"memcpy exact fit", Fn::Memcpy, 4, nullptr, "wxyz", 4, true, nullptr},
        {"memcpy one over", Fn::Memcpy, 4, nullptr, "vwxyz", 5, false, nullptr},
        {"memcpy zero size", Fn::Memcpy, 0, nullptr, "a", 0, false, nullptr},
        {"sprintf exact fit", Fn::Sprintf, 4, nullptr, "abc", 0, true, "abc"},
        {"sprintf one over", Fn::Sprintf, 4, nullptr, "abcd", 0, false, ""},
        {"snprintf cut by count", Fn::Snprintf, 8, nullptr, "abcdef", 3, false, "abc"},
        {"snprintf fits count", Fn::Snprintf, 8, nullptr, "abc", 3, true, "abc"},
        {"snprintf over size", Fn::Snprintf, 4, nullptr, "abcd", 100, false, ""},
        {"snprintf fits size", Fn::Snprintf, 4, nullptr, "abc", 100, true, "abc"},
    };
    for (const auto &c : cases) {
        Guarded g;
        int rc = RunCase(c, g.dest());
        EXPECT_EQ(rc == 0, c.ok) << c.name;
        // The declared size can exceed the real buffer, as in the huge size row. Capping it at 16
        // keeps the guard scan inside the array, with bytes 24 to 31 still checked behind the
        // destination.
        size_t written = c.size > 16 ? 16 : c.size;
        EXPECT_TRUE(g.GuardsIntact(written)) << c.name;
        if (c.expected) {
            EXPECT_STREQ(g.dest(), c.expected) << c.name;
        }
        if (c.fn == Fn::Memcpy && c.ok) {
            EXPECT_EQ(std::memcmp(g.dest(), c.src, c.count), 0) << c.name;
        }
    }
}

TEST(SafeStr, NullDestinationAndOverlap)
{
    EXPECT_NE(strcpy_s(nullptr, 4, "a"), 0);
    EXPECT_NE(memcpy_s(nullptr, 4, "a", 1), 0);
    EXPECT_NE(memset_s(nullptr, 4, 0, 1), 0);
    EXPECT_LT(snprintf_s(nullptr, 4, 3, "x"), 0);

    char buf[16] = "abcdefgh";
    // Source bytes 0 to 3 and destination bytes 2 to 5 share two bytes, so the copy must be
    // refused although 4 is within the size of 10.
    EXPECT_NE(memcpy_s(buf + 2, 10, buf, 4), 0);
    char text[16] = "abcdef";
    EXPECT_NE(strcpy_s(text + 1, 10, text), 0);
    // The refused copy empties its destination, which also cuts the source: text is now just "a"
    // when strcat_s is given it as both arguments.
    EXPECT_STREQ(text + 1, "");
    EXPECT_NE(strcat_s(text, sizeof(text), text), 0);
}

TEST(SafeStr, MemsetBounds)
{
    Guarded g;
    EXPECT_EQ(memset_s(g.dest(), 8, 'x', 8), 0);
    EXPECT_TRUE(g.GuardsIntact(8));
    // A count one above the size must fail without touching the ninth byte, which is the first
    // guard behind the destination.
    EXPECT_NE(memset_s(g.dest(), 8, 'y', 9), 0);
    EXPECT_TRUE(g.GuardsIntact(8));
}

TEST(SafeStr, SscanfTable)
{
    struct {
        const char *input;
        int expected;
        int value;
    } ints[] = {
        {"42", 1, 42}, {"  -7", 1, -7}, {"+3", 1, 3}, {"42x", 2, 42}, {"42 ", 2, 42},
        {"", -1, 0}, {"abc", 0, 0}, {"-", 0, 0},
    };
    for (const auto &c : ints) {
        int v = 0;
        char tail = 0;
        // The extra %c detects trailing input: a result of 1 means the number ended the string,
        // while "42x" and "42 " give 2. Empty input gives -1, and text without a number gives 0.
        int n = sscanf_s(c.input, "%d%c", &v, &tail, sizeof(tail));
        EXPECT_EQ(n, c.expected) << '"' << c.input << '"';
        if (n >= 1) {
            EXPECT_EQ(v, c.value) << c.input;
        }
    }

    char word[4];
    EXPECT_EQ(sscanf_s("abc", "%s", word, sizeof(word)), 1);
    EXPECT_STREQ(word, "abc");
    // Four characters plus the terminator need 5 bytes and word has 4, so the conversion is not
    // counted and word is emptied.
    EXPECT_EQ(sscanf_s("abcd", "%s", word, sizeof(word)), 0);  // does not fit
    EXPECT_STREQ(word, "");

    char key[16];
    unsigned long value = 0;
    // The size argument directly follows its buffer, ahead of the next conversion's pointer; the
    // numeric %lx takes none.
    EXPECT_EQ(sscanf_s("name=0x1f;", "%[^=]=%lx", key, sizeof(key), &value), 2);
    EXPECT_STREQ(key, "name");
    EXPECT_EQ(value, 0x1fu);

    unsigned short pri = 0;
    unsigned long long seq = 0;
    int consumed = 0;
    // %n stores the characters read so far, 7 for "6,1234,", and does not add to the returned
    // count of 2.
    EXPECT_EQ(sscanf_s("6,1234,rest", "%hu,%llu,%n", &pri, &seq, &consumed), 2);
    EXPECT_EQ(pri, 6);
    EXPECT_EQ(seq, 1234u);
    EXPECT_EQ(consumed, 7);
}

}  // namespace
