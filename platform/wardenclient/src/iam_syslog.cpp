#include "iam_syslog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nodestructor/no_destructor.h"

namespace VuIam {
namespace {

constexpr size_t kTextMax = 4096;

// "/a/b/Warden.cpp" -> "Warden"
std::string SourceName(const char *file) {
    if (file == nullptr) {
        return "unknown";
    }
    const char *base = std::strrchr(file, '/');
    std::string name = base != nullptr ? base + 1 : file;
    size_t dot = name.find('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

std::string Escape(const char *text) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        if (*p == '\\') {
            out += "\\\\";
        } else if (*p == '\n') {
            out += "\\n";
        } else if (*p < 0x20 || *p == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

// Whether a log daemon listens on the system log socket. Without one, every
// syslog() call creates a socket, fails to connect and closes it again, a
// cost paid on every line of every open. So the socket is tried at most once
// per interval, with the same connect syslog() makes; in between, lines are
// handed to syslog() only while a daemon was found listening. A line logged
// while none listens is lost either way.
class SystemLogSink {
  public:
    bool Listening() {
        int64_t now = MonotonicNs();
        int64_t due = nextCheckNs_.load(std::memory_order_relaxed);
        // One thread checks per interval; the others keep the last answer.
        if (now >= due &&
            nextCheckNs_.compare_exchange_strong(due, now + kCheckIntervalNs, std::memory_order_relaxed)) {
            listening_.store(DaemonListens(), std::memory_order_relaxed);
        }
        return listening_.load(std::memory_order_relaxed);
    }

  private:
    static constexpr int64_t kCheckIntervalNs = 1000000000;

    static int64_t MonotonicNs() {
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    // Only a missing socket or one nobody listens on counts as absent; any
    // other failure is left to syslog() to handle as it always has.
    static bool DaemonListens() {
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return true;
        }
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, _PATH_LOG, sizeof(addr.sun_path) - 1);
        int rc = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
        int err = errno;
        close(fd);
        return rc == 0 || (err != ENOENT && err != ECONNREFUSED);
    }

    // Until the first check ends, lines go to syslog().
    std::atomic<bool> listening_{true};
    std::atomic<int64_t> nextCheckNs_{0};
};

SystemLogSink &SystemLog() {
    // Never destroyed: threads may still log while the process exits.
    static NoDestructor<SystemLogSink> sink;
    return *sink;
}

const char *LogFilePath() {
    const char *path = std::getenv("WARDEN_LOG_FILE");
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

void AppendToLogFile(const char *path, const std::string &line) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // One write on an O_APPEND descriptor keeps lines of several threads whole.
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

}  // namespace

void IamSyslog(uint32_t logType, int level, int line, const char *file, const char *fmt, ...) {
    char text[kTextMax];
    va_list ap;
    const char *format = fmt != nullptr ? fmt : "";
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (n < 0) {
        text[0] = '\0';
    }
    std::string source = SourceName(file);
    if (SystemLog().Listening()) {
        syslog(level, "[%s:%d][type %u] %s", source.c_str(), line, logType, text);
    }
    const char *path = LogFilePath();
    if (path == nullptr) {
        return;
    }
    AppendToLogFile(path, std::to_string(level) + " " + std::to_string(logType) + " " + source + " " +
                    std::to_string(line) + " " + Escape(text) + "\n");
}

}  // namespace VuIam
