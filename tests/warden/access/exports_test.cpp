#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

TEST(WardenExports, SelinuxAccessFunctionsAreExportedUnmangled) {
    FILE *pipe = popen("nm -D --defined-only " PROGRAM_DIR "/warden", "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[1024];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text = line;
        size_t last = text.find_last_of(' ');
        symbols.insert(text.substr(last + 1, text.size() - last - 2));
    }
    pclose(pipe);
    for (const char *name :
         {"IsAuthEnabled", "AuthSecurityGetEnforce", "AuthSecurityCheckContext", "AuthRestoreCon",
          "AuthSelinuxRestoreCon", "AuthSecurityComputeAv", "AuthStringToAvPerm", "AuthStringToSecurityClass",
          "AuthGetPidCon", "AuthGetCon", "AuthFreeCon", "AuthSetFileCon", "AuthSelinuxSetFileCon",
          "AuthSetCon", "AuthProxyFree", "GetSelinuxConByCmacCon", "GetCmacConBySelinuxCon"}) {
        EXPECT_EQ(symbols.count(name), 1u) << name;
    }
}

}  // namespace
