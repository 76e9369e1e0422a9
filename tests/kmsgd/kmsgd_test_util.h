// Small helpers shared by the kmsgd tests: temp folders, files, journals.
#ifndef TESTS_KMSGD_TEST_UTIL_H
#define TESTS_KMSGD_TEST_UTIL_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// While alive, makes sure no open of the FIFO at path waits longer than a
// few seconds: it then opens the FIFO itself, which ends any such wait and
// shows up as a slow test. An empty path guards nothing.
class FifoGuard {
  public:
    explicit FifoGuard(std::string path) : path_(std::move(path)) {
        if (path_.empty()) return;
        start_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_cv_.wait_for(lock, std::chrono::seconds(3), [this] { return done_; })) {
                int fd = open(path_.c_str(), O_RDWR | O_NONBLOCK);
                if (fd >= 0) close(fd);
            }
        });
    }
    ~FifoGuard() {
        if (path_.empty()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start_, std::chrono::seconds(2)) << "waited on " << path_;
    }
    FifoGuard(const FifoGuard &) = delete;
    FifoGuard &operator=(const FifoGuard &) = delete;

  private:
    std::string path_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace kmsgd_test

#endif
