// Small helpers shared by the kmsgd tests: temp folders, files, journals.
#ifndef TESTS_KMSGD_TEST_UTIL_H
#define TESTS_KMSGD_TEST_UTIL_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/temp_dir.h"

namespace kmsgd_test {

using testsupport::TempDir;

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline size_t CountContaining(const std::vector<std::string> &lines, const std::string &needle) {
    size_t n = 0;
    for (const auto &line : lines) n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

// Polls cond every 5 ms for at most timeout; true once it holds.
inline bool WaitFor(const std::function<bool()> &cond,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kmsgd_test

#endif
