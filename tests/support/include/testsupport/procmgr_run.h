// Runs the process-manager stand-in (platform/procmgr/procmgr.py) for a
// test: it starts the program under test itself, starts applications on its
// requests, and writes one line per action to an events file that the test
// reads. Every wait is bounded.
#ifndef TESTSUPPORT_PROCMGR_RUN_H
#define TESTSUPPORT_PROCMGR_RUN_H

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/line_reader.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

namespace testsupport {

class ProcMgrRun {
  public:
    // config: the stand-in's JSON configuration file; events: the file it
    // appends to; command: the program it starts first; env: the whole
    // environment ("NAME=value") of the stand-in, which passes it on.
    ProcMgrRun(const std::string &config, const std::string &events, const std::vector<std::string> &command,
               const std::vector<std::string> &env)
        : events_(events) {
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(SOURCE_ROOT) + "/platform/procmgr/procmgr.py",
                                          "--config", config, "--events", events, "--"};
        argv.insert(argv.end(), command.begin(), command.end());
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        Stdio stdio;
        stdio.inFd = in[0];
        stdio.outFd = out[1];
        pid_ = StartProcess(argv[0], argv, env, stdio);
        close(in[0]);
        close(out[1]);
        toPm_ = in[1];
        fromPm_ = out[0];
    }
    ~ProcMgrRun() { Stop(); }
    ProcMgrRun(const ProcMgrRun &) = delete;
    ProcMgrRun &operator=(const ProcMgrRun &) = delete;

    // Sends a command ("kill NAME [SIG]") and returns its answer line.
    std::string Command(const std::string &line, int timeoutMs = 5000) {
        std::string whole = line + "\n";
        if (toPm_ < 0 || write(toPm_, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
            return "";
        }
        return ReadAnswer(timeoutMs);
    }

    // Ends the stand-in (which kills its children) and reaps it.
    void Stop() {
        if (toPm_ >= 0) {
            (void)!write(toPm_, "quit\n", 5);
            close(toPm_);
            toPm_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            if (!testsupport::WaitExit(pid_, std::chrono::seconds(10), &status)) {
                KillAndReap(pid_);
            }
            pid_ = -1;
        }
        if (fromPm_ >= 0) {
            close(fromPm_);
            fromPm_ = -1;
        }
    }

    std::vector<std::string> Events() const { return ReadLines(events_); }

    // Index of the first event from `from` on that matches the pattern, -1 when none.
    long Find(const std::string &pattern, long from = 0) const {
        std::regex re(pattern);
        auto lines = Events();
        for (size_t i = static_cast<size_t>(from < 0 ? 0 : from); i < lines.size(); ++i) {
            if (std::regex_search(lines[i], re)) return static_cast<long>(i);
        }
        return -1;
    }
    size_t Count(const std::string &pattern) const {
        std::regex re(pattern);
        size_t n = 0;
        for (const auto &line : Events()) n += std::regex_search(line, re) ? 1 : 0;
        return n;
    }

    // Waits (bounded) until an event matches; its index, or -1.
    long WaitFor(const std::string &pattern, int timeoutMs = 20000, long from = 0) const {
        bool found =
            testsupport::WaitFor([&] { return Find(pattern, from) >= 0; }, std::chrono::milliseconds(timeoutMs));
        return found ? Find(pattern, from) : -1;
    }
    // Waits (bounded) until count events match.
    bool WaitCount(const std::string &pattern, size_t count, int timeoutMs = 20000) const {
        return testsupport::WaitFor([&] { return Count(pattern) >= count; }, std::chrono::milliseconds(timeoutMs));
    }

    // The pid of the first "started NAME pid=P" event from `from` on; 0 when none.
    pid_t StartedPid(const std::string &name, long from = 0) const {
        long at = Find("^started " + name + " pid=", from);
        if (at < 0) return 0;
        const std::string line = Events()[static_cast<size_t>(at)];
        return static_cast<pid_t>(std::stol(line.substr(line.find("pid=") + 4)));
    }

  private:
    // The next answer line; the stand-in's greeting ("ready ...") is skipped.
    std::string ReadAnswer(int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            std::string line = ReadLineFrom(fromPm_, pending_, left);
            if (line.rfind("ready ", 0) != 0) return line;
        }
    }

    std::string events_;
    pid_t pid_ = -1;
    int toPm_ = -1;
    int fromPm_ = -1;
    std::string pending_;
};

}  // namespace testsupport

#endif
