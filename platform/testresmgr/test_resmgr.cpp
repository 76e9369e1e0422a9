// test_resmgr [--subscribe] [--no-ready] [--no-heartbeat] [--exit-after MS]
//             [--exit-code N] [ARGS...]
// test_resmgr --help | -h
//
// Plays a managed resource manager: under its name (WARDEN_PROC_NAME) it
// declares itself ready through the client library (IAMResMgrReady, which
// asks again while warden does not take it yet, for up to 5 s), optionally
// subscribes to system-state changes on its base-service channel "warden"
// (request 5 + name, on a connection of its own that waits up to 5 s for
// warden's end; it then also serves the system-state pipe warden opens
// towards it, answering 1), and sends heartbeats towards "warden". It ends
// with 0 on SIGTERM or SIGINT, or after --exit-after milliseconds with
// --exit-code. Unknown arguments are ignored, so it can stand in for any
// configured command line; --help or -h as the first argument prints the
// synopsis and ends with 0.
//
// When PROCMGR_EVENTS names a file, one line per step is appended to it
// ("asking-ready NAME pid=P" before the ready, "ready NAME pid=P rc=R" with the library's result, "subscribed NAME
// pid=P rc=R" with the answer byte or a negative errno, "ss-got NAME HEX" per system-state request, "exiting NAME
// pid=P code=C"), so a test reads one order of events with the process manager's.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipelink.h"
#include "pipeopen/pipe_open.h"
#include "pulsecheck.h"
#include "resmgr_ready.h"

namespace {

volatile sig_atomic_t stopSignal = 0;

void OnSignal(int sig) {
    stopSignal = sig;
}

void Event(const std::string &line) {
    const char *path = getenv("PROCMGR_EVENTS");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    std::string whole = line + "\n";
    (void)!write(fd, whole.data(), whole.size());
    close(fd);
}

// One request on the channel; the answer byte, or a negative errno.
int Ask(int fd, uint8_t type, const std::string &name) {
    std::vector<uint8_t> payload(1, type);
    payload.insert(payload.end(), name.begin(), name.end());
    EzcomRequest request{0, payload.data(), static_cast<uint32_t>(payload.size())};
    EzcomResponse response{};
    int rc = EzcomTimedRPCSync(fd, &request, &response, 2000);
    if (rc == 0) {
        rc = (response.size == 1 && response.data != nullptr) ? response.data[0] : -EPROTO;
    }
    DestroyResponse(&response);
    return rc;
}

// The pipe on which warden delivers system states: every request is recorded
// byte for byte and answered with 1 (taken).
int ServeSystemStates(const std::string &name) {
    EzcomOpenAttr attr = PipeOpenAttr("warden", [name](int fd, EzcomRequest *request) {
        if (request == nullptr) {
            return;
        }
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (uint32_t i = 0; request->data != nullptr && i < request->size; i++) {
            hex += kHex[request->data[i] >> 4];
            hex += kHex[request->data[i] & 0xF];
        }
        Event("ss-got " + name + " " + (hex.empty() ? "-" : hex));
        uint8_t taken = 1;
        EzcomResponse response{request->id, &taken, 1};
        EzcomSendResponse(fd, &response);
    });
    return EzcomOpen(&attr);
}

const char kUsage[] =
    "usage: test_resmgr [--subscribe] [--no-ready] [--no-heartbeat] [--exit-after MS]\n"
    "                   [--exit-code N] [ARGS...]\n"
    "       test_resmgr --help | -h\n"
    "A resource manager for tests and demos, started by the process manager under\n"
    "its name (WARDEN_PROC_NAME): it declares itself ready to warden, optionally\n"
    "subscribes to system states, beats towards warden, and ends with 0 on SIGTERM\n"
    "or SIGINT, or after --exit-after MS with --exit-code N. Other arguments are\n"
    "ignored. Its steps go to the file PROCMGR_EVENTS names.\n";

// Only as the first argument: further ones may be any configured command line's.
bool AsksForHelp(int argc, char **argv) {
    std::string first = argc > 1 ? argv[1] : "";
    return first == "--help" || first == "-h";
}

struct Options {
    bool subscribe = false;
    bool ready = true;
    bool heartbeat = true;
    long exitAfterMs = -1;
    int exitCode = 0;
};

Options Parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--subscribe") {
            o.subscribe = true;
        } else if (arg == "--no-ready") {
            o.ready = false;
        } else if (arg == "--no-heartbeat") {
            o.heartbeat = false;
        } else if (arg == "--exit-after" && i + 1 < argc) {
            o.exitAfterMs = strtol(argv[++i], nullptr, 10);
        } else if (arg == "--exit-code" && i + 1 < argc) {
            o.exitCode = static_cast<int>(strtol(argv[++i], nullptr, 10));
        }
    }
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    if (AsksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    Options options = Parse(argc, argv);
    const char *own = getenv("WARDEN_PROC_NAME");
    std::string name = own != nullptr ? own : "test_resmgr";
    std::string pid = std::to_string(getpid());

    // Beats first: warden watches from the moment it learns of the start.
    if (options.heartbeat) {
        SendHeartBeatParam param = {10, 1};
        RegisterSendHeartBeat(name.c_str(), static_cast<uint32_t>(name.size()), "warden", 6, &param);
    }
    if (options.ready) {
        Event("asking-ready " + name + " pid=" + pid);
        int rc = IAMResMgrReady();
        Event("ready " + name + " pid=" + pid + " rc=" + std::to_string(rc));
    }
    int fd = -1;
    int stateFd = -1;
    if (options.subscribe) {
        EzcomOpenAttr attr = PipeOpenAttr("warden");
        attr.optionA = 5000;
        attr.isServer = false;
        fd = OpenPipeRetryOnce(attr);
        stateFd = ServeSystemStates(name);
        int rc = fd > 0 ? Ask(fd, 5, name) : fd;
        Event("subscribed " + name + " pid=" + pid + " rc=" + std::to_string(rc));
    }

    // Sleeps in small steps so a signal or the time limit ends it promptly.
    long waitedMs = 0;
    while (stopSignal == 0 && (options.exitAfterMs < 0 || waitedMs < options.exitAfterMs)) {
        usleep(10000);
        waitedMs += 10;
    }
    int code = stopSignal != 0 ? 0 : options.exitCode;
    Event("exiting " + name + " pid=" + pid + " code=" + std::to_string(code));
    if (options.heartbeat) {
        UnregisterSendHeartBeat();
    }
    if (options.ready) {
        IAMRetrieveService();
    }
    if (fd > 0) {
        EzcomClose(fd);
    }
    if (stateFd > 0) {
        EzcomClose(stateFd);
    }
    return code;
}
