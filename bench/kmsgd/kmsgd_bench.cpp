// kmsgd's cost per kernel record, against a bare reader of /dev/kmsg:
//  - parse + format + forward of a realistic record mix;
//  - on the real /dev/kmsg (root): one read pass of kmsgd, without output
//    and with the device-log file on, against a bare read of the same
//    records;
//  - a burst of 20,000 records written by separate writes as fast as a loop
//    can, read at once by the kmsgd program and by a bare reader: records
//    lost by each and CPU time per record of each.
// A bare reader that also writes each record to a file with one write (the
// least that any forwarder with one write per line does) is the floor
// beside both.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kmsgd/kmsg_forward.h"
#include "kmsgd/kmsg_record.h"

extern char **environ;

namespace {

// A scratch folder for the self-log and the device log, removed at exit.
char g_scratch[] = "/tmp/kmsgd_bench_XXXXXX";

void RemoveScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
}

std::string Scratch() {
    static const bool made = [] {
        if (mkdtemp(g_scratch) == nullptr) return false;
        atexit(RemoveScratch);
        return true;
    }();
    return made ? g_scratch : "/nonexistent/kmsgd_bench";
}

// Keeps the self-log off the machine's folders; no journal, no device-log
// file unless a case asks for one; every severity is forwarded.
void QuietEnvironment() {
    setenv("KMSGD_LOG_ROOT", Scratch().c_str(), 1);
    unsetenv("STUB_JOURNAL");
    unsetenv("TROVE_LOG_FILE");
    setenv("TROVE_LOG_LEVEL", "0", 1);
}

const std::vector<std::string> &RecordMix() {
    static const std::vector<std::string> mix = {
        "6,190,203595,-;acpi PNP0A08:00: _OSC: OS supports [ExtendedConfig ASPM ClockPM Segments MSI "
        "HPX-Type3]\n SUBSYSTEM=acpi\n DEVICE=+acpi:PNP0A08:00\n",
        "6,91,148259,-;rcu: \\x09RCU restricting CPUs from NR_CPUS=256 to nr_cpu_ids=8.\n",
        "4,3,0,-;[Firmware Bug]: TSC doesn't count with P0 frequency!\n",
        "5,279,314864,-;virtio_blk virtio1: [vda] 536870912 512-byte logical blocks (275 GB/256 GiB)\n "
        "SUBSYSTEM=virtio\n DEVICE=+virtio:virtio1\n",
        "3,1200,912345678,-;nvme nvme0: I/O 17 QID 3 timeout, aborting\n",
        "14,1300,1012114143,-,caller=T27539;demo: link up, 1000 Mbps\n",
        "7,1400,1100000000,-;usb 1-1: device descriptor read/64, error -71\n",
        "6,1500,1200000000,-;" + std::string(700, 'x') + "\n",
    };
    return mix;
}

