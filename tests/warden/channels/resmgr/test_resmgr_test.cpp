// The test resource manager against a plain pipe server that plays warden:
// it registers its path, then answers each forwarded request as its plan says.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pipelink.h"
#include "testsupport/temp_dir.h"
#include "test_resmgr.h"

namespace {

// A null pointer gives an empty vector, so an answer without data compares equal to {}.
std::vector<uint8_t> Bytes(const uint8_t *data, uint32_t size) {
    return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}

TEST(TestResMgr, RegistersThenAnswersAsPlanned) {
    testsupport::TempDir dir;  // outlives the manager, which it holds the pipes of
    std::string root = dir.path();
    setenv("PIPELINK_DIR", (root + "/pipes/").c_str(), 1);
    // One plan entry per forwarded request, used in order, matching the steps table below.
    TestResMgr rm("rm", "/res/a", "answer:aabb,empty,delay:300:cc,silent,die");
    ASSERT_GT(rm.pid(), 0);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> registration;
    EzcomOpenAttr attr{};
    // The pipe name holds the manager's pid, so the server can be opened only after the manager
    // has reported it.
    std::string pipe = "rm__" + std::to_string(rm.pid()) + "__10000";
    attr.name = pipe.c_str();
    attr.callback = [&](int fd, EzcomRequest *request) {
        if (request == nullptr) return;
        uint8_t reply[32] = {};
        int32_t result = 1;
        memcpy(reply + 12, &result, 4);
        EzcomResponse response{request->id, reply, sizeof(reply)};
        EzcomSendResponse(fd, &response);
        // The reply has already gone out here, so the manager may print its result before
        // registration is filled; the test therefore waits on changed as well.
        std::lock_guard<std::mutex> guard(mutex);
        registration = Bytes(request->data, request->size);
        changed.notify_all();
    };
    attr.optionA = -1;
    attr.gid = -1;
    attr.pid = rm.pid();
    attr.isServer = true;
    attr.domain = 1;
    int fd = EzcomOpen(&attr);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(rm.ReadLine(), "registered result=1");
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return !registration.empty(); }));
    }
    // Header (pid, command 0, payload 20 + 23) and the two string items.
    ASSERT_EQ(registration.size(), 32u + 16 + 3 + 16 + 7);
    uint32_t word = 0;
    memcpy(&word, registration.data(), 4);
    EXPECT_EQ(word, static_cast<uint32_t>(rm.pid()));
    memcpy(&word, registration.data() + 4, 4);
    EXPECT_EQ(word, 0u);
    // The 32-byte header and a 16-byte item head put the first value at 48; its 3 bytes and the
    // next head put the second at 67.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(registration.data()) + 48, 3), std::string("rm\0", 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(registration.data()) + 67, 7),
              std::string("/res/a\0", 7));

    uint8_t forwarded[40] = {2, 0, 0, 0};
    struct Step {
        const char *what;
        int rc;
        std::vector<uint8_t> answer;
        int atLeastMs;
    } steps[] = {
        {"answer", 0, {0xaa, 0xbb}, 0},  {"empty", 0, {}, 0}, {"delay", 0, {0xcc}, 300},
        {"silent", -ETIMEDOUT, {}, 0},  {"die", -EPIPE, {}, 0},
    };
    for (const auto &step : steps) {
        EzcomRequest request{0, forwarded, sizeof(forwarded)};
        EzcomResponse response{};
        auto start = std::chrono::steady_clock::now();
        // The 1000 ms limit leaves room for the 300 ms delay and is what ends the silent step with
        // -ETIMEDOUT. The die step must come last, since no manager is left to answer after it.
        int rc = EzcomTimedRPCSync(fd, &request, &response, 1000);
        auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(rc, step.rc) << step.what;
        EXPECT_EQ(Bytes(response.data, response.size), step.answer) << step.what;
        EXPECT_GE(tookMs.count(), step.atLeastMs) << step.what;
        DestroyResponse(&response);
        // The manager prints each request, even one it leaves unanswered, so reading one line per
        // step keeps output and steps matched. The 40 bytes make 80 hex digits, all zero but the
        // leading 02.
        EXPECT_EQ(RequestHex(rm.ReadLine()), std::string(80, '0').replace(0, 2, "02")) << step.what;
    }
    EzcomClose(fd);
    unsetenv("PIPELINK_DIR");
}

}  // namespace
