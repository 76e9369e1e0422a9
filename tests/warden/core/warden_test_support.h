// Helpers of warden's tests: private temp folders, files, and the log lines
// that the client library writes to WARDEN_LOG_FILE.
#ifndef TESTS_WARDEN_CORE_WARDEN_TEST_SUPPORT_H
#define TESTS_WARDEN_CORE_WARDEN_TEST_SUPPORT_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/proc_figures.h"
#include "testsupport/temp_dir.h"

namespace wardentest {

using testsupport::TempDir;

using testsupport::ReadFile;
using testsupport::ReadLines;

// The names in a folder; empty when it cannot be read.
inline std::vector<std::string> EntriesOf(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

// The descriptors and threads of a process.
struct Footprint {
    size_t fds = 0;
    size_t threads = 0;
};

inline Footprint FootprintOf(pid_t pid) {
    return Footprint{EntriesOf("/proc/" + std::to_string(pid) + "/fd").size(),
                     static_cast<size_t>(testsupport::ReadProcFigures(pid).threads)};
}

// What each of pid's descriptors is, one per line (a socket with the path it
// is bound to, when it has one): for the message of a footprint check.
inline std::string DescribeFds(pid_t pid) {
    std::map<std::string, std::string> unixPaths;  // "socket:[INODE]" -> path
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string skip, inode, path;
        for (int i = 0; i < 6; ++i) fields >> skip;
        fields >> inode >> path;
        unixPaths["socket:[" + inode + "]"] = path;
    }
    std::string out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    for (const std::string &fd : EntriesOf(dir)) {
        std::error_code error;
        std::string target = std::filesystem::read_symlink(dir + fd, error).string();
        auto bound = unixPaths.find(target);
        out += fd + " " + target + (bound != unixPaths.end() && !bound->second.empty() ? " " + bound->second : "") + "\n";
    }
    return out;
}

// A process's footprint at rest, and what its descriptors were then: a
// client's retries open and close a socket now and then, so it is the lowest
// of a few looks.
struct FootprintAtRest {
    Footprint figures;
    std::string fds;  // DescribeFds at the lowest look
};

inline FootprintAtRest FootprintAtRestOf(pid_t pid) {
    FootprintAtRest rest{FootprintOf(pid), DescribeFds(pid)};
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Footprint now = FootprintOf(pid);
        if (now.fds < rest.figures.fds) {
            rest.fds = DescribeFds(pid);
        }
        rest.figures.fds = std::min(rest.figures.fds, now.fds);
        rest.figures.threads = std::min(rest.figures.threads, now.threads);
    }
    return rest;
}

// The VFS channels ("NAME__PID__10000") whose socket files are in dir.
inline std::set<std::string> ChannelPipesIn(const std::string &dir) {
    std::set<std::string> pipes;
    for (const std::string &name : EntriesOf(dir)) {
        if (name.find("__10000") != std::string::npos) pipes.insert(name);
    }
    return pipes;
}

// Writes the file, making the folders above it first.
inline void WriteFile(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testsupport::WriteFile(path, text);
}

// The escaping of the log file: '\\', newline and control bytes.
inline std::string EscapeLogText(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct LogLine {
    int level = 0;
    unsigned type = 0;
    std::string source;
    int line = 0;
    std::string text;  // escaped as in the file
};

inline std::vector<LogLine> ParseLog(const std::string &path) {
    std::vector<LogLine> result;
    for (const auto &raw : ReadLines(path)) {
        std::istringstream in(raw);
        LogLine entry;
        in >> entry.level >> entry.type >> entry.source >> entry.line;
        in.get();  // the blank before the text
        std::getline(in, entry.text);
        result.push_back(entry);
    }
    return result;
}

// "<level> <type> <source> <text>" per line, without the source line number.
inline std::vector<std::string> LogSummary(const std::string &path) {
    std::vector<std::string> out;
    for (const auto &e : ParseLog(path)) {
        out.push_back(std::to_string(e.level) + " " + std::to_string(e.type) + " " + e.source + " " + e.text);
    }
    return out;
}

// "<level> <type> <text>" per line: the summary without source and line.
inline std::vector<std::string> LogTexts(const std::string &path) {
    std::vector<std::string> out;
    for (const auto &e : ParseLog(path)) {
        out.push_back(std::to_string(e.level) + " " + std::to_string(e.type) + " " + e.text);
    }
    return out;
}

// Whether a line of LogTexts(path) is exactly text.
inline bool HasLogText(const std::string &path, const std::string &text) {
    for (const auto &line : LogTexts(path)) {
        if (line == text) return true;
    }
    return false;
}

// The summary form of one expected line; text holds real newlines.
inline std::string Logged(int level, unsigned type, const std::string &source, const std::string &text) {
    return std::to_string(level) + " " + std::to_string(type) + " " + source + " " + EscapeLogText(text);
}

// Index of the first summary line of the log file equal to line; -1 when none.
inline long LogLineIndex(const std::string &path, const std::string &line) {
    auto lines = LogSummary(path);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) return static_cast<long>(i);
    }
    return -1;
}

// Points WARDEN_LOG_FILE at a file of this test for the object's lifetime.
class LogCapture {
  public:
    explicit LogCapture(const TempDir &dir) : path_(dir / "warden.log") {
        unlink(path_.c_str());
        setenv("WARDEN_LOG_FILE", path_.c_str(), 1);
    }
    ~LogCapture() { unsetenv("WARDEN_LOG_FILE"); }
    std::vector<std::string> Lines() const { return LogSummary(path_); }
    void Clear() const { unlink(path_.c_str()); }
    bool Has(const std::string &expected) const {
        for (const auto &line : Lines()) {
            if (line == expected) {
                return true;
            }
        }
        return false;
    }
    // How many lines are exactly expected: what an action adds, where
    // another thread may have written the same line before it.
    long Count(const std::string &expected) const {
        const std::vector<std::string> lines = Lines();
        return static_cast<long>(std::count(lines.begin(), lines.end(), expected));
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace wardentest

#endif
