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
//
// Silent subscribers: S applications that never answer a status, each
// subscribed to the twenty resources of one manager, and one honest
// subscriber; what the manager's exit and restart cost the others, and
// warden's threads and address space during and after each burst.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipelink.h"
#include "testsupport/proc_figures.h"

namespace {

using Clock = std::chrono::steady_clock;
// A piece is a fixed 3984-byte record: type at offset 0, text length at offset 8, text from offset
// 16. A full text of 3964 bytes ends at 3980, so the last four bytes stay zero.
constexpr size_t kPieceSize = 3984;
constexpr size_t kTextMax = 3964;

std::string g_dir;

// ---- the piece record, as the process manager reads and writes it ---------

std::vector<uint8_t> EncodePiece(uint32_t type, const std::string &text) {
    // Zero filling gives the unused bytes 4 to 7 and everything behind the text a fixed value.
    std::vector<uint8_t> piece(kPieceSize, 0);
    uint64_t len = text.size();
    memcpy(&piece[0], &type, 4);
    memcpy(&piece[8], &len, 8);
    // The copy is capped at kTextMax so it cannot run past the piece, while len keeps the full
    // size. DecodePiece refuses a piece whose length exceeds the cap.
    memcpy(&piece[16], text.data(), std::min(text.size(), kTextMax));
    return piece;
}

// Accepts exactly one whole piece and returns false for another size or a length above kTextMax.
// The length is checked before the text is read, which keeps the read inside the buffer. On a bad
// length *type has already been overwritten, so the outputs count only when the result is true.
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
// Filled by OnPiece and drained by WaitPiece, both under g_mutex; each entry is the piece's type
// and text.
std::deque<std::pair<uint32_t, std::string>> g_pieces;

// Decodes outside the lock and queues under it. A null request or a malformed piece is dropped
// without waking the waiter.
void OnPiece(int, EzcomRequest *request) {
    uint32_t type = 0;
    std::string text;
    if (request == nullptr || !DecodePiece(request->data, request->size, &type, &text)) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pieces.emplace_back(type, text);
    g_cond.notify_all();
}

// Takes pieces from the front until one matches both type and text exactly, and throws away those
// before it. With (3, "1#2#") and (0, "1#looper#0#") queued, waiting for the second loses the
// first, so waits must be made in the order the pieces arrive. Pieces behind the match stay
// queued.
bool WaitPiece(uint32_t type, const std::string &text, int timeoutMs) {
    std::unique_lock<std::mutex> lock(g_mutex);
    // One fixed deadline covers the whole wait, so a stream of unrelated pieces cannot prolong it.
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
    // The temporary stream is closed at the end of this statement, so the text has left its buffer
    // before the caller starts a process that reads the file.
    std::ofstream(path) << text;
}

// This is the complete environment of a spawned process, since execve passes on nothing else.
// Every directory lies under root, which keeps the pipes and heartbeats of one tree apart from
// those of another.
std::vector<std::string> Env(const std::string &root) {
    return {"WARDEN_FS_ROOT=" + root, "PATH=/usr/bin:/bin",
            "PIPELINK_DIR=" + root + "/pipes/", "PULSECHECK_DIR=" + root + "/heartbeats/"};
}

// Returns what fork returns: the child's pid, or -1. argv[0] must be a path, because execve does
// not search PATH. A failed exec is not reported here; it shows only as the child's exit status
// 127.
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

// Takes the values by copy because it sorts them, which leaves the caller's pairs in order. The
// p99 index is n * 99 / 100 rounded down: 1980 for 2000 values, but 2 for three values, where p99
// equals the maximum. An empty list adds no counters.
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
// Opened by StartWardenAsItsProcessManager, used by the restart benchmark and closed at the end of
// main.
int g_pmFd = -1;

void BM_RestartReactionVsBareRoundTrip(benchmark::State &state) {
    std::vector<uint8_t> out(kPieceSize, 'x');
    std::vector<uint8_t> in(kPieceSize + 64);
    // No looper process is started by this program: the report is made up, and the same bytes are
    // sent in each iteration.
    std::vector<uint8_t> report = EncodePiece(4, "1#looper#4242#0#4#0#");
    std::vector<double> warden;
    std::vector<double> bare;
    std::vector<double> ratio;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The socketpair is SOCK_SEQPACKET, which keeps message boundaries, so a single recv takes
        // the whole echoed message.
        if (send(g_bareSock, out.data(), out.size(), 0) < 0 || recv(g_bareSock, in.data(), in.size(), 0) <= 0) {
            state.SkipWithError("echo failed");
            break;
        }
        double b = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        EzcomRequest request{0, report.data(), static_cast<uint32_t>(report.size())};
        auto t1 = Clock::now();
        // WaitPiece removes the matching piece from the queue, so the next iteration has to wait
        // for a new one and cannot be satisfied by this one.
        if (EzcomSendRequest(g_pmFd, &request) < 0 || !WaitPiece(0, "1#looper#0#", 5000)) {
            state.SkipWithError("no restart request");
            break;
        }
        double w = std::chrono::duration<double, std::micro>(Clock::now() - t1).count();
        // Stored only after both halves have succeeded, so the three lists stay the same length
        // and each ratio belongs to one pair.
        bare.push_back(b);
        warden.push_back(w);
        ratio.push_back(w / b);
    }
    Percentiles(state, "warden_us", warden);
    Percentiles(state, "bare_us", bare);
    Percentiles(state, "ratio", ratio);
}
BENCHMARK(BM_RestartReactionVsBareRoundTrip)->Iterations(2000)->UseRealTime();

