// A resource manager that declares itself ready as kmsgd does: up to three
// readies one after the other, without a pause. It prints "asking" before the
// first and "ready N rc=RC errno=E ms=T" after each; exits 0 once one is
// taken, 1 when all three failed. With --stay it ignores SIGTERM and, after
// its readies, lives on until it is killed: a process that outlives a stop.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "resmgr_ready.h"

namespace {

constexpr int kAttempts = 3;

}  // namespace

int main(int argc, char **argv) {
    const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
    if (stay) {
        signal(SIGTERM, SIG_IGN);  // before "asking": a test's term request waits for that line
    }
    // The test reads the lines through a pipe while this process runs.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("asking\n");
    int result = 1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        errno = 0;
        int rc = IAMResMgrReady();
        int error = errno;
        long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        std::printf("ready %d rc=%d errno=%d ms=%lld\n", attempt, rc, error, ms);
        if (rc == 0) {
            result = 0;
            break;
        }
    }
    while (stay) {
        pause();
    }
    return result;
}
