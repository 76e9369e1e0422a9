// warden as a real process.
//
// Restart reaction: this program is warden's process manager on "PROCMGR"
// (pieces built and read by its own code). Each iteration sends a state-4
// report of an on-forever resource manager and waits for the start piece of
// its restart; interleaved with it, the same iteration times a bare 3984-byte
// round trip through a socketpair to an echo process. p50/p99 of both and the
// ratio taken pair by pair are reported.
//
// Boot: the process-manager stand-in starts warden on a tree of N trivial
// applications (test resource managers that declare themselves ready at
// once); the time from the stand-in's start until warden reports "all
// applications run" (base-service state 2).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipelink.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPieceSize = 3984;
constexpr size_t kTextMax = 3964;

std::string g_dir;

// ---- the piece record, as the process manager reads and writes it ---------

std::vector<uint8_t> EncodePiece(uint32_t type, const std::string &text) {
    std::vector<uint8_t> piece(kPieceSize, 0);
    uint64_t len = text.size();
    memcpy(&piece[0], &type, 4);
    memcpy(&piece[8], &len, 8);
    memcpy(&piece[16], text.data(), std::min(text.size(), kTextMax));
    return piece;
}

bool DecodePiece(const uint8_t *data, size_t size, uint32_t *type, std::string *text) {
    if (size != kPieceSize) return false;
    uint64_t len = 0;
    memcpy(type, data, 4);
    memcpy(&len, data + 8, 8);
    if (len > kTextMax) return false;
    text->assign(reinterpret_cast<const char *>(data + 16), len);
    return true;
}

// Pieces received from warden, in order.
std::mutex g_mutex;
std::condition_variable g_cond;
std::deque<std::pair<uint32_t, std::string>> g_pieces;

void OnPiece(int, EzcomRequest *request) {
    uint32_t type = 0;
    std::string text;
    if (request == nullptr || !DecodePiece(request->data, request->size, &type, &text)) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pieces.emplace_back(type, text);
    g_cond.notify_all();
}

