// Shared set-up of the pipelink tests: private pipe folders per test and
// small helpers around the attribute record and waiting.
#ifndef TESTS_PLATFORM_PIPELINK_FIXTURE_H
#define TESTS_PLATFORM_PIPELINK_FIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pipelink.h"
#include "pipeopen/pipe_open.h"
#include "testsupport/temp_dir.h"

// A descriptor closed on scope exit (unless released).
class Pipe {
  public:
    explicit Pipe(int fd) : fd_(fd) {}
    ~Pipe() {
        if (fd_ > 0) {
            EzcomClose(fd_);
        }
    }
    Pipe(Pipe &&other) noexcept : fd_(other.Release()) {}
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    Pipe &operator=(Pipe &&) = delete;
    operator int() const { return fd_; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

class PipelinkTest : public ::testing::Test {
  protected:
    // First member: removed last, after whatever the test left in it.
    testsupport::TempDir temp_;
    void SetUp() override {
        root_ = temp_.path();
        localDir_ = root_ + "/local/";
        peerDir_ = root_ + "/peer/";
        setenv("PIPELINK_DIR", localDir_.c_str(), 1);
        setenv("PIPELINK_PEER_DIR", peerDir_.c_str(), 1);
        unsetenv("PIPELINK_FAIL_OPEN");
        unsetenv("PIPELINK_SELF_NAME");
    }

    static EzcomOpenAttr Attr(const char *name, bool server, EzcomCallback cb = {}, int domain = 1) {
        EzcomOpenAttr a = PipeOpenAttr(name, std::move(cb));
        a.optionA = server ? -1 : 2000;
        a.isServer = server;
        a.domain = domain;
        return a;
    }
    // Opens a pipe that is closed when the returned object goes out of scope,
    // before the state its callback uses (declared earlier) is destroyed.
    [[nodiscard]] static Pipe Open(const EzcomOpenAttr &a) { return Pipe(EzcomOpen(&a)); }

    std::string root_;
    std::string localDir_;
    std::string peerDir_;
};

// A bounded wait for a condition that library threads make true.
class Signal {
  public:
    void Notify(const std::function<void()> &change) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            change();
        }
        cv_.notify_all();
    }
    bool WaitFor(const std::function<bool()> &ready, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), ready);
    }
    std::mutex &mu() { return mu_; }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
};

// Counts this process's open descriptors.
inline int OpenDescriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) count++;
    closedir(dir);
    return count - 3;  // ".", ".." and the directory's own descriptor
}

inline std::string Text(const EzcomRequest &r) {
    return r.data == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(r.data), r.size);
}

inline EzcomRequest Req(std::string &text) {
    return EzcomRequest{0, reinterpret_cast<uint8_t *>(&text[0]), static_cast<uint32_t>(text.size())};
}

#endif
