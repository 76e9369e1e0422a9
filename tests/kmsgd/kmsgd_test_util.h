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

#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace kmsgd_test {

using testsupport::TempDir;
using testsupport::ReadFile;
using testsupport::ReadLines;
using testsupport::WriteFile;

inline size_t CountContaining(const std::vector<std::string> &lines, const std::string &needle) {
    size_t n = 0;
    for (const auto &line : lines) n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

// Polls every 5 ms, for at most 20 s unless told otherwise.
using testsupport::WaitFor;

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