bool WaitPiece(uint32_t type, const std::string &text, int timeoutMs) {
    std::unique_lock<std::mutex> lock(g_mutex);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (!g_pieces.empty()) {
            auto piece = g_pieces.front();
            g_pieces.pop_front();
            if (piece.first == type && piece.second == text) return true;
        }
        if (g_cond.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
}

void WriteText(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

std::vector<std::string> Env(const std::string &root) {
    return {"WARDEN_FS_ROOT=" + root, "PATH=/usr/bin:/bin",
            "PIPELINK_DIR=" + root + "/pipes/", "PULSECHECK_DIR=" + root + "/heartbeats/"};
}

pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, int stdinFd = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        if (stdinFd >= 0) dup2(stdinFd, 0);
        std::vector<char *> a;
        for (auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        std::vector<char *> e;
        for (auto &s : env) e.push_back(const_cast<char *>(s.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    return pid;
}

void Percentiles(benchmark::State &state, const std::string &prefix, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    state.counters[prefix + "_min"] = v.front();
    state.counters[prefix + "_p50"] = v[v.size() / 2];
    state.counters[prefix + "_p99"] = v[v.size() * 99 / 100];
    state.counters[prefix + "_max"] = v.back();
}

// ---- restart reaction ------------------------------------------------------

int g_bareSock = -1;
int g_pmFd = -1;

void BM_RestartReactionVsBareRoundTrip(benchmark::State &state) {
    std::vector<uint8_t> out(kPieceSize, 'x');
    std::vector<uint8_t> in(kPieceSize + 64);
    std::vector<uint8_t> report = EncodePiece(4, "1#looper#4242#0#4#0#");
    std::vector<double> warden;
    std::vector<double> bare;
    std::vector<double> ratio;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (send(g_bareSock, out.data(), out.size(), 0) < 0 || recv(g_bareSock, in.data(), in.size(), 0) <= 0) {
            state.SkipWithError("echo failed");
            break;
        }
        double b = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        EzcomRequest request{0, report.data(), static_cast<uint32_t>(report.size())};
        auto t1 = Clock::now();
        if (EzcomSendRequest(g_pmFd, &request) < 0 || !WaitPiece(0, "1#looper#0#", 5000)) {
            state.SkipWithError("no restart request");
            break;
        }
        double w = std::chrono::duration<double, std::micro>(Clock::now() - t1).count();
        bare.push_back(b);
        warden.push_back(w);
        ratio.push_back(w / b);
    }
    Percentiles(state, "warden_us", warden);
    Percentiles(state, "bare_us", bare);
    Percentiles(state, "ratio", ratio);
}
BENCHMARK(BM_RestartReactionVsBareRoundTrip)->Iterations(2000)->UseRealTime();

pid_t StartBareEcho() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        std::vector<char> buf(70000);
        for (;;) {
            ssize_t n = recv(sv[1], buf.data(), buf.size(), 0);
            if (n <= 0 || send(sv[1], buf.data(), static_cast<size_t>(n), 0) < 0) _exit(0);
        }
    }
    close(sv[1]);
    g_bareSock = sv[0];
    return child;
}

// warden on a tree with one on-forever application; this process is its
// process manager. Returns warden's pid.
pid_t StartWardenAsItsProcessManager(const std::string &root) {
    WriteText(root + "/etc/apps.yaml", "looper:\n  bin_path: /bin/true\n  restart: on-forever\n");
    WriteText(root + "/etc/entry.yaml", "startup_path_list: [" + root + "/etc/apps.yaml]\n");
    setenv("PIPELINK_DIR", (root + "/pipes/").c_str(), 1);
    pid_t warden = Spawn({std::string(PROGRAM_DIR) + "/warden", root + "/etc/entry.yaml"}, Env(root));
    EzcomOpenAttr attr{};
    attr.name = "PROCMGR";
    attr.callback = OnPiece;
    attr.optionA = 10000;  // waits for warden's end of the pipe
    attr.gid = -1;
    attr.linkFlags = 1;
    attr.pid = -1;
    attr.isServer = false;
    attr.domain = 1;
    g_pmFd = EzcomOpen(&attr);
    if (g_pmFd <= 0 || !WaitPiece(3, "1#2#", 10000)) {
        kill(warden, SIGKILL);
        waitpid(warden, nullptr, 0);
        return -1;
    }
    return warden;
}

// ---- boot time -------------------------------------------------------------

void BM_BootTrivialApps(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<double> perApp;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string root = g_dir + "/boot" + std::to_string(count) + "_" + std::to_string(run++);
        std::string apps;
        std::string pm = "{\"apps\": [";
        for (int i = 0; i < count; ++i) {
            std::string name = "app" + std::to_string(i);
            apps += name + ":\n  bin_path: /bin/true\n  is_auto_boot: true\n  gid: " + std::to_string(getgid()) + "\n";
            pm += std::string(i ? ", " : "") + "{\"name\": \"" + name + "\", \"cmd\": [\"" + PROGRAM_DIR +
                  "/test_resmgr\", \"--no-heartbeat\"]}";
        }
        pm += "]}";
        WriteText(root + "/etc/apps.yaml", apps);
        WriteText(root + "/etc/entry.yaml", "startup_path_list: [" + root + "/etc/apps.yaml]\n");
        WriteText(root + "/procmgr.json", pm);
        std::string events = root + "/events";
        int p[2];
        if (pipe(p) != 0) {
            state.SkipWithError("pipe");
            break;
        }
        state.ResumeTiming();
        auto t0 = Clock::now();
        pid_t procmgr = Spawn({"/usr/bin/python3", std::string(SOURCE_ROOT) + "/platform/procmgr/procmgr.py",
                               "--config", root + "/procmgr.json", "--events", events, "--",
                               std::string(PROGRAM_DIR) + "/warden", root + "/etc/entry.yaml"},
                              Env(root), p[0]);
        bool done = false;
        while (!done && Clock::now() - t0 < std::chrono::seconds(60)) {
            std::ifstream in(events);
            for (std::string line; std::getline(in, line);) {
                if (line == "recv type=3 text=1#2#") done = true;
            }
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.PauseTiming();
        (void)!write(p[1], "quit\n", 5);
        close(p[1]);
        close(p[0]);
        waitpid(procmgr, nullptr, 0);
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError("warden did not report all applications running");
            break;
        }
        perApp.push_back(ms / count);
    }
    Percentiles(state, "ms_per_app", perApp);
}
BENCHMARK(BM_BootTrivialApps)->Arg(50)->Arg(100)->Arg(200)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    char dir[] = "/tmp/warden_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    g_dir = dir;
    signal(SIGPIPE, SIG_IGN);
    pid_t bare = StartBareEcho();
    pid_t warden = StartWardenAsItsProcessManager(g_dir + "/reaction");
    int rc = 1;
    if (bare > 0 && warden > 0) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
    }
    EzcomClose(g_pmFd);
    close(g_bareSock);
    if (warden > 0) {
        kill(warden, SIGKILL);
        waitpid(warden, nullptr, 0);
    }
    waitpid(bare, nullptr, 0);
    std::filesystem::remove_all(g_dir);
    return rc;
}
