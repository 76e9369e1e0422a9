// Child processes of the tests: their environment, starting them with
// posix_spawn (the test process may have library threads, so no fork-then-work),
// bounded waits for their end, and a run-to-the-end with captured output.
#ifndef TESTSUPPORT_PROCESS_H
#define TESTSUPPORT_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

extern char **environ;

namespace testsupport {

using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// The test's own environment without the entries that start with one of
// drop ("KEY_" or "KEY="), then overrides as "KEY=VALUE"; an override replaces
// an inherited entry and any earlier override of the same key.
inline std::vector<std::string> EnvironmentWith(const EnvOverrides &overrides,
                                                const std::vector<std::string> &drop = {}) {
    auto overridden = [&](const std::string &key, size_t from) {
        for (size_t i = from; i < overrides.size(); ++i) {
            if (overrides[i].first == key) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool dropped = false;
        for (const auto &prefix : drop) {
            dropped = dropped || entry.compare(0, prefix.size(), prefix) == 0;
        }
        if (!dropped && !overridden(entry.substr(0, entry.find('=')), 0)) {
            env.push_back(entry);
        }
    }
    for (size_t i = 0; i < overrides.size(); ++i) {
        if (!overridden(overrides[i].first, i + 1)) {
            env.push_back(overrides[i].first + "=" + overrides[i].second);
        }
    }
    return env;
}

inline std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string> &overrides,
                                                const std::vector<std::string> &drop = {}) {
    return EnvironmentWith(EnvOverrides(overrides.begin(), overrides.end()), drop);
}

// The sanitizer settings of the test's environment ("ASAN_OPTIONS=...",
// "UBSAN_OPTIONS=..."), for a child given an environment of its own.
inline std::vector<std::string> SanitizerOptions() {
    std::vector<std::string> env;
    for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char *value = getenv(keep)) {
            env.push_back(std::string(keep) + "=" + value);
        }
    }
    return env;
}

// The child's standard streams: a file (opened for it) or a descriptor (put
// in place); an empty path and -1 keep the test's own.
struct Stdio {
    std::string in;
    std::string out;
    std::string err;
    int inFd = -1;
    int outFd = -1;
};

// Starts program (looked up in PATH unless it holds a '/') with argv (argv[0]
// included) and exactly env; the child's pid, or -errno.
inline pid_t StartProcess(const std::string &program, const std::vector<std::string> &argv,
                          const std::vector<std::string> &env, const Stdio &stdio = {}) {
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = env;
    std::vector<char *> argp;
    std::vector<char *> envp;
    for (auto &a : args) argp.push_back(a.data());
    for (auto &e : envs) envp.push_back(e.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdio.in.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, stdio.in.c_str(), O_RDONLY, 0);
    }
    if (!stdio.out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, stdio.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!stdio.err.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, stdio.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (stdio.inFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdio.inFd, 0);
    }
    if (stdio.outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdio.outFd, 1);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -rc;
}

// Waits at most timeout for the end of pid; true with its raw wait status in
// *status, false (pid left running) when it did not end in time.
inline bool WaitExit(pid_t pid, std::chrono::milliseconds timeout, int *status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t done = waitpid(pid, &st, WNOHANG);
        if (done == pid) {
            *status = st;
            return true;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Ends pid with SIGKILL and reaps it.
inline void KillAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct ProcessResult {
    bool exited = false;   // false: killed by a signal or timed out
    int exit_status = -1;  // as the parent sees it, 0..255
    int pid = -1;
    std::string out;
    std::string err;
};

// The test's environment without STUB_* and TROVE_* settings, plus overrides.
inline std::vector<std::string> CleanEnvWith(const std::map<std::string, std::string> &overrides) {
    return EnvironmentWith(overrides, {"STUB_", "TROVE_"});
}

// Runs argv (argv[0] looked up in PATH) to its end with exactly env, input on
// its standard input; a child still running after timeout_ms is killed.
inline ProcessResult RunProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                                const std::string &input = "", int timeout_ms = 30000) {
    TempDir scratch;
    const Stdio stdio{scratch / "stdin", scratch / "stdout", scratch / "stderr"};
    std::ofstream(stdio.in, std::ios::binary) << input;
    ProcessResult result;
    pid_t pid = StartProcess(argv[0], argv, env, stdio);
    result.pid = pid;
    if (pid < 0) {
        result.err = std::string("posix_spawn: ") + std::strerror(-pid);
        result.pid = -1;
        return result;
    }
    int status = 0;
    if (!WaitExit(pid, std::chrono::milliseconds(timeout_ms), &status)) {
        KillAndReap(pid);
        result.out = ReadFile(stdio.out);
        result.err = ReadFile(stdio.err) + "\n(timed out)";
        return result;
    }
    result.exited = WIFEXITED(status);
    result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(stdio.out);
    result.err = ReadFile(stdio.err);
    return result;
}

}  // namespace testsupport

#endif
