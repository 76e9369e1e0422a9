// Round trip between two processes: an RPC through the pipelink stand-in
// (the child answers from its receive callback) against a bare AF_UNIX
// SOCK_SEQPACKET socketpair echo, measured in the same run. Per-iteration
// times give the p50 and p99 counters.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "pipelink.h"

namespace {

constexpr const char *kPipe = "bench_echo";
int g_bareSock = -1;
int g_pipeFd = -1;

void ReportPercentiles(benchmark::State &state, std::vector<double> &micros) {
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_BareSocketpairRoundTrip(benchmark::State &state) {
    std::vector<char> out(static_cast<size_t>(state.range(0)), 'x');
    std::vector<char> in(out.size() + 64);
    std::vector<double> micros;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (send(g_bareSock, out.data(), out.size(), 0) < 0 ||
            recv(g_bareSock, in.data(), in.size(), 0) <= 0) {
            state.SkipWithError("echo failed");
            break;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    ReportPercentiles(state, micros);
}

void BM_PipelinkRpcRoundTrip(benchmark::State &state) {
    std::string payload(static_cast<size_t>(state.range(0)), 'x');
    std::vector<double> micros;
    for (auto _ : state) {
        EzcomRequest req{0, reinterpret_cast<uint8_t *>(&payload[0]), static_cast<uint32_t>(payload.size())};
        EzcomResponse resp{};
        auto t0 = std::chrono::steady_clock::now();
        int rc = EzcomRPCSync(g_pipeFd, &req, &resp);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        DestroyResponse(&resp);
        if (rc != 0) {
            state.SkipWithError("rpc failed");
            break;
        }
    }
    ReportPercentiles(state, micros);
}

BENCHMARK(BM_BareSocketpairRoundTrip)->Arg(64)->Arg(3984);
BENCHMARK(BM_PipelinkRpcRoundTrip)->Arg(64)->Arg(3984);

pid_t StartBareEcho() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        std::vector<char> buf(70000);
        for (;;) {
            ssize_t n = recv(sv[1], buf.data(), buf.size(), 0);
            if (n <= 0 || send(sv[1], buf.data(), static_cast<size_t>(n), 0) < 0) {
                _exit(0);
            }
        }
    }
    close(sv[1]);
    g_bareSock = sv[0];
    return child;
}

// The child serves an echo pipe until its parent goes away.
pid_t StartPipelinkEcho(int *stopPipe) {
    int p[2];
    if (pipe(p) != 0) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(p[1]);
        EzcomOpenAttr attr{};
        attr.name = kPipe;
        attr.callback = [](int fd, EzcomRequest *r) {
            if (r != nullptr) {
                EzcomResponse resp{r->id, r->data, r->size};
                EzcomSendResponse(fd, &resp);
            }
        };
        attr.optionA = -1;
        attr.gid = -1;
        attr.pid = -1;
        attr.isServer = true;
        attr.domain = 1;
        int fd = EzcomOpen(&attr);
        char c;
        while (fd > 0 && read(p[0], &c, 1) > 0) {
        }
        EzcomClose(fd);
        _exit(0);
    }
    close(p[0]);
    *stopPipe = p[1];
    return child;
}

}  // namespace

int main(int argc, char **argv) {
    char dir[] = "/tmp/pipelink_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 1;
    }
    setenv("PIPELINK_DIR", dir, 1);
    pid_t bare = StartBareEcho();
    int stopPipe = -1;
    pid_t echo = StartPipelinkEcho(&stopPipe);
    EzcomOpenAttr attr{};
    attr.name = kPipe;
    attr.optionA = 5000;
    attr.gid = -1;
    attr.pid = -1;
    attr.isServer = false;
    attr.domain = 1;
    g_pipeFd = EzcomOpen(&attr);
    int rc = 1;
    if (bare > 0 && echo > 0 && g_pipeFd > 0) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
    }
    EzcomClose(g_pipeFd);
    close(g_bareSock);
    close(stopPipe);
    waitpid(bare, nullptr, 0);
    waitpid(echo, nullptr, 0);
    rmdir(dir);
    return rc;
}
