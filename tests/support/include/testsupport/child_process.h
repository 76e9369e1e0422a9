// A program run by a test in a process of its own: its stdin and stdout are
// pipes the test drives line by line; every wait is bounded.
#ifndef TESTSUPPORT_CHILD_PROCESS_H
#define TESTSUPPORT_CHILD_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/line_reader.h"
#include "testsupport/process.h"

namespace testsupport {

class ChildProcess {
  public:
    using Env = EnvOverrides;

    // Starts argv[0] (searched on PATH when it has no '/') with the test's
    // environment plus extraEnv (which replaces entries of the same name).
    explicit ChildProcess(const std::vector<std::string> &argv, const Env &extraEnv = Env()) {
        signal(SIGPIPE, SIG_IGN);  // a child that died must not end the test on our next write
        int in[2];
        int out[2];
        if (argv.empty() || pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        Stdio stdio;
        stdio.inFd = in[0];
        stdio.outFd = out[1];
        pid_t child = StartProcess(argv[0], argv, EnvironmentWith(extraEnv), stdio);
        pid_ = child > 0 ? child : 0;
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~ChildProcess() {
        CloseStdin();
        if (pid_ > 0 && Wait(5000) == kStillRunning) {
            Kill(SIGKILL);
        }
        if (fromChild_ >= 0) {
            close(fromChild_);
        }
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    static constexpr int kStillRunning = -1000;

    pid_t pid() const { return pid_; }

    void Write(const std::string &line) {
        std::string text = line + "\n";
        size_t done = 0;
        while (toChild_ >= 0 && done < text.size()) {
            ssize_t n = write(toChild_, text.data() + done, text.size() - done);
            if (n <= 0 && errno != EINTR) {
                return;
            }
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    void CloseStdin() {
        if (toChild_ >= 0) {
            close(toChild_);
            toChild_ = -1;
        }
    }
    // The next line of the child's stdout, without its newline; "" after
    // timeoutMs or at the end of the output.
    std::string ReadLine(int timeoutMs = 10000) {
        return ReadLineFrom(fromChild_, pending_, timeoutMs);
    }
    // The rest of the output up to its end (or timeoutMs).
    std::string ReadAll(int timeoutMs = 10000) {
        auto end = Now() + timeoutMs;
        while (fromChild_ >= 0) {
            long long left = end - Now();
            pollfd p = {fromChild_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) < 0) {
                break;
            }
            char buf[4096];
            ssize_t n = (p.revents & (POLLIN | POLLHUP)) != 0 ? read(fromChild_, buf, sizeof(buf)) : -1;
            if (n == 0) {
                break;
            }
            if (n > 0) {
                pending_.append(buf, static_cast<size_t>(n));
            }
        }
        std::string all;
        all.swap(pending_);
        return all;
    }
    // The wait status once the child ended, kStillRunning after timeoutMs.
    int Wait(int timeoutMs) {
        if (pid_ <= 0) {
            return status_;
        }
        int status = 0;
        if (!WaitExit(pid_, std::chrono::milliseconds(timeoutMs), &status)) {
            if (kill(pid_, 0) == 0) {
                return kStillRunning;
            }
            status = -1;  // gone, reaped elsewhere
        }
        status_ = status;
        pid_ = 0;
        return status_;
    }
    void Kill(int sig) {
        if (pid_ > 0) {
            kill(pid_, sig);
            Wait(5000);
        }
    }

  private:
    static long long Now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    pid_t pid_ = 0;
    int status_ = kStillRunning;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

// Runs a program to its end: {wait status, everything it wrote to stdout}.
inline std::pair<int, std::string> RunProgram(const std::vector<std::string> &argv,
                                              const ChildProcess::Env &extraEnv = ChildProcess::Env(),
                                              int timeoutMs = 30000) {
    ChildProcess child(argv, extraEnv);
    child.CloseStdin();
    std::string out = child.ReadAll(timeoutMs);
    int status = child.Wait(timeoutMs);
    return {status, out};
}

}  // namespace testsupport

#endif
