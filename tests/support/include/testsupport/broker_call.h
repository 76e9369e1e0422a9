// One command on the system-state service's control endpoint, from a test
// that links libpipelink: the endpoint opened as a client, the answer text;
// or through the operator's client (platform/statebroker/tools/ss_client.py).
#ifndef TESTSUPPORT_BROKER_CALL_H
#define TESTSUPPORT_BROKER_CALL_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pipelink.h"
#include "testsupport/child_process.h"
#include "testsupport/command.h"

namespace testsupport {

// A client descriptor of the "statebroker" endpoint, or a negative errno.
inline int OpenBroker() {
    EzcomOpenAttr attr{};
    attr.name = "statebroker";
    attr.optionA = 2000;
    attr.optionB = 1;
    attr.gid = -1;
    attr.linkFlags = 1;
    attr.pid = -1;
    attr.isServer = false;
    attr.domain = 1;
    return EzcomOpen(&attr);
}

// The answer to text, or "rc=<error>" when the call failed.
inline std::string BrokerCall(int fd, std::string text, int timeoutMs = 20000) {
    EzcomRequest request{0, reinterpret_cast<uint8_t *>(&text[0]), static_cast<uint32_t>(text.size())};
    EzcomResponse response{};
    int rc = EzcomTimedRPCSync(fd, &request, &response, timeoutMs);
    std::string answer = rc == 0 && response.data != nullptr
                             ? std::string(reinterpret_cast<const char *>(response.data), response.size)
                             : "rc=" + std::to_string(rc);
    DestroyResponse(&response);
    return answer;
}

// The command line of the operator's client with its arguments.
inline std::vector<std::string> StateClientArgv(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {kPython3, std::string(SOURCE_ROOT) + "/platform/statebroker/tools/ss_client.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs the operator's client to its end: {wait status, its answer line without the newline}.
inline std::pair<int, std::string> RunStateClient(const std::vector<std::string> &args,
                                                  const ChildProcess::Env &env) {
    auto result = RunProgram(StateClientArgv(args), env);
    if (!result.second.empty() && result.second.back() == '\n') {
        result.second.pop_back();
    }
    return result;
}

}  // namespace testsupport

#endif
