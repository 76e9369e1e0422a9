// Runs test_resmgr.py (a resource manager for tests) in a process of its own
// and reads what it prints.
#ifndef TESTS_WARDEN_CHANNELS_RESMGR_TEST_RESMGR_H
#define TESTS_WARDEN_CHANNELS_RESMGR_TEST_RESMGR_H

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testsupport/command.h"

class TestResMgr {
  public:
    // name registers path and answers forwarded opens as plan says.
    TestResMgr(const std::string &name, const std::string &path, const std::string &plan) {
        std::string command = std::string("exec ") + testsupport::kPython3 +
                              " " SOURCE_ROOT "/tests/warden/channels/resmgr/test_resmgr.py '" +
                              name + "' '" + path + "' '" + plan + "'";
        out_ = popen(command.c_str(), "r");
        std::string ready = out_ != nullptr ? ReadLine() : "";
        if (ready.rfind("ready pid=", 0) == 0) {
            pid_ = static_cast<pid_t>(std::atoi(ready.c_str() + 10));
        }
    }
    ~TestResMgr() {
        if (out_ != nullptr) {
            Kill();
            pclose(out_);
        }
    }
    TestResMgr(const TestResMgr &) = delete;
    TestResMgr &operator=(const TestResMgr &) = delete;

    pid_t pid() const { return pid_; }
    // The next line it printed, without the newline; "" after timeoutMs.
    std::string ReadLine(int timeoutMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fileno(out_), POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return "";
            }
            char buffer[65536];
            ssize_t n = read(fileno(out_), buffer, sizeof(buffer));
            if (n <= 0) {
                return "";
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
        }
    }

  private:
    FILE *out_ = nullptr;
    pid_t pid_ = 0;
    std::string pending_;
};

// The hex of a "request id=N size=S hex=H" line; "" for any other line.
inline std::string RequestHex(const std::string &line) {
    size_t at = line.find(" hex=");
    if (line.rfind("request ", 0) != 0 || at == std::string::npos) return "";
    return line.substr(at + 5);
}

#endif