// Forks a child that sends each message straight back, and leaves the parent's end in g_bareSock.
// The child has no stop command: it exits when recv returns 0, that is, once every copy of the
// parent's end is closed.
pid_t StartBareEcho() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        // If the child kept this copy, its own recv would never see the end of the connection.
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
    // Env gives this directory to warden only; the EzcomOpen below runs in this process and needs
    // the same one to meet warden's pipe.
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
    // Waits up to 10 s for warden's "all applications run" report, so its boot does not fall into
    // the first measured restart.
    if (g_pmFd <= 0 || !WaitPiece(3, "1#2#", 10000)) {
        // On failure the child is killed and reaped here, and the -1 returned keeps main from
        // doing it again.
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
        // Writing the tree is kept out of the benchmark's own time; ms_per_app is taken from t0
        // and is not affected by the pauses.
        state.PauseTiming();
        // A new tree for each run, such as boot50_0 and then boot50_1. An events file left by an
        // earlier run would already hold the line that ends the wait.
        std::string root = g_dir + "/boot" + std::to_string(count) + "_" + std::to_string(run++);
        std::string apps;
        std::string pm = "{\"apps\": [";
        for (int i = 0; i < count; ++i) {
            std::string name = "app" + std::to_string(i);
            // Each application is described twice under the same name: here for warden, and in the
            // JSON with the command the process manager is to run for it.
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
            // The file is read again from its start on each look. A line caught half written does
            // not compare equal and is found whole on a later look.
            std::ifstream in(events);
            for (std::string line; std::getline(in, line);) {
                if (line == "recv type=3 text=1#2#") done = true;
            }
            // The pause can make the result about 2 ms late, which for 50 applications is 0.04 ms
            // per application.
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // The shutdown is not timed. The quit line is needed because Spawn's child inherits the
        // pipe's write end too, so closing it here does not by itself give the process manager an
        // end of file on its stdin.
        state.PauseTiming();
        (void)!write(p[1], "quit\n", 5);
        close(p[1]);
        close(p[0]);
        waitpid(procmgr, nullptr, 0);
        state.ResumeTiming();
        // Checked only after the process manager has been told to quit and reaped, so a run that
        // timed out is taken down like a good one.
        if (!done) {
            state.SkipWithError("warden did not report all applications running");
            break;
        }
        perApp.push_back(ms / count);
    }
    Percentiles(state, "ms_per_app", perApp);
}
BENCHMARK(BM_BootTrivialApps)->Arg(50)->Arg(100)->Arg(200)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);


