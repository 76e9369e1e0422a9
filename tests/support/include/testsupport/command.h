// Runs a shell command line and collects its standard output: the oracles of
// the tests (Python decoders, the openssl and nm command lines).
#ifndef TESTSUPPORT_COMMAND_H
#define TESTSUPPORT_COMMAND_H

#include <stdio.h>

#include <string>

namespace testsupport {

// Debian's interpreter: the first python3 on PATH may be a slow shim.
constexpr const char kPython3[] = "/usr/bin/python3";

struct CommandResult {
    bool started = false;  // false: the shell could not be started
    int status = -1;       // the wait status of the shell, as pclose gives it
    std::string out;
};

inline CommandResult RunCommand(const std::string &command) {
    CommandResult result;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    result.started = true;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        result.out.append(buffer, n);
    }
    result.status = pclose(pipe);
    return result;
}

// python3 with the given arguments (a script and what it takes), as above.
inline CommandResult RunPython(const std::string &arguments) {
    return RunCommand(std::string(kPython3) + " " + arguments);
}

}  // namespace testsupport

#endif
