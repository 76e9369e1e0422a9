/*
 * Starts a child with its standard streams redirected to files in a scratch directory, polls until
 * it ends or the deadline passes, then reads the output files back into the result. Because the
 * streams are files and not pipes, a child with much output cannot block on a full pipe and the
 * parent needs no reader thread. The environment list is built separately and handed to the launch
 * as it stands.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace testsupport {

std::vector<std::string> CleanEnvWith(const std::map<std::string, std::string> &overrides) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        // The lengths 5 and 6 include the underscore, so STUB_X is dropped while STUBX is kept.
        // Overrides are appended later without this filter and may use either prefix.
        if (std::strncmp(*e, "STUB_", 5) == 0 || std::strncmp(*e, "TROVE_", 6) == 0) {
            continue;
        }
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // Leaving out overridden names keeps a key from appearing twice, once inherited and once
        // new.
        if (overrides.count(key) == 0) {
            env.push_back(entry);
        }
    }
    for (const auto &[key, value] : overrides) {
        env.push_back(key + "=" + value);
    }
    return env;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened reads as an empty string, with no error reported.
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

namespace {

// The pointers refer into the strings of items, so that vector must outlive them and stay
// unchanged. The closing null ends the list, as exec-style calls require.
std::vector<char *> Pointers(std::vector<std::string> &items) {
    std::vector<char *> ptrs;
    for (auto &s : items) {
        ptrs.push_back(s.data());
    }
    ptrs.push_back(nullptr);
    return ptrs;
}

// The monotonic clock is used so that setting the system time cannot stretch or cut a timeout.
long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         const std::string &input, int timeout_ms) {
    TempDir scratch;
    const std::string in_path = scratch / "stdin";
    const std::string out_path = scratch / "stdout";
    const std::string err_path = scratch / "stderr";
    // The temporary stream is closed at the end of this statement, so the input is on disk before
    // the child opens it.
    std::ofstream(in_path, std::ios::binary) << input;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> args = argv;
    std::vector<std::string> envs = env;
    auto arg_ptrs = Pointers(args);
    auto env_ptrs = Pointers(envs);
    pid_t pid = -1;
    // The call returns the error number itself and does not report through errno, hence
    // strerror(rc) below. The first argument names the program, so argv must not be empty.
    int rc = posix_spawnp(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    ProcessResult result;
    result.pid = pid;
    if (rc != 0) {
        result.err = std::string("posix_spawn: ") + std::strerror(rc);
        return result;
    }

    int status = 0;
    const long long deadline = NowMs() + timeout_ms;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (NowMs() > deadline) {
            kill(pid, SIGKILL);
            // This wait blocks, which reaps the killed child and means it has stopped writing
            // before its output is read.
            waitpid(pid, &status, 0);
            result.out = ReadFile(out_path);
            result.err = ReadFile(err_path) + "\n(timed out)";
            return result;
        }
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    result.exited = WIFEXITED(status);
    result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
}

}  // namespace testsupport
