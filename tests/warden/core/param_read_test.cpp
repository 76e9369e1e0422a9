/*
 * Drives the reader of startup configuration from YAML text in a temporary directory through to
 * the resulting records and log lines. An entry file names application files and further entry
 * files; ReadAllConfigFiles follows them, and GetParaStructs then hands out the applications
 * found. A fault in the first entry file reaches the return value, while faults in application
 * files, single applications or fields show in the log and in which records or defaults remain, so
 * the tests check both. The last test compares the reader's view of an example tree with that of
 * PyYAML.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "warden/core/ParamRead.h"
#include "testsupport/command.h"
#include "warden_test_support.h"

using namespace VuIam;
using wardentest::LogCapture;
using wardentest::Logged;
using wardentest::TempDir;
using wardentest::WriteFile;

namespace {

// The text must include the closing newline of the message. A line at a level without a helper,
// such as the one for an unknown key in an entry file, is built with Logged directly.
std::string Info(const std::string &text) {
    return Logged(6, 0, "ParamRead", text);
}
std::string Err(const std::string &text) {
    return Logged(3, 0, "ParamRead", text);
}
std::string Warn(const std::string &text) {
    return Logged(4, 0, "ParamRead", text);
}

// Keeps the order of the records, because the tests compare the order in which applications were
// taken up as well as their names.
std::vector<std::string> Names(const std::vector<ParaStruct> &configs) {
    std::vector<std::string> names;
    for (const auto &c : configs) {
        names.push_back(c.name);
    }
    return names;
}

// Each test gets a new directory and a new log capture. dir_ must stay declared before log_, since
// members are built in declaration order and the capture is built from the directory.
class ParamReadTest : public ::testing::Test {
  protected:
    std::string P(const std::string &name) { return dir_ / name; }
    void Write(const std::string &name, const std::string &text) { WriteFile(P(name), text); }
    // One application with bin_path alone, the key it cannot do without. Results can be joined
    // into one file: App("alpha") + App("shared") gives a mapping of two applications.
    std::string App(const std::string &name) { return name + ":\n  bin_path: /bin/" + name + "\n"; }
    // Uses a new reader for each call, so files and names already seen in one call cannot suppress
    // those of the next. The records are fetched even after a failed read, which lets a test see
    // what the output then holds; only the result of the read is returned.
    int Read(const std::string &entry, std::vector<ParaStruct> &out) {
        ParamRead reader;
        int ret = reader.ReadAllConfigFiles(P(entry));
        reader.GetParaStructs(out);
        return ret;
    }

    TempDir dir_;
    LogCapture log_{dir_};
};

// A cycle of entry files must end: the second visit to entry.yaml is logged and skipped, and the
// read still succeeds.
TEST_F(ParamReadTest, SelfListingEntryIsReadOnce) {
    Write("entry.yaml", "startup_path_list: [" + P("a.yaml") + "]\nsub_startup: [" + P("entry.yaml") + "]\n");
    Write("a.yaml", App("alpha"));
    std::vector<ParaStruct> out;
    EXPECT_EQ(Read("entry.yaml", out), 0);
    EXPECT_EQ(Names(out), std::vector<std::string>{"alpha"});
    EXPECT_TRUE(log_.Has(Info("Config file " + P("entry.yaml") + " has been read.\n")));
}

// Each entry file brings one application of its own, so the number of records equals the number of
// entry files read. Files e0 to e200 are read, which makes 201; at e201 the count of 201 exceeds
// 200 and the file is ignored.
TEST_F(ParamReadTest, ChainOf205EntryFilesReads201) {
    for (int i = 0; i < 205; ++i) {
        // The last file, e204, has no successor, since 204 + 1 is not below 205; each other file
        // points at the next.
        std::string next =
            i + 1 < 205 ? "sub_startup: [" + P("e" + std::to_string(i + 1) + ".yaml") + "]\n" : "";
        Write("e" + std::to_string(i) + ".yaml",
              "startup_path_list: [" + P("app" + std::to_string(i) + ".yaml") + "]\n" + next);
        Write("app" + std::to_string(i) + ".yaml", App("app" + std::to_string(i)));
    }
    std::vector<ParaStruct> out;
    // Running into the limit is not a failure for the caller; only the log tells of the ignored
    // file.
    EXPECT_EQ(Read("e0.yaml", out), 0);
    EXPECT_EQ(out.size(), 201u);
    EXPECT_TRUE(log_.Has(
        Info("Config fileNum=201 is more than max num=200, so ignore file " + P("e201.yaml") + ".\n")));
    EXPECT_FALSE(log_.Has(Info("Config fileNum=201 is more than max num=200, so ignore file " +
                               P("e202.yaml") + ".\n")));  // the chain stops at the first ignored file
}

// The entry file lists b before a, and sub.yaml adds b again and then c, yet the files are taken
// as a, b, c, each once. The order decides who owns a repeated name: shared is kept from a.yaml,
// and the one in b.yaml is dropped with a log line.
TEST_F(ParamReadTest, ApplicationFilesReadOnceInPathOrder) {
    Write("entry.yaml", "startup_path_list: [" + P("b.yaml") + ", " + P("a.yaml") +
                            ", '']\nother: 1\n"
                            "sub_startup: [" +
                            P("sub.yaml") + ", " + P("missing.yaml") + "]\n");
    Write("sub.yaml", "startup_path_list: [" + P("b.yaml") + ", " + P("c.yaml") + "]\n");
    Write("a.yaml", App("alpha") + App("shared"));
    Write("b.yaml", App("beta") + App("shared"));
    Write("c.yaml", App("gamma"));
    std::vector<ParaStruct> out;
    // The empty list item, the unknown key and the missing sub_startup file are each logged, but
    // none of them fails the read.
    EXPECT_EQ(Read("entry.yaml", out), 0);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"alpha", "shared", "beta", "gamma"}));
    EXPECT_EQ(out[1].bin_path, "/bin/shared");
    auto lines = log_.Lines();
    // Gives the index of the first equal line, so that the positions of two lines can be compared.
    auto at = [&lines](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at(Info("Iterator it=" + P("a.yaml") + ".\n")), at(Info("Iterator it=" + P("b.yaml") + ".\n")));
    EXPECT_LT(at(Info("Iterator it=" + P("b.yaml") + ".\n")), at(Info("Iterator it=" + P("c.yaml") + ".\n")));
    EXPECT_TRUE(log_.Has(Info("Yaml file " + P("b.yaml") + " has been read, so do not read again.\n")));
    EXPECT_TRUE(log_.Has(Err("Load a file name in startup_path_list fail, maybe it is empty.\n")));
    EXPECT_TRUE(log_.Has(Logged(5, 0, "ParamRead", "Cannot get valid parameter, current param=other.\n")));
    EXPECT_TRUE(log_.Has(Warn("Load file " + P("missing.yaml") + " in sub_startup unfinished.\n")));
    EXPECT_TRUE(log_.Has(
        Info("In file=" + P("b.yaml") + " ResMgr name shared has been read before, ignore this one.\n")));
}

// Text that is not valid YAML gives -ENOENT, the same as a missing file, while a file that parses
// to something other than a mapping gives -EINVAL.
TEST_F(ParamReadTest, EntryFileFailuresReachTheCaller) {
    struct Case {
        const char *what;
        const char *text;  // null: the file does not exist
        int result;
    };
    for (const auto &c : std::vector<Case>{{"missing", nullptr, -ENOENT},
                                           {"sequence", "- a\n- b\n", -EINVAL},
                                           {"scalar", "text\n", -EINVAL},
                                           {"broken", "a: [\n", -ENOENT}}) {
        std::string name = std::string(c.what) + ".yaml";
        if (c.text != nullptr) {
            Write(name, c.text);
        }
        // The line about no ResMgr Info is the same in each case, so one left over from an earlier
        // case would satisfy a later one.
        log_.Clear();
        // Starts with one record, so that an empty vector afterwards shows that the old content
        // was removed even though nothing was read.
        std::vector<ParaStruct> out(1);
        EXPECT_EQ(Read(name, out), c.result) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_TRUE(log_.Has(
            Err("Read all config files from " + P(name) + " fail, ret=" + std::to_string(c.result) + ".\n")))
            << c.what;
        EXPECT_TRUE(log_.Has(Err("No ResMgr Info has been read.\n"))) << c.what;
    }
    ParamRead reader;
    EXPECT_EQ(reader.ReadAllConfigFiles(""), -EINVAL);
    EXPECT_TRUE(log_.Has(Err("Input configPaths is empty.\n")));

    // An entry file that leads to no application files is still valid: the result is 0 and the log
    // line is informational.
    Write("none.yaml", "sub_startup: []\n");
    std::vector<ParaStruct> out;
    EXPECT_EQ(Read("none.yaml", out), 0);
    EXPECT_TRUE(log_.Has(Info("No config files in " + P("none.yaml") + ".\n")));
}

// A bad application file does not cost the others their place. The sequence in a.yaml yields -22
// (-EINVAL), which stays in the log, the empty mapping in b.yaml adds no record, and gamma from
// c.yaml is still read.
TEST_F(ParamReadTest, BrokenApplicationFileIsSkipped) {
    Write("entry.yaml",
          "startup_path_list: [" + P("a.yaml") + ", " + P("b.yaml") + ", " + P("c.yaml") + "]\n");
    Write("a.yaml", "- not\n- a map\n");
    Write("b.yaml", "{}\n");
    Write("c.yaml", App("gamma"));
    std::vector<ParaStruct> out;
    EXPECT_EQ(Read("entry.yaml", out), 0);
    EXPECT_EQ(Names(out), std::vector<std::string>{"gamma"});
    EXPECT_TRUE(log_.Has(Err("Get array info from yaml=" + P("a.yaml") + " failed.\n")));
    EXPECT_TRUE(log_.Has(Err("Load File(" + P("a.yaml") + ") fail, ret=-22.\n")));
}

// One application mapping, read alone.
struct AppCase {
    const char *what;
    std::string body;  // the application's keys, indented by two blanks
    // When false, the read must still return 0 but yield no record.
    bool accepted;
    std::vector<std::string> lines;  // must all be logged
    // Runs on the accepted record only; null where acceptance and the log lines are all there is
    // to check.
    std::function<void(const ParaStruct &)> check;
};

// Repeated keys are not treated alike: a second depends rejects the application, a second gid
// replaces the first, and a repeated unknown key is passed over.
TEST_F(ParamReadTest, ApplicationKeys) {
    const std::string file = P("app.yaml");
    const std::string n101(101, 'n');
    // node_type is read as hexadecimal, with or without 0x: 1f gives 31 and 0x10 gives 16. A value
    // that fits in 64 bits keeps its low 32, so 100000002 gives 2, while a larger one gives 0 and
    // a warning. A uid of -1 wraps to 4294967295.
    const std::vector<AppCase> cases = {
        {"no bin_path",
         "  uid: 5\n",
         false,
         {Err("In yaml, an APP doesn't set bin_path.\n"), Err("ResMgr=x config set fail.\n"),
          Err("Read file=" + file + " ResMgr=x fail.\n")},
         nullptr},
        {"empty bin_path",
         "  bin_path: ''\n",
         false,
         {Err("In yaml, APP=x set empty bin_path.\n"), Err("ResMgr=x config read fail.\n")},
         nullptr},
        {"bin_path not a scalar",
         "  bin_path: [a]\n",
         false,
         {Err("In yaml, APP=x set empty bin_path.\n")},
         nullptr},
        {"depends twice",
         "  bin_path: /b\n  depends: [a]\n  depends: [b]\n",
         false,
         {Err("Config depends repeats.\n")},
         nullptr},
        {"gid twice keeps the later",
         "  bin_path: /b\n  gid: 7\n  gid: 8\n",
         true,
         {},
         [](const ParaStruct &c) { EXPECT_EQ(c.gid, 8u); }},
        {"unknown key",
         "  bin_path: /b\n  colour: red\n  colour: blue\n",
         true,
         {Info("The para=colour is in yaml, but we needn't it.\n")},
         nullptr},
        {"not a mapping", "  - a\n", false, {Err("Get yaml array info fail.\n")}, nullptr},
        {"defaults",
         "  bin_path: /b\n",
         true,
         {},
         [](const ParaStruct &c) {
             EXPECT_EQ(c.uid, 1000u);
             EXPECT_EQ(c.gid, 1000u);
             EXPECT_EQ(c.term_time_out, 60000u);
             EXPECT_EQ(c.startup_priority, 256u);
             EXPECT_EQ(c.restart, "no");
             EXPECT_FALSE(c.is_so);
             EXPECT_FALSE(c.is_auto_boot);
             EXPECT_EQ(c.node_type, 0u);
             // These two are derived: so_name from the application's name and so_path from its
             // bin_path.
             EXPECT_EQ(c.so_name, "x");
             EXPECT_EQ(c.so_path, "/b");
         }},
        {"uid absent, gid empty",
         "  bin_path: /b\n  gid: ''\n",
         true,
         {Info("In yaml, APP x's gid is empty, so set it to be uid num=1000.\n")},
         [](const ParaStruct &c) { EXPECT_EQ(c.gid, 1000u); }},
        {"uid then empty gid",
         "  bin_path: /b\n  uid: 2000\n  gid: ''\n",
         true,
         {},
         [](const ParaStruct &c) { EXPECT_EQ(c.gid, 2000u); }},
        {"empty gid then uid",
         "  bin_path: /b\n  gid: ''\n  uid: 2000\n",
         true,
         {},
         [](const ParaStruct &c) {
             // Keys take effect in file order. The empty gid copies the uid known at that moment,
             // still the default 1000, and the later uid does not change it; with uid first, the
             // gid becomes 2000. A gid that is absent altogether stays 1000 whatever the uid is.
             EXPECT_EQ(c.uid, 2000u);
             EXPECT_EQ(c.gid, 1000u);
         }},
        {"uid without gid",
         "  bin_path: /b\n  uid: 2000\n",
         true,
         {},
         [](const ParaStruct &c) { EXPECT_EQ(c.gid, 1000u); }},
        {"uid abc",
         "  bin_path: /b\n  uid: abc\n",
         true,
         {Err("Stou input invalid, id=abc, errno=0.\n"),
          Info("In yaml, APP x's uid is invalid, so set default id=1000.\n")},
         [](const ParaStruct &c) { EXPECT_EQ(c.uid, 1000u); }},
        {"uid -1",
         "  bin_path: /b\n  uid: -1\n",
         true,
         {},
         [](const ParaStruct &c) { EXPECT_EQ(c.uid, 4294967295u); }},
        {"uid beyond 64 bits",
         "  bin_path: /b\n  uid: 99999999999999999999\n  gid: 12x\n",
         true,
         {Err("Stou input out of range, id=99999999999999999999.\n")},
         [](const ParaStruct &c) {
             // A number too large to convert falls back to the default, but trailing text is
             // tolerated: 12x is read up to the x and gives 12.
             EXPECT_EQ(c.uid, 1000u);
             EXPECT_EQ(c.gid, 12u);
         }},
        {"uid empty",
         "  bin_path: /b\n  uid: ''\n",
         true,
         {Info("In yaml, APP x's uid is empty, so set default id=1000.\n")},
         nullptr},
        {"gid invalid",
         "  bin_path: /b\n  uid: 3\n  gid: none\n",
         true,
         {Info("In yaml, APP x's gid is invalid, so set it to be uid num=3.\n")},
         [](const ParaStruct &c) { EXPECT_EQ(c.gid, 3u); }},
        {"node_type 1f",
         "  bin_path: /b\n  node_type: 1f\n",
         true,
         {},
         [](const ParaStruct &c) { EXPECT_EQ(c.node_type, 31u); }},
        {"node_type 0x10",
         "  bin_path: /b\n  node_type: 0x10\n",
         true,
         {},
         [](const ParaStruct &c) { EXPECT_EQ(c.node_type, 16u); }},
        {"node_type zz",
         "  bin_path: /b\n  node_type: zz\n",
         true,
         {},
         [](const ParaStruct &c) { EXPECT_EQ(c.node_type, 0u); }},
        {"node_type overflow",
         "  bin_path: /b\n  node_type: 1ffffffffffffffff\n",
         true,
         {Warn("Read node_type fail, errno=34.\n")},
         [](const ParaStruct &c) { EXPECT_EQ(c.node_type, 0u); }},
        {"node_type 64-bit keeps low 32",
         "  bin_path: /b\n  node_type: 100000002\n",
         true,
         {},
         [](const ParaStruct &c) { EXPECT_EQ(c.node_type, 2u); }},
        {"booleans",
         "  bin_path: /b\n  is_auto_boot: True\n  is_so: yes\n  is_force_term: TRUE\n",
         true,
         {},
         [](const ParaStruct &c) {
             EXPECT_TRUE(c.is_auto_boot);
             // The text yes does not count as true, whereas true is accepted in any of the
             // spellings used here.
             EXPECT_FALSE(c.is_so);
             EXPECT_TRUE(c.is_force_term);
         }},
        {"lists drop empty items",
         "  bin_path: /b\n  depends: ['', a, '', b]\n  arguments: [x, '']\n"
         "  core_affinity: [1, '', 3]\n",
         true,
         {},
         [](const ParaStruct &c) {
             EXPECT_EQ(c.depends, (std::vector<std::string>{"a", "b"}));
             EXPECT_EQ(c.arguments, std::vector<std::string>{"x"});
             // Unlike the text lists above, this list keeps the place of an empty item and fills
             // it with 0.
             EXPECT_EQ(c.core_affinity, (std::vector<uint32_t>{1, 0, 3}));
         }},
        {"numbers",
         "  bin_path: /b\n  term_time_out: 4294967297\n  startup_priority: 18446744073709551615\n",
         true,
         {},
         [](const ParaStruct &c) {
             // 4294967297 is 2^32 + 1, and only the low 32 bits are kept, which leaves 1.
             EXPECT_EQ(c.term_time_out, 1u);
             // This field is 64 bits wide, so the largest such value, 2^64 - 1, arrives whole.
             EXPECT_EQ(c.startup_priority, 18446744073709551615ull);
         }},
        {"texts",
         "  bin_path: /b\n  restart: On-Failure\n  res_group_name: g\n  process_bind_path: /p\n"
         "  so_name: other\n  so_path: /other\n",
         true,
         {},
         [](const ParaStruct &c) {
             // The spelling is kept as written, with no change of case.
             EXPECT_EQ(c.restart, "On-Failure");
             EXPECT_EQ(c.res_group_name, "g");
             EXPECT_EQ(c.process_bind_path, "/p");
             // The so_name and so_path in the file have no effect; the derived values stand.
             EXPECT_EQ(c.so_name, "x");
             EXPECT_EQ(c.so_path, "/b");
         }},
        {"env",
         "  bin_path: /b\n  env:\n    A: '1'\n    B: two\n    A: three\n",
         true,
         {},
         [](const ParaStruct &c) {
             // Within env a repeated key takes the later value, unlike a repeated application
             // name, where the first one is kept.
             EXPECT_EQ(c.env, (std::map<std::string, std::string>{{"A", "three"}, {"B", "two"}}));
         }},
        {"env not a mapping",
         "  bin_path: /b\n  env: [A]\n",
         true,
         {Warn("Cannot get valid yaml array info.\n")},
         [](const ParaStruct &c) { EXPECT_TRUE(c.env.empty()); }},
    };
    for (const auto &c : cases) {
        // Rewrites the same file for each case. The body's indentation places its keys under x,
        // the name that the expected lines carry.
        WriteFile(file, "x:\n" + c.body);
        Write("entry.yaml", "startup_path_list: [" + file + "]\n");
        log_.Clear();
        std::vector<ParaStruct> out;
        // A rejected application does not fail the read as a whole, so the result is 0 in each
        // case and the number of records tells the two outcomes apart.
        EXPECT_EQ(Read("entry.yaml", out), 0) << c.what;
        // Must stop the test on a mismatch, because out[0] is used below for an accepted case.
        ASSERT_EQ(out.size(), c.accepted ? 1u : 0u) << c.what;
        for (const auto &line : c.lines) {
            EXPECT_TRUE(log_.Has(line)) << c.what << ": " << line;
        }
        if (c.accepted) {
            EXPECT_TRUE(log_.Has(Info("In file=" + file + " read ResMgr name=x success.\n"))) << c.what;
            if (c.check) {
                c.check(out[0]);
            }
        }
    }
}

// A name of 100 characters is the longest accepted. The one of 101 and the empty one are left out,
// and the names after them in the same file are still read.
TEST_F(ParamReadTest, ApplicationNames) {
    const std::string file = P("app.yaml");
    Write("entry.yaml", "startup_path_list: [" + file + "]\n");
    const std::string n100(100, 'n');
    const std::string n101(101, 'm');
    WriteFile(file, App(n100) + App(n101) +
                        "'':\n  bin_path: /e\ndup:\n  bin_path: /first\ndup:\n  bin_path: /second\n");
    std::vector<ParaStruct> out;
    EXPECT_EQ(Read("entry.yaml", out), 0);
    EXPECT_EQ(Names(out), (std::vector<std::string>{n100, "dup"}));
    // The first dup wins, and the second is logged as already read.
    EXPECT_EQ(out[1].bin_path, "/first");
    EXPECT_TRUE(log_.Has(Err("In file=" + file + " ResMgr name " + n101 + " is invalid.\n")));
    // The length rule comes from the iam_check helper, which logs its own line before the reader's
    // summary can be understood: both are expected for the long name.
    EXPECT_TRUE(
        log_.Has(Logged(3, 1, "iam_check", "Length of process name is invalid, value=101, range(0, 100]\n")));
    EXPECT_TRUE(
        log_.Has(Info("In file=" + file + " ResMgr name dup has been read before, ignore this one.\n")));
}

// PyYAML reads the example tree independently (with every scalar kept as
// text); the fields both readers take straight from the files must agree.
TEST(ParamReadExample, AgreesWithPyYaml) {
    TempDir dir;
    std::string root = dir / "root";
    std::string stage = std::string(SOURCE_ROOT) + "/examples/warden/stage.sh " + root;
    // The script must have laid out the tree under root before either reader opens the entry file.
    ASSERT_EQ(std::system(stage.c_str()), 0);
    std::string entry = root + "/etc/kvt/base-plat/qelservice/IAM_server_startup.yaml";

    ParamRead reader;
    ASSERT_EQ(reader.ReadAllConfigFiles(entry), 0);
    std::vector<ParaStruct> configs;
    ASSERT_EQ(reader.GetParaStructs(configs), 0);
    // One line per application in the reader's order, in the very format the script prints: name,
    // bin_path, restart and the boot flag separated by bars, then each argument with a comma and
    // each variable with a semicolon after it.
    std::string ours;
    for (const auto &c : configs) {
        ours += c.name + "|" + c.bin_path + "|" + c.restart + "|" + (c.is_auto_boot ? "1" : "0") + "|";
        for (const auto &a : c.arguments) ours += a + ",";
        ours += "|";
        // A std::map runs in key order, which matches the sorted items in the script.
        for (const auto &[k, v] : c.env) ours += k + "=" + v + ";";
        ours += "\n";
    }

    // PyYAML keeps the last of a repeated key, this reader the first; the
    // example tree repeats none.
    const char *script = R"PY(
import sys, yaml
seen_entries, app_files, names, out = set(), set(), set(), []
def entry(path):
    if path in seen_entries: return
    seen_entries.add(path)
    doc = yaml.load(open(path), Loader=yaml.BaseLoader)
    for key, value in doc.items():
        if key == 'startup_path_list': app_files.update(v for v in value if v)
        elif key == 'sub_startup':
            for v in value: entry(v)
entry(sys.argv[1])
for path in sorted(app_files, key=lambda p: p.encode()):
    for name, app in yaml.load(open(path), Loader=yaml.BaseLoader).items():
        if name in names or not isinstance(app, dict) or not app.get('bin_path'): continue
        names.add(name)
        line = '|'.join([name, app['bin_path'], app.get('restart', 'no'),
                         '1' if 'true' in app.get('is_auto_boot', '').lower() else '0',
                         ''.join(a + ',' for a in app.get('arguments', []) if a),
                         ''.join(k + '=' + v + ';' for k, v in sorted(app.get('env', {}).items()))])
        out.append(line + '\n')
sys.stdout.write(''.join(out))
)PY";
    wardentest::WriteFile(dir / "oracle.py", script);
    // The script gets the same staged entry file as its argument and follows the sub_startup lists
    // itself.
    testsupport::CommandResult oracle = testsupport::RunPython((dir / "oracle.py") + " " + entry);
    ASSERT_TRUE(oracle.started);
    const std::string &theirs = oracle.out;
    // Checked before the comparison, so that a script that broke off is reported as such and not
    // as a difference in content.
    ASSERT_EQ(oracle.status, 0);
    EXPECT_EQ(ours, theirs);
    // Two empty results would also be equal; the fixed count shows that the tree was really read.
    // It has to change along with the number of applications in the example tree.
    EXPECT_EQ(configs.size(), 4u);
}

}  // namespace
