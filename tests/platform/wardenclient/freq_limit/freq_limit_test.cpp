/*
 * Exercises the open limiter through two calls: IamUpdateFreqLimit sets, changes or removes a
 * service's limit, and IamCheckFrequency asks whether one more open passes. Limits outlive the
 * call that set them and are shared by the tests of one process, so each test sets its limits back
 * to 0 before it ends. The window runs on real time, which is why one test sleeps for a little
 * over a second.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "iam_freq_limit.h"
#include "testsupport/files.h"

using namespace VuIam;

namespace {

// Makes the given number of checks back to back and counts those that pass, so a result below that
// number shows where the limit cut in.
int Allowed(const std::string &process, const std::string &path, int times) {
    int allowed = 0;
    for (int i = 0; i < times; i++) allowed += IamCheckFrequency(process, path) ? 1 : 0;
    return allowed;
}

TEST(FreqLimit, WithoutALimitEveryOpenPasses) {
    EXPECT_EQ(Allowed("app", "/res/free", 500), 500);
}

TEST(FreqLimit, LimitCountsPerProcessAndServiceWithinOneSecond) {
    ASSERT_EQ(IamUpdateFreqLimit("/res/limited", 2), 0);
    EXPECT_EQ(Allowed("app", "/res/limited", 5), 2);
    EXPECT_EQ(Allowed("other", "/res/limited", 5), 2) << "each process has its own window";
    EXPECT_EQ(Allowed("app", "/res/unlimited", 5), 5) << "other services are not limited";
    // The window slides: a second later the opens are allowed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    // Of these five opens two pass, and the next step builds on exactly those two.
    EXPECT_EQ(Allowed("app", "/res/limited", 5), 2);
    // Raising the limit keeps the opens already counted.
    ASSERT_EQ(IamUpdateFreqLimit("/res/limited", 3), 0);
    // Two opens are in the window and the limit is now 3, so one of five passes. Had the three
    // refused opens been counted too, the window would hold five and none would pass.
    EXPECT_EQ(Allowed("app", "/res/limited", 5), 1);
    // 0 removes the limit.
    ASSERT_EQ(IamUpdateFreqLimit("/res/limited", 0), 0);
    EXPECT_EQ(Allowed("app", "/res/limited", 50), 50);
}

TEST(FreqLimit, UpdateResultTable) {
    struct Case {
        const char *service;
        int32_t limit;
        int expected;
    } cases[] = {
        {"/res/t", -1, -EINVAL}, {"/res/t", INT32_MIN, -EINVAL}, {"/res/t", 1, 0},
        {"/res/t", 7, 0},        {"/res/t", 0, 0},               {"/res/never-set", 0, 0},
        {"", 1, 0},              {"", 0, 0},
    };
    // The rows run in order on the same limits, and the last row for /res/t removes its limit.
    // Removing a limit that was never set also returns 0.
    for (const auto &c : cases) {
        EXPECT_EQ(IamUpdateFreqLimit(c.service, c.limit), c.expected) << c.service << " " << c.limit;
    }
    // A refused limit sets nothing.
    EXPECT_EQ(Allowed("app", "/res/t", 20), 20);
}

TEST(FreqLimit, AtMost1024ServicesCarryALimit) {
    for (size_t i = 0; i < IAM_FREQ_SERVICE_MAX; i++) {
        ASSERT_EQ(IamUpdateFreqLimit("/res/s" + std::to_string(i), 1), 0) << i;
    }
    // The table is full, so a new service is refused with -ENOSPC and stays unlimited: all three
    // opens on the next line pass.
    EXPECT_EQ(IamUpdateFreqLimit("/res/one-too-many", 1), -ENOSPC);
    EXPECT_EQ(Allowed("app", "/res/one-too-many", 3), 3);
    EXPECT_EQ(IamUpdateFreqLimit("/res/s7", 4), 0) << "a limited service may still change";
    EXPECT_EQ(IamUpdateFreqLimit("/res/s7", 0), 0);
    EXPECT_EQ(IamUpdateFreqLimit("/res/one-too-many", 1), 0) << "a removed limit frees its place";
    EXPECT_EQ(Allowed("app", "/res/one-too-many", 3), 1);
    // This pass includes /res/s7, whose limit is already gone; removing it again still returns 0.
    for (size_t i = 0; i < IAM_FREQ_SERVICE_MAX; i++) {
        ASSERT_EQ(IamUpdateFreqLimit("/res/s" + std::to_string(i), 0), 0);
    }
    ASSERT_EQ(IamUpdateFreqLimit("/res/one-too-many", 0), 0);
}

TEST(FreqLimit, CallsAreJournalled) {
    char dir[] = "/tmp/freq_limit_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string journal = std::string(dir) + "/journal";
    setenv("STUB_JOURNAL", journal.c_str(), 1);
    IamUpdateFreqLimit("/res/j x", 1);
    IamCheckFrequency("app", "/res/j x");
    IamCheckFrequency("app", "/res/j x");
    IamUpdateFreqLimit("/res/j x", -3);
    IamUpdateFreqLimit("/res/j x", 0);
    unsetenv("STUB_JOURNAL");
    std::vector<std::string> lines = testsupport::ReadLines(journal);
    // A space in a service name is written as \s, which keeps the fields of a line separable by
    // spaces. The refused limit of -3 is journalled too, with -EINVAL as ret=-22.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "wardenclient IamUpdateFreqLimit service=/res/j\\sx limit=1 ret=0",
                         "wardenclient IamCheckFrequency process=app path=/res/j\\sx allowed=1",
                         "wardenclient IamCheckFrequency process=app path=/res/j\\sx allowed=0",
                         "wardenclient IamUpdateFreqLimit service=/res/j\\sx limit=-3 ret=-22",
                         "wardenclient IamUpdateFreqLimit service=/res/j\\sx limit=0 ret=0",
                     }));
    unlink(journal.c_str());
    rmdir(dir);
}

}  // namespace
