// Runs a program (looked up in PATH) as a real child process with a given environment, feeding
// stdin from bytes and collecting stdout and stderr; every wait is bounded.
#ifndef TESTS_FOREMAN_SUPPORT_PROCESS_H
#define TESTS_FOREMAN_SUPPORT_PROCESS_H

#include <map>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace testsupport {

struct ProcessResult {
    bool exited = false;   // false: killed by a signal or timed out
    int exit_status = -1;  // as the parent sees it, 0..255
    int pid = -1;
    std::string out;
    std::string err;
};


// The current environment without STUB_* and TROVE_* settings, plus overrides.
std::vector<std::string> CleanEnvWith(const std::map<std::string, std::string> &overrides);

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         const std::string &input = "", int timeout_ms = 30000);

std::vector<std::string> ReadLines(const std::string &path);
std::string ReadFile(const std::string &path);

}  // namespace testsupport

#endif
