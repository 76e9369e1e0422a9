/*
 * Runs nm on the built warden program and checks that a fixed set of functions is in its dynamic
 * symbol table under plain, unmangled names.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "testsupport/command.h"
#include "testsupport/files.h"

namespace {

TEST(WardenExports, SelinuxAccessFunctionsAreExportedUnmangled) {
    // Undefined symbols are left out, so a function that is merely imported does not count.
    testsupport::CommandResult nm = testsupport::RunCommand("nm -D --defined-only " PROGRAM_DIR "/warden");
    ASSERT_TRUE(nm.started);
    std::set<std::string> symbols;
    for (const std::string &text : testsupport::SplitLines(nm.out)) {
        // The name follows the last space; in a line without one, npos + 1 wraps to 0 and the
        // whole line is taken.
        symbols.insert(text.substr(text.find_last_of(' ') + 1));
    }
    for (const char *name :
         {"IsAuthEnabled", "AuthSecurityGetEnforce", "AuthSecurityCheckContext", "AuthRestoreCon",
          "AuthSelinuxRestoreCon", "AuthSecurityComputeAv", "AuthStringToAvPerm", "AuthStringToSecurityClass",
          "AuthGetPidCon", "AuthGetCon", "AuthFreeCon", "AuthSetFileCon", "AuthSelinuxSetFileCon",
          "AuthSetCon", "AuthProxyFree", "GetSelinuxConByCmacCon", "GetCmacConBySelinuxCon"}) {
        EXPECT_EQ(symbols.count(name), 1u) << name;
    }
}

}  // namespace
