// The plain device-log file shared by threads: every call is one whole line,
// however the threads interleave, and a rotation meanwhile loses nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "trove.h"
#include "testsupport/files.h"

namespace {

using testsupport::ReadLines;

TEST(TroveConcurrency, ThreadsWriteWholeLines)
{
    const int threads = 4;
    const int perThread = 2000;
    std::string path = "/tmp/trove_threads_" + std::to_string(getpid());
    setenv("TROVE_LOG_FILE", path.c_str(), 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([t] {
            // Level 1 and module 7 give the "[1][7]" prefix checked below. Thread and line number
            // make each text unique.
            for (int i = 0; i < perThread; i++) DlogInfoInner(7, "thread %d line %d\n", t, i);
        });
    }
    std::thread rotator([&] {
        for (int r = 0; r < 5; r++) {
            // The result is ignored because the file may not exist at that moment, for instance
            // when no line was written since the last rename.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            (void)rename(path.c_str(), (path + "." + std::to_string(r)).c_str());
        }
    });
    for (auto &w : workers) w.join();
    rotator.join();
    unsetenv("TROVE_LOG_FILE");
    std::set<std::string> seen;
    size_t total = 0;
    // Five renames leave at most these six files. They are read only after all threads have ended,
    // so lines still written to a renamed file are counted too.
    for (const std::string &file : {path, path + ".0", path + ".1", path + ".2", path + ".3", path + ".4"}) {
        for (const auto &line : ReadLines(file)) {
            EXPECT_EQ(line.rfind("[1][7] thread ", 0), 0u) << line;
            seen.insert(line);
            total++;
        }
        unlink(file.c_str());
    }
    // 4 times 2000 is 8000: a lower total means lost lines, and a smaller set than total means
    // repeated ones.
    EXPECT_EQ(total, static_cast<size_t>(threads * perThread));
    EXPECT_EQ(seen.size(), total);
}

}  // namespace
