// Pipelink against bare AF_UNIX SOCK_SEQPACKET sockets doing the same work,
// in the same run. Each case exists twice, "<case>/bare/..." and
// "<case>/pipelink/...", for pair-by-pair ratios (bench/pipelink/ratios.py):
//  - RoundTrip: one request and its answer between two processes (a child
//    echoes from its receive callback, resp. from a read loop); per-iteration
//    times give the p50_us and p99_us counters.
//  - EightClients: 8 threads, each with its own connection to one server
//    process; items_per_second is the aggregate rate. An endpoint runs one
//    callback at a time, so its bare twin is one thread answering all 8
//    sockets from an epoll loop ("bare"); "bare_threads", one echo thread per
//    socket, shows what answering in parallel would give.
//  - SlowCallbackFlood/pipelink: one-way requests of 3984 bytes sent as fast
//    as a thread can for a second into a callback that takes 200 us each;
//    rss_growth_kib is how much the process grew meanwhile (no bare twin).
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// so that the two sides alternate; bench/pipelink/compare.sh does that.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pipelink.h"

namespace {

constexpr const char *kPipe = "bench_echo";
constexpr int kClients = 8;
constexpr size_t kConcurrentPayload = 64;

int g_bare[kClients];     // our ends of the socketpairs to the bare echo process
int g_bareLoop[kClients]; // the same to the bare epoll-loop echo process
int g_pipe[kClients];  // client descriptors on the pipelink echo pipe

void ReportPercentiles(benchmark::State &state, std::vector<double> &micros) {
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// One request and its answer; false on failure.
bool BareRoundTrip(int sock, const std::vector<char> &out, std::vector<char> &in) {
    return send(sock, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()) &&
           recv(sock, in.data(), in.size(), 0) == static_cast<ssize_t>(out.size());
}

bool PipelinkRoundTrip(int fd, std::string &payload) {
    EzcomRequest req{0, reinterpret_cast<uint8_t *>(&payload[0]), static_cast<uint32_t>(payload.size())};
    EzcomResponse resp{};
    int rc = EzcomRPCSync(fd, &req, &resp);
    bool good = rc == 0 && resp.size == payload.size();
    DestroyResponse(&resp);
    return good;
}

// Times each round trip for the percentiles.
template <typename RoundTrip>
void TimedRoundTrips(benchmark::State &state, RoundTrip roundTrip) {
    std::vector<double> micros;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!roundTrip()) {
            state.SkipWithError("round trip failed");
            break;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    ReportPercentiles(state, micros);
}

void BareRoundTripCase(benchmark::State &state) {
    std::vector<char> out(static_cast<size_t>(state.range(0)), 'x');
    std::vector<char> in(out.size() + 64);
    TimedRoundTrips(state, [&] { return BareRoundTrip(g_bare[0], out, in); });
}

void PipelinkRoundTripCase(benchmark::State &state) {
    std::string payload(static_cast<size_t>(state.range(0)), 'x');
    TimedRoundTrips(state, [&] { return PipelinkRoundTrip(g_pipe[0], payload); });
}

// Each thread of an 8-client case uses socks[its index].
void BareEightClientsCase(benchmark::State &state, const int *socks) {
    std::vector<char> out(kConcurrentPayload, 'x');
    std::vector<char> in(out.size() + 64);
    int sock = socks[state.thread_index()];
    for (auto _ : state) {
        if (!BareRoundTrip(sock, out, in)) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void PipelinkEightClientsCase(benchmark::State &state) {
    std::string payload(kConcurrentPayload, 'x');
    int fd = g_pipe[state.thread_index()];
    for (auto _ : state) {
        if (!PipelinkRoundTrip(fd, payload)) {
            state.SkipWithError("rpc failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

long ResidentKib() {
    FILE *f = fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (f != nullptr && fgets(line, sizeof(line), f) != nullptr) {
        if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) {
            break;
        }
    }
    if (f != nullptr) {
        fclose(f);
    }
    return kib;
}

void PipelinkSlowCallbackFloodCase(benchmark::State &state) {
    std::atomic<long> handled{0};
    std::atomic<long> sent{0};
    long growth = 0;
    for (auto _ : state) {
        EzcomOpenAttr attr{};
        attr.name = "bench_flood";
        attr.callback = [&handled](int, EzcomRequest *r) {
            if (r != nullptr) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                handled++;
            }
        };
        attr.optionA = -1;
        attr.gid = -1;
        attr.pid = -1;
        attr.isServer = true;
        attr.domain = 1;
        int server = EzcomOpen(&attr);
        attr.callback = nullptr;
        attr.optionA = 5000;
        attr.isServer = false;
        int client = EzcomOpen(&attr);
        if (server <= 0 || client <= 0) {
            state.SkipWithError("open failed");
            break;
        }
        long before = ResidentKib();
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            std::string payload(3984, 'f');
            EzcomRequest req{0, reinterpret_cast<uint8_t *>(&payload[0]), static_cast<uint32_t>(payload.size())};
            while (!stop && EzcomSendRequest(client, &req) == 0) {
                sent++;
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        growth = ResidentKib() - before;
        stop = true;
        EzcomClose(client);  // ends a send blocked on the full socket
        sender.join();
        EzcomClose(server);
    }
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["handled"] = static_cast<double>(handled);
    state.counters["rss_growth_kib"] = static_cast<double>(growth);
}

void RegisterCases() {
    benchmark::RegisterBenchmark("RoundTrip/bare", BareRoundTripCase)->Arg(64)->Arg(3984);
    benchmark::RegisterBenchmark("RoundTrip/pipelink", PipelinkRoundTripCase)->Arg(64)->Arg(3984);
    benchmark::RegisterBenchmark("EightClients/bare", BareEightClientsCase, g_bareLoop)
        ->Threads(kClients)
        ->UseRealTime();
    benchmark::RegisterBenchmark("EightClients/bare_threads", BareEightClientsCase, g_bare)
        ->Threads(kClients)
        ->UseRealTime();
    benchmark::RegisterBenchmark("EightClients/pipelink", PipelinkEightClientsCase)
        ->Threads(kClients)
        ->UseRealTime();
    benchmark::RegisterBenchmark("SlowCallbackFlood/pipelink", PipelinkSlowCallbackFloodCase)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

// kClients socketpairs: our ends into ours, the echo process's into theirs.
bool MakeEchoPairs(int *ours, int *theirs) {
    for (int i = 0; i < kClients; i++) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
            return false;
        }
        ours[i] = sv[0];
        theirs[i] = sv[1];
    }
    return true;
}

// The bare echo: one thread per socket, each answering what it reads.
pid_t StartBareEcho() {
    int theirs[kClients];
    if (!MakeEchoPairs(g_bare, theirs)) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; i++) {
            close(g_bare[i]);
            threads.emplace_back([sock = theirs[i]] {
                std::vector<char> buf(70000);
                for (;;) {
                    ssize_t n = recv(sock, buf.data(), buf.size(), 0);
                    if (n <= 0 || send(sock, buf.data(), static_cast<size_t>(n), 0) < 0) {
                        return;
                    }
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        _exit(0);
    }
    for (int i = 0; i < kClients; i++) {
        close(theirs[i]);
    }
    return child;
}

// The bare echo of one thread: an epoll loop answering every socket.
pid_t StartBareLoopEcho() {
    int theirs[kClients];
    if (!MakeEchoPairs(g_bareLoop, theirs)) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < kClients; i++) {
            close(g_bare[i]);
            close(g_bareLoop[i]);
        }
        int ep = epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < kClients; i++) {
            epoll_event ev = {};
            ev.events = EPOLLIN;
            ev.data.fd = theirs[i];
            epoll_ctl(ep, EPOLL_CTL_ADD, theirs[i], &ev);
        }
        std::vector<char> buf(70000);
        int open = kClients;
        while (open > 0) {
            epoll_event evs[kClients];
            int n = epoll_wait(ep, evs, kClients, -1);
            for (int i = 0; i < n; i++) {
                int sock = evs[i].data.fd;
                ssize_t got = recv(sock, buf.data(), buf.size(), 0);
                if (got <= 0 || send(sock, buf.data(), static_cast<size_t>(got), 0) < 0) {
                    epoll_ctl(ep, EPOLL_CTL_DEL, sock, nullptr);
                    open--;
                }
            }
        }
        _exit(0);
    }
    for (int i = 0; i < kClients; i++) {
        close(theirs[i]);
    }
    return child;
}

// The child serves the echo pipe until its parent goes away.
pid_t StartPipelinkEcho(int *stopPipe) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(p[1]);
        for (int i = 0; i < kClients; i++) {
            close(g_bare[i]);
            close(g_bareLoop[i]);
        }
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

int OpenEchoClient() {
    EzcomOpenAttr attr{};
    attr.name = kPipe;
    attr.optionA = 5000;
    attr.gid = -1;
    attr.pid = -1;
    attr.isServer = false;
    attr.domain = 1;
    return EzcomOpen(&attr);
}

}  // namespace

int main(int argc, char **argv) {
    // Flags first: --help and bad flags end the program before anything is made.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::string dirTemplate = (std::filesystem::temp_directory_path() / "pipelink_bench_XXXXXX").string();
    if (mkdtemp(&dirTemplate[0]) == nullptr) {
        return 1;
    }
    const std::string dir = dirTemplate;
    setenv("PIPELINK_DIR", dir.c_str(), 1);
    std::fill(std::begin(g_pipe), std::end(g_pipe), -1);
    std::fill(std::begin(g_bare), std::end(g_bare), -1);
    std::fill(std::begin(g_bareLoop), std::end(g_bareLoop), -1);
    pid_t bare = StartBareEcho();
    pid_t bareLoop = bare > 0 ? StartBareLoopEcho() : -1;
    int stopPipe = -1;
    pid_t echo = bareLoop > 0 ? StartPipelinkEcho(&stopPipe) : -1;
    bool ready = echo > 0;
    for (int i = 0; ready && i < kClients; i++) {
        g_pipe[i] = OpenEchoClient();
        ready = g_pipe[i] > 0;
    }
    if (ready) {
        RegisterCases();
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    for (int fd : g_pipe) {
        if (fd > 0) {
            EzcomClose(fd);
        }
    }
    for (int i = 0; i < kClients; i++) {
        if (g_bare[i] >= 0) {
            close(g_bare[i]);
        }
        if (g_bareLoop[i] >= 0) {
            close(g_bareLoop[i]);
        }
    }
    if (stopPipe >= 0) {
        close(stopPipe);
    }
    if (bare > 0) {
        waitpid(bare, nullptr, 0);
    }
    if (bareLoop > 0) {
        waitpid(bareLoop, nullptr, 0);
    }
    if (echo > 0) {
        waitpid(echo, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);  // the socket file and the folder's lock file
    return ready ? 0 : 1;
}