// ---- silent subscribers ----------------------------------------------------

// A file read as it grows: the lines appended since the last look.
class Tail {
  public:
    explicit Tail(std::string path) : path_(std::move(path)) {}
    // Takes whole lines only. From "a\nb" it stores "a" and moves the offset by 2, leaving "b" to
    // be read again once its newline is there. A file that does not exist yet yields an empty
    // chunk and changes nothing.
    void Poll() {
        std::ifstream in(path_);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t end = chunk.rfind('\n');
        if (end == std::string::npos) return;
        offset_ += end + 1;
        std::istringstream lines(chunk.substr(0, end + 1));
        for (std::string line; std::getline(lines, line);) lines_.push_back(line);
    }
    // Counts lines that contain part, over everything read so far and not just the last Poll. To
    // notice a new event, a caller compares with a count taken earlier.
    size_t Count(const std::string &part) const {
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string &line) {
            return line.find(part) != std::string::npos;
        }));
    }
    // Lines are only appended, so an index stays valid across Poll, while a reference to a line
    // may not.
    const std::vector<std::string> &lines() const { return lines_; }

  private:
    std::string path_;
    size_t offset_ = 0;
    std::vector<std::string> lines_;
};

constexpr int kSilentResources = 20;

std::string SilentPath(int i) {
    // Starting at 100 gives every path the same length, p100 to p119, so no path is the beginning
    // of another. Tail::Count matches substrings and would otherwise mix them up.
    return "dp:/res/p" + std::to_string(100 + i);
}

using testsupport::ProcFigures;
using testsupport::ReadProcFigures;

