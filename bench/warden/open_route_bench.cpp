// An application's open routed through warden's channel module to a
// resource manager and back (three processes, two pipe hops), against a
// relay of the same bytes through a middle process over two socketpairs
// (three processes, two socket hops). The two are measured interleaved, one
// of each per iteration; the counters give p50 and p99 of each side and the
// median of the per-pair ratios routed / relay.
//
// Run: build/<kind>/bin/open_route_bench [--benchmark_min_time=2s]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "iam_comm_proto.h"
#include "pipelink.h"
#include "warden/access/permission_manager.h"
#include "warden/channels/VfsComm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kAnswerSize = 80;
const std::string kShortPath = "/res/bench/short";  // 16 bytes
const std::string kLongPath = "/res/" + std::string(2995, 'p');
const std::string kAppContext = "system_u:object_r:app_t:s0";

int g_appFd = -1;     // the application's end of its VFS channel
int g_relaySock = -1;  // the application's end of the relay

std::vector<uint8_t> Item(uint32_t type, const void *value, uint64_t len) {
    std::vector<uint8_t> bytes(16 + len);
    memcpy(bytes.data(), &type, 4);
    memcpy(bytes.data() + 8, &len, 8);
    memcpy(bytes.data() + 16, value, len);
    return bytes;
}

std::vector<uint8_t> Packet(uint32_t command, const std::vector<std::vector<uint8_t>> &items) {
    std::vector<uint8_t> bytes(32, 0);
    for (const auto &item : items) bytes.insert(bytes.end(), item.begin(), item.end());
    uint32_t pid = static_cast<uint32_t>(getpid());
    uint32_t payload = static_cast<uint32_t>(bytes.size() - 32);
    memcpy(bytes.data(), &pid, 4);
    memcpy(bytes.data() + 4, &command, 4);
    memcpy(bytes.data() + 16, &payload, 4);
    return bytes;
}

std::vector<uint8_t> OpenPacket(const std::string &path) {
    std::vector<std::vector<uint8_t>> items{Item(6, path.c_str(), path.size() + 1)};
    int32_t numbers[] = {2, 0644, 0, 1, 0, 0};
    for (int i = 0; i < 6; i++) items.push_back(Item(i == 2 || i == 3 ? 1 : 0, &numbers[i], 4));
    return Packet(1, items);
}

// Size of the forwarded request for path, as warden makes it with SELinux off.
size_t ForwardedSize(const std::string &path) {
    return 32 + 208 + 3 + path.size() + kAppContext.size() + std::string("selinux_disable").size();
}

// The resource manager: registers both paths, answers every forwarded open
// with 80 bytes from its receive callback.
[[noreturn]] void ResMgrMain() {
    std::string pipe = "rm__" + std::to_string(getpid()) + "__10000";
    EzcomOpenAttr attr{};
    attr.name = pipe.c_str();
    attr.callback = [](int fd, EzcomRequest *request) {
        if (request == nullptr) {
            _exit(0);
        }
        uint8_t answer[kAnswerSize] = {};
        EzcomResponse response{request->id, answer, sizeof(answer)};
        EzcomSendResponse(fd, &response);
    };
    attr.optionA = 20000;
    attr.gid = -1;
    attr.pid = -1;
    attr.domain = 1;
    int fd = EzcomOpen(&attr);
    for (const std::string *path : {&kShortPath, &kLongPath}) {
        std::vector<uint8_t> reg = Packet(0, {Item(6, "rm", 3), Item(6, path->c_str(), path->size() + 1)});
        EzcomRequest request{0, reg.data(), static_cast<uint32_t>(reg.size())};
        EzcomResponse response{};
        if (fd <= 0 || EzcomTimedRPCSync(fd, &request, &response, 5000) != 0) {
            _exit(1);
        }
        DestroyResponse(&response);
    }
    for (;;) pause();
}

// warden's channel module with the channels of the application and the manager.
[[noreturn]] void WardenMain(const std::string &root, pid_t app, pid_t rm) {
    setenv("WARDEN_FS_ROOT", root.c_str(), 1);
    VuIam::PermissionManager::GetInstance()->LoadResourceConfig();
    if (VuIam::CreateVfsChannel(VuIam::IAMAppInfo{"app", static_cast<uint32_t>(app), 0, 0, 0}, VuIam::PROCESS_MANAGER,
                                kAppContext, kAppContext) != 0 ||
        VuIam::CreateVfsChannel(VuIam::IAMAppInfo{"rm", static_cast<uint32_t>(rm), 0, 0, 0}, VuIam::PROCESS_MANAGER,
                                "c", "c") != 0) {
        _exit(1);
    }
    for (;;) pause();
}

// The relay's middle: each request goes on as a forwarded-size message, the
// far end's 80 bytes come back.
[[noreturn]] void RelayMain(int app, int far) {
    std::vector<uint8_t> in(70000);
    std::vector<uint8_t> forwarded(70000, 'f');
    for (;;) {
        ssize_t n = recv(app, in.data(), in.size(), 0);
        if (n <= 0) _exit(0);
        size_t size = 0;
        memcpy(&size, in.data() + n - sizeof(size), sizeof(size));  // the size to forward rides at the end
        if (send(far, forwarded.data(), size, 0) < 0) _exit(1);
        n = recv(far, in.data(), in.size(), 0);
        if (n <= 0 || send(app, in.data(), static_cast<size_t>(n), 0) < 0) _exit(1);
    }
}