void BM_ParseFormatForward(benchmark::State &state) {
    QuietEnvironment();
    const auto &mix = RecordMix();
    std::vector<char> buf(KMSG_BUFFER_SIZE);
    size_t i = 0;
    for (auto _ : state) {
        const std::string &rec = mix[i++ % mix.size()];
        std::memcpy(buf.data(), rec.data(), rec.size());
        benchmark::DoNotOptimize(KmsgHandleRecord(buf.data(), rec.size()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseFormatForward);

// Reads the kernel's buffer from its oldest record, starting over at its end,
// so every reader sees the same records without waiting for new ones.
ssize_t RewindingRead(int fd, void *buf, size_t count) {
    ssize_t n = read(fd, buf, count);
    if (n < 0 && errno == EAGAIN) {
        (void)lseek(fd, 0, SEEK_SET);
        n = read(fd, buf, count);
    }
    return n;
}

int OpenKmsgFromStart(benchmark::State &state) {
    int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) state.SkipWithError("needs read access to /dev/kmsg (root)");
    return fd;
}

void BM_BareKmsgRead(benchmark::State &state) {
    QuietEnvironment();
    int fd = OpenKmsgFromStart(state);
    if (fd < 0) return;
    std::vector<char> buf(KMSG_BUFFER_SIZE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RewindingRead(fd, buf.data(), KMSG_RECORD_MAX));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    close(fd);
}
BENCHMARK(BM_BareKmsgRead);

// Appends the bytes read to an O_APPEND file; emptied now and then so that
// it stays small, as the device log of BM_KmsgdReadPass.
class LineSink {
  public:
    explicit LineSink(const std::string &path)
        : path_(path), fd_(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~LineSink() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    LineSink(const LineSink &) = delete;
    LineSink &operator=(const LineSink &) = delete;
    bool ok() const { return fd_ >= 0; }
    void Write(const char *data, ssize_t n) {
        if (n > 0) benchmark::DoNotOptimize(write(fd_, data, static_cast<size_t>(n)));
        if ((++lines_ & 16383U) == 0) (void)ftruncate(fd_, 0);
    }

  private:
    std::string path_;
    int fd_;
    uint64_t lines_ = 0;
};

void BM_BareKmsgReadWrite(benchmark::State &state) {
    QuietEnvironment();
    int fd = OpenKmsgFromStart(state);
    if (fd < 0) return;
    LineSink sink(Scratch() + "/bare.log");
    std::vector<char> buf(KMSG_BUFFER_SIZE);
    for (auto _ : state) {
        sink.Write(buf.data(), RewindingRead(fd, buf.data(), KMSG_RECORD_MAX));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    close(fd);
}
BENCHMARK(BM_BareKmsgReadWrite);

void NoPause(unsigned int) {}

// One pass as the program runs it (quit signals taken between batches);
// with arg 1 the device-log file is on, so the output is measured too. The
// file is emptied now and then so that it stays small.
void BM_KmsgdReadPass(benchmark::State &state) {
    QuietEnvironment();
    const bool toFile = state.range(0) != 0;
    const std::string logFile = Scratch() + "/device.log";
    if (toFile) setenv("TROVE_LOG_FILE", logFile.c_str(), 1);
    int fd = OpenKmsgFromStart(state);
    if (fd >= 0) {
        std::vector<char> buf(KMSG_BUFFER_SIZE);
        sigset_t waitMask;
        (void)sigprocmask(SIG_BLOCK, nullptr, &waitMask);
        KmsgReader reader = {fd, buf.data(), RewindingRead, NoPause, &waitMask, 0};
        uint64_t n = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(KmsgReadPass(&reader));
            if (toFile && (++n & 16383U) == 0) (void)truncate(logFile.c_str(), 0);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        close(fd);
    }
    unsetenv("TROVE_LOG_FILE");
    unlink(logFile.c_str());
}
BENCHMARK(BM_KmsgdReadPass)->ArgName("log_file")->Arg(0)->Arg(1);

// --- The burst: the kmsgd program and two bare readers side by side. ---

constexpr int kBurstRecords = 20000;

// CPU time of a process so far, in ns (first field of its schedstat).
uint64_t ProcessCpuNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    uint64_t ns = 0;
    in >> ns;
    return ns;
}

uint64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// Marks each number after tag found in text; the count of new ones.
int MarkNumbers(const std::string &text, const std::string &tag, std::vector<bool> *seen) {
    int fresh = 0;
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        size_t pos = at + tag.size();
        long n = 0;
        bool digits = false;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            n = n * 10 + (text[pos++] - '0');
            digits = true;
        }
        if (digits && n < kBurstRecords && !(*seen)[static_cast<size_t>(n)]) {
            (*seen)[static_cast<size_t>(n)] = true;
            fresh++;
        }
    }
    return fresh;
}

// A bare reader: read what is there, wait when nothing is, note the tagged
// numbers. Runs until told to stop and the device is empty.
struct BareReader {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> cpuNs{0};
    std::vector<bool> seen = std::vector<bool>(kBurstRecords);
    int found = 0;
    LineSink *sink = nullptr;  // when set, each record is also written out
    void Run(int fd, const std::string &tag) {
        uint64_t start = ThreadCpuNs();
        char buf[KMSG_BUFFER_SIZE];
        for (;;) {
            ssize_t n = read(fd, buf, KMSG_RECORD_MAX);
            if (n > 0) {
                if (sink != nullptr) sink->Write(buf, n);
                found += MarkNumbers(std::string(buf, static_cast<size_t>(n)), tag, &seen);
            } else if (n < 0 && errno == EAGAIN) {
                if (stop) break;
                pollfd pfd = {fd, POLLIN, 0};
                (void)poll(&pfd, 1, 20);
            }
        }
        cpuNs = ThreadCpuNs() - start;
    }
};

pid_t StartKmsgd(const std::string &dir) {
    std::map<std::string, std::string> env = {
        {"KMSGD_CONFIG_PATH", dir + "/none.conf"}, {"KMSGD_LOG_ROOT", dir},
        {"TROVE_LOG_FILE", dir + "/device.log"},  {"TROVE_LOG_LEVEL", "0"},
        {"STUB_RC_IAMResMgrReady", "0"},          {"STUB_RC_IAMRetrieveService", "0"},
        {"PIPELINK_DIR", dir + "/pipes/"}};
    std::vector<std::string> text;
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (env.count(name) == 0 && name != "STUB_JOURNAL") text.push_back(entry);
    }
    for (const auto &kv : env) text.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp;
    for (auto &t : text) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string program = std::string(PROGRAM_DIR) + "/kmsgd";
    std::string foreground = "-n";
    char *argv[] = {program.data(), foreground.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WaitUntil(const std::function<bool()> &cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void BM_Burst20000(benchmark::State &state) {
    int probe = open("/dev/kmsg", O_RDWR | O_CLOEXEC);
    if (probe < 0) {
        state.SkipWithError("needs a readable and writable /dev/kmsg (root)");
        return;
    }
    close(probe);
    double kmsgdLost = 0, bareLost = 0, bareWriteLost = 0, kmsgdCpu = 0, bareCpu = 0, bareWriteCpu = 0;
    int runs = 0;
    for (auto _ : state) {
        const std::string dir = Scratch() + "/burst";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/troved");
        const std::string tag = "kmsgdburst" + std::to_string(getpid()) + "r" + std::to_string(runs) + "n";
        pid_t pid = StartKmsgd(dir);
        if (pid < 0 || !WaitUntil(
                           [&] {
                               return ReadAll(dir + "/troved/trovedlog").find("kmsgd process started") !=
                                      std::string::npos;
                           },
                           std::chrono::seconds(10))) {
            state.SkipWithError("kmsgd did not start");
            if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
            return;
        }
        int bareFd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        (void)lseek(bareFd, 0, SEEK_END);
        int writerFd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        (void)lseek(writerFd, 0, SEEK_END);
        LineSink sink(dir + "/bare_write.log");
        BareReader bare;
        BareReader bareWrite;
        bareWrite.sink = &sink;
        uint64_t kmsgdStart = ProcessCpuNs(pid);
        std::thread reader([&] { bare.Run(bareFd, tag); });
        std::thread writingReader([&] { bareWrite.Run(writerFd, tag); });
        for (int i = 0; i < kBurstRecords; i++) {
            std::string record = "<14>" + tag + std::to_string(i) + " burst record\n";
            int fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
            if (fd < 0) continue;
            (void)!write(fd, record.data(), record.size());
            close(fd);
        }
        // Both readers are done once the device log stops growing.
        off_t last = -1;
        WaitUntil(
            [&] {
                struct stat st {};
                off_t size = stat((dir + "/device.log").c_str(), &st) == 0 ? st.st_size : 0;
                bool still = size == last;
                last = size;
                if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return still;
            },
            std::chrono::seconds(30));
        uint64_t kmsgdNs = ProcessCpuNs(pid) - kmsgdStart;
        bare.stop = true;
        bareWrite.stop = true;
        reader.join();
        writingReader.join();
        close(bareFd);
        close(writerFd);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::vector<bool> seen(kBurstRecords);
        int arrived = MarkNumbers(ReadAll(dir + "/device.log"), tag, &seen);
        kmsgdLost += kBurstRecords - arrived;
        bareLost += kBurstRecords - bare.found;
        bareWriteLost += kBurstRecords - bareWrite.found;
        kmsgdCpu += static_cast<double>(kmsgdNs) / kBurstRecords;
        bareCpu += static_cast<double>(bare.cpuNs.load()) / kBurstRecords;
        bareWriteCpu += static_cast<double>(bareWrite.cpuNs.load()) / kBurstRecords;
        runs++;
        std::filesystem::remove_all(dir);
    }
    if (runs == 0) return;
    state.counters["kmsgd_lost"] = kmsgdLost / runs;
    state.counters["bare_lost"] = bareLost / runs;
    state.counters["kmsgd_cpu_ns_per_record"] = kmsgdCpu / runs;
    state.counters["bare_cpu_ns_per_record"] = bareCpu / runs;
    state.counters["bare_write_lost"] = bareWriteLost / runs;
    state.counters["bare_write_cpu_ns_per_record"] = bareWriteCpu / runs;
    state.counters["cpu_ratio"] = kmsgdCpu / bareCpu;
    state.counters["cpu_ratio_to_bare_write"] = kmsgdCpu / bareWriteCpu;
}
BENCHMARK(BM_Burst20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