// Samples a process every 2 ms and keeps the peaks since the last Reset.
class ProcSampler {
  public:
    explicit ProcSampler(pid_t pid) : pid_(pid), thread_([this] { Loop(); }) {}
    ~ProcSampler() {
        stop_ = true;
        thread_.join();
    }
    // Starts from the current reading instead of zero, so Peak has a real value even before the
    // next sample.
    void Reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        peak_ = ReadProcFigures(pid_);
    }
    ProcFigures Peak() {
        std::lock_guard<std::mutex> guard(mutex_);
        return peak_;
    }

  private:
    void Loop() {
        while (!stop_) {
            ProcFigures now = ReadProcFigures(pid_);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // The two peaks are kept separately and may come from different moments.
                peak_.threads = std::max(peak_.threads, now.threads);
                peak_.vmKb = std::max(peak_.vmKb, now.vmKb);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    pid_t pid_;
    std::mutex mutex_;
    ProcFigures peak_;
    std::atomic<bool> stop_{false};
    // Must stay the last member: members are initialised in this order, and the thread uses the
    // mutex, the peaks and stop_ as soon as it starts.
    std::thread thread_;
};

// The card of one S: a manager serving twenty resources, S applications
// subscribed to all of them that never answer, one honest application
// subscribed to the last one. The manager starts once every subscription
// is in place (file "go").
struct SilentCard {
    std::string root;
    pid_t procmgr = -1;
    // Write end of the process manager's stdin, over which "kill mgr KILL" and "quit" are sent.
    // The -1 defaults let StopSilentCard handle a card that was only partly started.
    int toPm = -1;
    // Found in the events file. This is not a child of this program, so it is sampled but never
    // waited for.
    pid_t warden = -1;
    ProcFigures beforeFirstFanOut;  // with every subscription in place
    std::unique_ptr<ProcSampler> sampler;
};

// Builds the tree, starts the process manager and returns once the honest subscriber has seen the
// manager's last resource come up. It can return false with processes already running, so the
// caller must call StopSilentCard in either case.
bool StartSilentCard(int silent, SilentCard &card) {
    card.root = g_dir + "/silent" + std::to_string(silent);
    const std::string &root = card.root;
    const std::string apps = std::string(SOURCE_ROOT) + "/tests/warden/core/domain_apps.py";
    std::string all;
    for (int i = 0; i < kSilentResources; ++i) all += (i ? "," : "") + SilentPath(i);
    const std::string last = SilentPath(kSilentResources - 1);
    std::string gid = std::to_string(getgid());
    std::string yaml = "mgr:\n  bin_path: /bin/true\n  restart: on-forever\n  is_auto_boot: true\n  gid: " + gid + "\n";
    std::string relying = "honest";
    std::string pm = "{\"apps\": [{\"name\": \"mgr\", \"env\": {\"DOMAIN_APPS_TIMES\": \"1\"}, \"cmd\": [\"/bin/sh\", "
                     "\"-c\", \"while [ ! -e " + root + "/go ]; do sleep 0.05; done; exec /usr/bin/python3 " + apps +
                     " register mgr " + all + " 1 " + PROGRAM_DIR + "/test_resmgr\"]}";
    std::vector<std::string> subscribers = {"honest"};
    for (int i = 0; i < silent; ++i) subscribers.push_back("silent" + std::to_string(i));
    // The honest subscriber gets only the last resource and each silent one gets all twenty. With
    // S = 50 that makes 50 * 20 + 1 = 1001 subscriptions.
    for (const auto &name : subscribers) {
        bool honest = name == "honest";
        yaml += name + ":\n  bin_path: /bin/true\n  is_auto_boot: true\n  gid: " + gid + "\n";
        if (!honest) relying += ", " + name;
        pm += ", {\"name\": \"" + name + "\", \"cmd\": [\"/usr/bin/python3\", \"" + apps + "\", \"subscribe\", \"" +
              name + "\", \"" + (honest ? last : all) + "\"" + (honest ? "" : ", \"silent\"") + "]}";
    }
    pm += "]}";
    std::string contexts;
    for (int i = 0; i < kSilentResources; ++i) contexts += SilentPath(i) + " -q p_t -agent -single_service mgr\n";
    WriteText(root + "/etc/apps.yaml", yaml);
    WriteText(root + "/etc/entry.yaml", "startup_path_list: [" + root + "/etc/apps.yaml]\n");
    WriteText(root + "/etc/kvt/base-plat/resconfig/resource_config.fc", contexts);
    WriteText(root + "/etc/kvt/base-plat/resconfig/dependency.yaml", "RESMGR: [" + relying + "]\n");
    WriteText(root + "/procmgr.json", pm);
    int p[2];
    if (pipe(p) != 0) return false;
    std::vector<std::string> env = Env(root);
    // The log is part of the measurement: it shows when subscriptions are listed and, later, when
    // a start report has been handled.
    env.push_back("WARDEN_LOG_FILE=" + root + "/warden.log");
    card.procmgr = Spawn({"/usr/bin/python3", std::string(SOURCE_ROOT) + "/platform/procmgr/procmgr.py", "--config",
                          root + "/procmgr.json", "--events", root + "/events", "--", std::string(PROGRAM_DIR) + "/warden",
                          root + "/etc/entry.yaml"},
                         env, p[0]);
    close(p[0]);
    card.toPm = p[1];
    // Every subscription listed, then the manager may start.
    Tail log(root + "/warden.log");
    auto deadline = Clock::now() + std::chrono::seconds(120);
    const std::string listed = "register " + last + " status change success.";
    // Every subscriber asks for the last resource, so one such line is expected from each: 11 when
    // S is 10.
    while (log.Count(listed) < subscribers.size()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log.Poll();
    }
    Tail events(root + "/events");
    events.Poll();
    for (const auto &line : events.lines()) {
        // The prefix is 19 characters long, so the pid starts at index 19.
        if (line.rfind("started warden pid=", 0) == 0) card.warden = std::stoi(line.substr(19));
    }
    if (card.warden <= 0) return false;
    // The baseline and the sampler's reset must come before "go" is written; otherwise the first
    // fan-out would already be part of the level it is compared with.
    card.beforeFirstFanOut = ReadProcFigures(card.warden);
    card.sampler = std::make_unique<ProcSampler>(card.warden);
    card.sampler->Reset();
    WriteText(root + "/go", "");
    // Uses the deadline set above, so both waits together have 120 s.
    while (events.Count("status honest " + last + "=0") < 1) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        events.Poll();
    }
    return true;
}

