// Runs test_resmgr.py (a resource manager for tests) in a process of its own
// and reads what it prints.
#ifndef TESTS_WARDEN_CHANNELS_RESMGR_TEST_RESMGR_H
#define TESTS_WARDEN_CHANNELS_RESMGR_TEST_RESMGR_H

#include <signal.h>

#include <cstdlib>
#include <string>

#include "testsupport/child_process.h"
#include "testsupport/command.h"

class TestResMgr {
  public:
    // name registers path and answers forwarded opens as plan says.
    TestResMgr(const std::string &name, const std::string &path, const std::string &plan)
        : child_({testsupport::kPython3, SOURCE_ROOT "/tests/warden/channels/resmgr/test_resmgr.py", name, path,
                  plan}) {
        std::string ready = ReadLine();
        if (ready.rfind("ready pid=", 0) == 0) {
            pid_ = static_cast<pid_t>(std::atoi(ready.c_str() + 10));
        }
    }
    // Killed, not waited for: a manager the test left running ends at once.
    ~TestResMgr() { child_.Kill(SIGKILL); }
    TestResMgr(const TestResMgr &) = delete;
    TestResMgr &operator=(const TestResMgr &) = delete;

    pid_t pid() const { return pid_; }
    // The next line it printed, without the newline; "" after timeoutMs.
    std::string ReadLine(int timeoutMs = 10000) { return child_.ReadLine(timeoutMs); }

  private:
    testsupport::ChildProcess child_;
    pid_t pid_ = 0;
};

// The hex of a "request id=N size=S hex=H" line; "" for any other line.
inline std::string RequestHex(const std::string &line) {
    size_t at = line.find(" hex=");
    if (line.rfind("request ", 0) != 0 || at == std::string::npos) return "";
    return line.substr(at + 5);
}

#endif