[[noreturn]] void FarEndMain(int sock) {
    std::vector<uint8_t> in(70000);
    uint8_t answer[kAnswerSize] = {};
    for (;;) {
        if (recv(sock, in.data(), in.size(), 0) <= 0 || send(sock, answer, sizeof(answer), 0) < 0) _exit(0);
    }
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(static_cast<double>(values.size() - 1) * p)];
}

void BM_OpenRoute(benchmark::State &state) {
    const std::string &path = state.range(0) == 16 ? kShortPath : kLongPath;
    std::vector<uint8_t> open = OpenPacket(path);
    // The relay's message: the same open bytes, plus the size to forward.
    std::vector<uint8_t> relayed = open;
    size_t forwardedSize = ForwardedSize(path);
    relayed.insert(relayed.end(), reinterpret_cast<uint8_t *>(&forwardedSize),
                   reinterpret_cast<uint8_t *>(&forwardedSize) + sizeof(forwardedSize));
    std::vector<uint8_t> in(4096);
    std::vector<double> routed;
    std::vector<double> relay;
    std::vector<double> ratios;
    for (auto _ : state) {
        auto t0 = Clock::now();
        EzcomRequest request{0, open.data(), static_cast<uint32_t>(open.size())};
        EzcomResponse response{};
        int rc = EzcomTimedRPCSync(g_appFd, &request, &response, 5000);
        bool routedOk = rc == 0 && response.size == kAnswerSize;
        DestroyResponse(&response);
        auto t1 = Clock::now();
        bool relayOk = send(g_relaySock, relayed.data(), relayed.size(), 0) > 0 &&
                       recv(g_relaySock, in.data(), in.size(), 0) == static_cast<ssize_t>(kAnswerSize);
        auto t2 = Clock::now();
        if (!routedOk || !relayOk) {
            state.SkipWithError("an open was not answered");
            break;
        }
        routed.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        relay.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        ratios.push_back(routed.back() / relay.back());
    }
    if (routed.empty()) return;
    state.counters["routed_p50_us"] = Percentile(routed, 0.5);
    state.counters["routed_p99_us"] = Percentile(routed, 0.99);
    state.counters["relay_p50_us"] = Percentile(relay, 0.5);
    state.counters["relay_p99_us"] = Percentile(relay, 0.99);
    state.counters["ratio_min"] = Percentile(ratios, 0.0);
    state.counters["ratio_median"] = Percentile(ratios, 0.5);
    state.counters["ratio_max"] = Percentile(ratios, 1.0);
}

BENCHMARK(BM_OpenRoute)->Arg(16)->Arg(3000)->UseRealTime();

void WriteContextFile(const std::string &root) {
    std::string folder = root + "/etc/kvt/base-plat/resconfig";
    std::string command = "mkdir -p " + folder;
    if (system(command.c_str()) != 0) return;
    std::ofstream out(folder + "/resource_config.fc");
    for (const std::string *path : {&kShortPath, &kLongPath}) {
        out << *path << " -q system_u:object_r:a_t:s0 -agent -single_service rm\n";
    }
}

}  // namespace

int main(int argc, char **argv) {
    char dir[] = "/tmp/open_route_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    std::string root = dir;
    WriteContextFile(root);
    setenv("PIPELINK_DIR", (root + "/pipes/").c_str(), 1);
    unsetenv("WARDEN_LOG_FILE");
    signal(SIGPIPE, SIG_IGN);

    // Every child is forked before this process starts any thread.
    pid_t app = getpid();
    pid_t rm = fork();
    if (rm == 0) ResMgrMain();
    int toRelay[2];
    int toFar[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, toRelay) != 0 || socketpair(AF_UNIX, SOCK_SEQPACKET, 0, toFar) != 0) {
        return 1;
    }
    pid_t far = fork();
    if (far == 0) {
        close(toFar[0]);
        FarEndMain(toFar[1]);
    }
    pid_t relay = fork();
    if (relay == 0) {
        close(toRelay[0]);
        RelayMain(toRelay[1], toFar[0]);
    }
    close(toRelay[1]);
    close(toFar[0]);
    close(toFar[1]);
    g_relaySock = toRelay[0];
    pid_t warden = fork();
    if (warden == 0) WardenMain(root, app, rm);

    std::string pipe = "app__" + std::to_string(app) + "__10000";
    EzcomOpenAttr attr{};
    attr.name = pipe.c_str();
    attr.optionA = 20000;
    attr.gid = -1;
    attr.pid = -1;
    attr.domain = 1;
    g_appFd = EzcomOpen(&attr);
    int rc = 1;
    // The manager registers once warden serves its channel; wait for the routes.
    std::vector<uint8_t> probe = OpenPacket(kLongPath);
    for (int i = 0; g_appFd > 0 && i < 200; i++) {
        EzcomRequest request{0, probe.data(), static_cast<uint32_t>(probe.size())};
        EzcomResponse response{};
        bool answered = EzcomTimedRPCSync(g_appFd, &request, &response, 5000) == 0 && response.size == kAnswerSize;
        DestroyResponse(&response);
        if (answered) {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            rc = 0;
            break;
        }
        usleep(20000);
    }
    EzcomClose(g_appFd);
    close(g_relaySock);
    for (pid_t child : {warden, rm, relay, far}) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    std::string cleanup = "rm -rf " + root;
    return system(cleanup.c_str()) == 0 ? rc : 1;
}
