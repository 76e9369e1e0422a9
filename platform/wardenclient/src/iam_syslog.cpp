#include "iam_syslog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

void AppendToLogFile(const std::string &line) {
    const char *path = std::getenv("WARDEN_LOG_FILE");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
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
    syslog(level, "[%s:%d][type %u] %s", source.c_str(), line, logType, text);
    AppendToLogFile(std::to_string(level) + " " + std::to_string(logType) + " " + source + " " +
                    std::to_string(line) + " " + Escape(text) + "\n");
}

}  // namespace VuIam