void StopSilentCard(SilentCard &card) {
    // Ends the sampling thread first, so it is no longer reading warden's figures while the
    // process manager shuts down.
    card.sampler.reset();
    if (card.toPm >= 0) {
        (void)!write(card.toPm, "quit\n", 5);
        close(card.toPm);
    }
    if (card.procmgr > 0) waitpid(card.procmgr, nullptr, 0);
}

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Per iteration: the manager is killed; how long until the honest
// application hears "fail", until warden asks for the restart (its exit
// report handled), how long the restarted manager's start report waits to be
// handled (0: seen in the same look, every 0.5 ms), how long each
// re-registration waits for its answer, and from the re-registration request
// of the honest one's resource to its "ready".
void BM_SilentSubscribers(benchmark::State &state) {
    const int silent = static_cast<int>(state.range(0));
    SilentCard card;
    if (!StartSilentCard(silent, card)) {
        StopSilentCard(card);
        state.SkipWithError("the card did not come up");
        return;
    }
    const std::string last = SilentPath(kSilentResources - 1);
    // These readers start at the beginning of the files, so their counts include the manager's
    // first start and registrations.
    Tail events(card.root + "/events");
    Tail log(card.root + "/warden.log");
    std::vector<double> fail, restart, report, answer, ready;
    // Address space and threads: each burst's peak over the level before the
    // first fan-out, and 5 s after each burst against the level before it.
    // The first fan-out (the manager's first registrations) is a burst too.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const ProcFigures first = card.beforeFirstFanOut;
    std::vector<double> peakVm{static_cast<double>(card.sampler->Peak().vmKb - first.vmKb) / 1024};
    std::vector<double> peakThreads{static_cast<double>(card.sampler->Peak().threads)};
    std::vector<double> settleVm, settleThreads;
    for (auto _ : state) {
        const ProcFigures before = ReadProcFigures(card.warden);
        card.sampler->Reset();
        events.Poll();
        // The events file keeps growing and the same lines return in each round, so a step of this
        // round is recognised by its count rising above the one noted here.
        size_t fails = events.Count("status honest " + last + "=1");
        size_t readies = events.Count("status honest " + last + "=0");
        size_t restarts = events.Count("recv type=0 text=1#mgr#0#");
        size_t registered = events.Count("registering mgr path=" + last);
        size_t startedBefore = events.Count("started mgr pid=");
        auto t0 = Clock::now();
        // The command is 14 bytes with its newline. SIGPIPE is ignored in main, so a process
        // manager that has gone shows up as a failed write.
        if (write(card.toPm, "kill mgr KILL\n", 14) != 14) {
            state.SkipWithError("process manager gone");
            break;
        }
        // A default time_point means "not seen yet"; each step is stamped once, on the first look
        // that finds it.
        Clock::time_point failAt{}, restartAt{}, reportSeen{}, reportHandled{}, registeredAt{}, readyAt{};
        std::string handled;
        size_t answersFrom = events.lines().size();
        while (readyAt == Clock::time_point{} || reportHandled == Clock::time_point{}) {
            if (Clock::now() - t0 > std::chrono::seconds(120)) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            events.Poll();
            // All steps found in one look share this time, so the difference between two of them
            // can be 0.
            auto now = Clock::now();
            if (failAt == Clock::time_point{} && events.Count("status honest " + last + "=1") > fails) failAt = now;
            if (restartAt == Clock::time_point{} && events.Count("recv type=0 text=1#mgr#0#") > restarts) restartAt = now;
            if (reportSeen == Clock::time_point{} && events.Count("started mgr pid=") > startedBefore) {
                // The restarted manager's start report, as the process manager sent it.
                std::string pid;
                // The last match wins, which is the restarted manager; earlier starts are still in
                // the list.
                for (const auto &line : events.lines()) {
                    if (line.rfind("started mgr pid=", 0) == 0) pid = line.substr(16);
                }
                // The space after the pid keeps 12 from matching 123; the comma in handled does
                // the same for the log line.
                if (events.Count("report mgr pid=" + pid + " state=0 ") > 0) {
                    reportSeen = now;
                    handled = "Warden receive process info=mgr, pid=" + pid + ",";
                }
            }
            if (reportSeen != Clock::time_point{} && reportHandled == Clock::time_point{}) {
                log.Poll();
                if (log.Count(handled) > 0) reportHandled = now;
            }
            if (registeredAt == Clock::time_point{} && events.Count("registering mgr path=" + last) > registered)
                registeredAt = now;
            // A ready status counts only once the new registration has been seen, so the interval
            // cannot be negative.
            if (registeredAt != Clock::time_point{} && readyAt == Clock::time_point{} &&
                events.Count("status honest " + last + "=0") > readies)
                readyAt = now;
        }
        if (readyAt == Clock::time_point{} || failAt == Clock::time_point{} || reportHandled == Clock::time_point{}) {
            state.SkipWithError("a step did not come");
            break;
        }
        fail.push_back(MsBetween(t0, failAt));
        restart.push_back(MsBetween(t0, restartAt));
        report.push_back(MsBetween(reportSeen, reportHandled));
        ready.push_back(MsBetween(registeredAt, readyAt));
        // Reads the times the manager itself printed, from this round's lines only. A line ending
        // in " ms=3.5" adds 3.5, and one round can add several values.
        for (size_t i = answersFrom; i < events.lines().size(); ++i) {
            const std::string &line = events.lines()[i];
            size_t ms = line.find(" ms=");
            if (line.rfind("registered mgr ", 0) == 0 && ms != std::string::npos)
                answer.push_back(std::stod(line.substr(ms + 4)));
        }
        // The silent ones' exchanges of this round end before the next.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // Read after the 5 s pause and before the next Reset, so the peak covers the whole round.
        const ProcFigures peak = card.sampler->Peak();
        const ProcFigures after = ReadProcFigures(card.warden);
        peakVm.push_back(static_cast<double>(peak.vmKb - first.vmKb) / 1024);
        peakThreads.push_back(static_cast<double>(peak.threads));
        // The peak above is measured against the level before the first fan-out, but this against
        // the start of the same round, so it shows what one burst leaves behind.
        settleVm.push_back(static_cast<double>(after.vmKb - before.vmKb) / 1024);
        // In percent of the threads at the start of the round: going from 40 to 42 gives 5.
        settleThreads.push_back(100.0 * static_cast<double>(after.threads - before.threads) /
                                static_cast<double>(before.threads));
    }
    state.counters["first_vm_mib"] = static_cast<double>(first.vmKb) / 1024;
    state.counters["first_threads"] = static_cast<double>(first.threads);
    StopSilentCard(card);
    Percentiles(state, "fail_ms", fail);
    Percentiles(state, "restart_request_ms", restart);
    Percentiles(state, "pm_report_wait_ms", report);
    Percentiles(state, "register_answer_ms", answer);
    Percentiles(state, "ready_ms", ready);
    Percentiles(state, "peak_vm_over_first_mib", peakVm);
    Percentiles(state, "peak_threads", peakThreads);
    Percentiles(state, "settled_vm_mib", settleVm);
    Percentiles(state, "settled_threads_pct", settleThreads);
}
// With eight rounds the p99 index is 7, so p99 equals the maximum for the values taken once per
// round.
BENCHMARK(BM_SilentSubscribers)->Arg(0)->Arg(10)->Arg(50)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    char dir[] = "/tmp/warden_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    g_dir = dir;
    // Writing to a process that has died must return an error the benchmarks can report, not end
    // this program.
    signal(SIGPIPE, SIG_IGN);
    pid_t bare = StartBareEcho();
    pid_t warden = StartWardenAsItsProcessManager(g_dir + "/reaction");
    int rc = 1;
    // Without the echo process and a running warden no benchmark is run, and the exit code stays
    // 1.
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
    // The echo process ends only when its peer socket is closed everywhere. The warden started
    // above inherited a copy, so it has to be killed before this wait, or the wait could hang.
    waitpid(bare, nullptr, 0);
    std::filesystem::remove_all(g_dir);
    return rc;
}
