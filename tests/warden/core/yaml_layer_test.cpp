/*
 * Checks how YAML files are loaded and how their values are read. Each test writes a small
 * document into a temporary directory, loads it into a root YamlNode, and follows keys from there
 * to strings, bools, numbers or sequences. The fixture captures the log as well, and tests compare
 * it whole, so an extra or missing message fails them just as a wrong value does. The last test
 * needs no fixture, since it only passes path strings to the character check.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "warden/base/IamKvsTypeYaml.h"
#include "warden_test_support.h"

using namespace VuIam;
using wardentest::LogCapture;
using wardentest::Logged;
using wardentest::TempDir;
using wardentest::WriteFile;

namespace {

class YamlLayer : public ::testing::Test {
  protected:
    // Each call writes its own file, doc0.yaml, then doc1.yaml and so on, so a second document in
    // one test does not overwrite the first. A failed load is reported with the text but does not
    // stop the test.
    YamlNode Load(const std::string &text) {
        std::string path = dir_ / ("doc" + std::to_string(count_++) + ".yaml");
        WriteFile(path, text);
        YamlNode root;
        EXPECT_TRUE(LoadYaml(root, path)) << text;
        return root;
    }
    // For keys that must exist: a miss fails the test. EXPECT is used because gtest's ASSERT
    // macros cannot return from a function that yields a value.
    YamlNode Sub(const YamlNode &map, const std::string &key) {
        YamlNode value;
        EXPECT_TRUE(GetSubYaml(map, key, value)) << key;
        return value;
    }

    TempDir dir_;
    // Built from dir_, so it has to stay declared after it: members are initialised in declaration
    // order.
    LogCapture log_{dir_};
    int count_ = 0;
};

TEST_F(YamlLayer, LoadFailuresAreLoggedAndLeaveNoUsableNode) {
    struct Case {
        const char *name;
        const char *text;  // null: no file at all
        int level;
        const char *message;  // %s: the path as logged
        bool resolvedPath;
    };
    // The first two texts are valid YAML without any root node. The next two are syntax errors: a
    // flow sequence that is never closed, and a key indented by one column, which fits neither the
    // outer level 0 nor the inner level 2.
    const Case cases[] = {
        {"empty", "", 3, "Load yaml=%s failed, root node is nullptr", true},
        {"comment only", "# nothing\n", 3, "Load yaml=%s failed, root node is nullptr", true},
        {"bad yaml", "a: [1, 2\nb: c\n", 3, "Load yaml=%s failed, init yaml paser failed", true},
        {"bad indent", "a:\n  b: 1\n c: 2\n", 3, "Load yaml=%s failed, init yaml paser failed", true},
        {"missing", nullptr, 5, "Not found file, yamlPath=%s", false},
    };
    for (const auto &c : cases) {
        // The comparison below expects exactly one line, so what the previous case logged has to
        // go first.
        log_.Clear();
        std::string path = dir_ / (std::string(c.name) + ".yaml");
        if (c.text != nullptr) {
            WriteFile(path, c.text);
        }
        YamlNode root;
        EXPECT_FALSE(LoadYaml(root, path)) << c.name;
        EXPECT_EQ(root.node.type, YAML_NO_NODE) << c.name;
        char expected[512];
        snprintf(expected, sizeof(expected), c.message, path.c_str());
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{Logged(c.level, 0, "IamKvsTypeYaml", expected)})
            << c.name;
    }
}

TEST_F(YamlLayer, SymlinkIsOpenedUnderItsResolvedName) {
    WriteFile(dir_ / "real/target.yaml", "key: value\n");
    ASSERT_EQ(symlink((dir_ / "real/target.yaml").c_str(), (dir_ / "link.yaml").c_str()), 0);
    YamlNode root;
    ASSERT_TRUE(LoadYaml(root, dir_ / "link.yaml"));
    EXPECT_EQ(GetYamlString(Sub(root, "key")), "value");

    // A broken link's unresolved name is what the log shows.
    ASSERT_EQ(symlink((dir_ / "gone.yaml").c_str(), (dir_ / "broken.yaml").c_str()), 0);
    // Drops anything logged so far, so that only the broken link's message is compared.
    log_.Clear();
    EXPECT_FALSE(LoadYaml(root, dir_ / "broken.yaml"));
    EXPECT_EQ(log_.Lines(),
              std::vector<std::string>{
                  Logged(5, 0, "IamKvsTypeYaml", "Not found file, yamlPath=" + (dir_ / "broken.yaml"))});
}

TEST_F(YamlLayer, NodesKeepTheirDocumentAlive) {
    YamlNode value;
    {
        // This root is destroyed at the closing brace. The reads after it work only if the node
        // taken from it keeps the parsed document alive by itself.
        YamlNode root = Load("list: [a, b]\n");
        value = Sub(root, "list");
    }
    EXPECT_EQ(GetStringSequence(value), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(GetYamlKey(value), "list");
}

TEST_F(YamlLayer, RepeatedKeysFirstWinsForLookupBothForArray) {
    YamlNode root = Load("a: 1\nb: 2\na: 3\n");
    // Lookup yields the first "a", which is 1, while the array below keeps all three pairs in
    // document order, the later "a" with 3 included.
    EXPECT_EQ(GetYamlString(Sub(root, "a")), "1");
    std::vector<YamlNode> entries;
    ASSERT_TRUE(GetYamlArray(root, entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "a");
    EXPECT_EQ(GetYamlString(entries[0]), "1");
    EXPECT_EQ(entries[1].key, "b");
    EXPECT_EQ(entries[2].key, "a");
    EXPECT_EQ(GetYamlString(entries[2]), "3");
    YamlNode none;
    EXPECT_FALSE(GetSubYaml(root, "c", none));
    // Neither the repeated key nor the missing "c" is logged: a miss inside a real mapping is
    // silent.
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(YamlLayer, ArrayAndLookupNeedAMapping) {
    YamlNode root = Load("scalar: text\nseq: [1]\nempty: {}\n");
    std::vector<YamlNode> entries;
    log_.Clear();
    EXPECT_FALSE(GetYamlArray(Sub(root, "scalar"), entries));
    EXPECT_FALSE(GetYamlArray(Sub(root, "seq"), entries));
    // An empty mapping is still a mapping: the call succeeds, adds no entries and logs nothing.
    EXPECT_TRUE(GetYamlArray(Sub(root, "empty"), entries));
    EXPECT_TRUE(entries.empty());
    YamlNode value;
    EXPECT_FALSE(GetSubYaml(Sub(root, "seq"), "x", value));
    EXPECT_FALSE(GetYamlArray(YamlNode{}, entries));
    const std::string notMap = Logged(4, 0, "IamKvsTypeYaml", "Get yaml array, the type is not map");
    // Four lines for five calls on the log, in call order: scalar, sequence, the lookup of x, and
    // the default node, which has no type at all.
    EXPECT_EQ(log_.Lines(),
              (std::vector<std::string>{
                  notMap, notMap, Logged(4, 0, "IamKvsTypeYaml", "Get sub yaml of x, the type is not map"),
                  notMap}));
}

TEST_F(YamlLayer, ArrayAppendsWithoutClearing) {
    YamlNode root = Load("a: 1\n");
    // Two default nodes are there beforehand and one pair is added, giving 3. A caller that reuses
    // a vector has to clear it itself.
    std::vector<YamlNode> entries(2);
    ASSERT_TRUE(GetYamlArray(root, entries));
    EXPECT_EQ(entries.size(), 3u);
}

TEST_F(YamlLayer, ScalarConversions) {
    YamlNode root = Load(
        "t1: TRUE\nt2: is_true\nt3: True\nf1: yes\nf2: ''\nf3: 1\nf4: on\nmap: {a: true}\nseq: [true]\n"
        "u1: ''\nu2: abc\nu3: 12abc\nu4: 18446744073709551615\nu5: '  42'\nu6: 007\n");
    struct BoolCase {
        const char *key;
        bool expected;
    };
    // The word true counts in different letter cases and even inside longer text such as is_true.
    // Other YAML spellings such as yes, on and 1 read as false, and so do a mapping and a sequence
    // that contain true.
    for (const auto &c : std::vector<BoolCase>{{"t1", true},
                                               {"t2", true},
                                               {"t3", true},
                                               {"f1", false},
                                               {"f2", false},
                                               {"f3", false},
                                               {"f4", false},
                                               {"map", false},
                                               {"seq", false}}) {
        EXPECT_EQ(GetYamlBool(Sub(root, c.key)), c.expected) << c.key;
    }
    struct UintCase {
        const char *key;
        uint64_t expected;
    };
    // Leading digits count and the rest is ignored, so 12abc gives 12; leading blanks are skipped.
    // Text without leading digits and nodes that are not scalars give 0. u4 is the largest 64-bit
    // value and must come through unchanged.
    for (const auto &c : std::vector<UintCase>{{"u1", 0},
                                               {"u2", 0},
                                               {"u3", 12},
                                               {"u4", 18446744073709551615ull},
                                               {"u5", 42},
                                               {"u6", 7},
                                               {"seq", 0},
                                               {"map", 0}}) {
        EXPECT_EQ(GetYamlUint64(Sub(root, c.key)), c.expected) << c.key;
    }
    EXPECT_EQ(StringToUint64("99"), 99u);
    EXPECT_EQ(GetYamlString(Sub(root, "map")), "");
    EXPECT_EQ(GetYamlString(Sub(root, "u3")), "12abc");
}

TEST_F(YamlLayer, Sequences) {
    YamlNode root = Load(
        "nums: [1, '', 7, x9, ' 5', {a: 1}]\nstrs: [a, '', [x], c]\nmap: {a: 1}\nscalar: 3\n"
        "nodes: [a, {b: 2}]\n");
    // Six items in, six numbers out: the empty text, x9 and the mapping become 0 instead of being
    // dropped, so positions still match the document. A caller cannot tell such a 0 from a written
    // one.
    EXPECT_EQ(GetUint32Sequence(Sub(root, "nums")), (std::vector<uint32_t>{1, 0, 7, 0, 5, 0}));
    EXPECT_TRUE(GetUint32Sequence(Sub(root, "map")).empty());
    EXPECT_TRUE(GetUint32Sequence(Sub(root, "scalar")).empty());
    // An item that is not a scalar reads as empty text.
    EXPECT_EQ(GetStringSequence(Sub(root, "strs")), (std::vector<std::string>{"a", "", "", "c"}));
    EXPECT_TRUE(GetStringSequence(Sub(root, "map")).empty());
    auto nodes = GetYamlNodeSequence(Sub(root, "nodes"));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(GetYamlString(nodes[0]), "a");
    // Sequence items have no key of their own, so theirs is empty.
    EXPECT_EQ(nodes[0].key, "");
    EXPECT_EQ(GetYamlString(Sub(nodes[1], "b")), "2");
    EXPECT_TRUE(GetYamlNodeSequence(Sub(root, "scalar")).empty());
}

TEST_F(YamlLayer, NonScalarKeysReadAsEmptyText) {
    YamlNode root = Load("? [a, b]\n: 1\n? {c: d}\n: 2\nplain: 3\n");
    std::vector<YamlNode> entries;
    ASSERT_TRUE(GetYamlArray(root, entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "");
    EXPECT_EQ(entries[1].key, "");
    EXPECT_EQ(entries[2].key, "plain");
    YamlNode value;
    // A sequence used as a key is found neither by its written form nor by one of its items,
    // although its pair is still listed in the array above.
    EXPECT_FALSE(GetSubYaml(root, "[a, b]", value));
    EXPECT_FALSE(GetSubYaml(root, "a", value));
}

TEST(CheckPathIllegalChars, EachForbiddenCharacterAnywhere) {
    const std::string forbidden = "|;&$<>`\\'\"{}()[]~*?!\n";
    // Guards the escapes in the literal: backslash, double quote and newline must each count as
    // one character.
    ASSERT_EQ(forbidden.size(), 21u);
    for (char c : forbidden) {
        // Puts the character in front, in the middle and at the end; for ; that is ";/etc/a.yaml",
        // "/etc/a;.yaml" and "/etc/a.yaml;".
        for (const std::string &path :
             {std::string(1, c) + "/etc/a.yaml", "/etc/a" + std::string(1, c) + ".yaml",
              "/etc/a.yaml" + std::string(1, c)}) {
            EXPECT_EQ(CheckPathIllegalChars(path), -EINVAL) << path;
        }
    }
    // Blank and tab pass although newline does not, and so do the empty path and bytes outside
    // ASCII, here a two-byte UTF-8 letter.
    for (const std::string &path : {std::string("/etc/my file.yaml"), std::string("/etc/tab\there.yaml"),
                                    std::string("/etc/a-b_c.d@e#f%g^h+i=j,k:l.yaml"), std::string(""),
                                    std::string("/etc/\xc3\xa9.yaml")}) {
        EXPECT_EQ(CheckPathIllegalChars(path), 0) << path;
    }
}

}  // namespace
