/*
 * Readiness calls of a resource manager towards warden. The resource manager
 * is the client end of its base-service channel: the pair-local pipe
 * "warden" (domain 0), which warden serves under the resource manager's
 * name. "Ready" is request type 4 carrying the own name; warden answers one
 * byte, 0 for success. Giving the service back closes the channel, which
 * warden sees as the resource manager's disconnect: warden then closes the
 * channel for good, so a ready never closes it itself.
 *
 * Warden may not take a ready at once: its start report is not taken yet
 * (no channel), the channel still belongs to the predecessor (the connection
 * is refused), or the table does not yet take this process for the live one
 * (the failure byte). One ready asks again, within a bounded time: on the
 * channel it has after an answer, on a new one after a refused connection.
 *
 * Each call is journalled as "wardenclient <function> pid=<pid>"; a test may
 * force a result with STUB_RC_IAMResMgrReady / STUB_RC_IAMRetrieveService,
 * and the call then does not talk to warden.
 */
#include "resmgr_ready.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "env_manager.h"
#include "pipelink.h"
#include "pipeopen/pipe_open.h"
#include "stubkit/stubkit.h"

namespace {

constexpr uint8_t kReadyRequest = 4;
// How long one ready keeps asking: warden's time-out for the system-state
// stage, after which asking is pointless. The open waits for warden's end of
// the channel as long as the bound leaves: the start report that makes warden
// open it may be waiting behind the application's other steps.
constexpr int kReadyBoundMs = 5000;
// How long an ask waits for warden's answer; the last ask before the bound
// still gets the shorter time.
constexpr int kAnswerWaitMs = 1000;
constexpr int kLastAnswerWaitMs = 200;
// The pauses between asks grow from the first to the longest: warden logs
// every ready, and a caller refused for good asks about a dozen times a call.
constexpr int kFirstPauseMs = 50;
constexpr int kLongestPauseMs = 500;

std::mutex channelMutex;
int channelFd = -1;

bool Forced(const char *func, int *result) {
    stub_journal("wardenclient", func, "pid=%ld", static_cast<long>(getpid()));
    long forced = 0;
    if (stub_forced_result(func, &forced) == STUB_FORCED_VALUE) {
        *result = static_cast<int>(forced);
        return true;
    }
    return false;
}

// The channel's descriptor, opened on first use; callers hold channelMutex.
int OpenChannelLocked(int waitMs) {
    if (channelFd > 0) {
        return channelFd;
    }
    EzcomOpenAttr attr = PipeOpenAttr("warden");
    attr.optionA = waitMs;
    attr.isServer = false;
    int fd = OpenPipeRetryOnce(attr);
    if (fd > 0) {
        channelFd = fd;
    }
    return fd;
}

// Callers hold channelMutex; the next ask opens the channel anew.
void ForgetChannelLocked() {
    if (channelFd > 0) {
        EzcomClose(channelFd);
        channelFd = -1;
    }
}

int Fail(int code) {
    errno = -code;
    return code;
}

// One ready: 0 when accepted, -EPERM when answered with the failure byte,
// else the open's or the call's error. Callers hold channelMutex.
int AskReadyLocked(std::vector<uint8_t> &payload, int openWaitMs, int answerWaitMs) {
    int fd = OpenChannelLocked(openWaitMs);
    if (fd <= 0) {
        return fd < 0 ? fd : -EIO;
    }
    EzcomRequest request{0, payload.data(), static_cast<uint32_t>(payload.size())};
    EzcomResponse response{};
    int rc = EzcomTimedRPCSync(fd, &request, &response, answerWaitMs);
    bool accepted = rc == 0 && response.data != nullptr && response.size == 1 && response.data[0] == 0;
    DestroyResponse(&response);
    if (rc == 0) {
        // A refused ready keeps the channel: closing it would make warden
        // close it for good.
        return accepted ? 0 : -EPERM;
    }
    if (rc != -ETIMEDOUT) {
        // Warden closed the channel.
        ForgetChannelLocked();
    }
    return rc;
}

// Warden may still take this process's ready: the connection was refused or
// closed at the handshake (the channel is still a predecessor's, or being
// replaced), no channel or no answer came in time (the start report is not
// taken yet, or warden is busy), or the ready was answered with the failure
// byte (the table does not yet take this process for the live one). A channel
// that warden closed under the caller is not asked again: warden took the
// end or the replacement of this process.
bool MayStillBeTaken(int rc) {
    return rc == -EACCES || rc == -ECONNREFUSED || rc == -ETIMEDOUT || rc == -EPERM;
}

int MsUntil(std::chrono::steady_clock::time_point deadline) {
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                         .count();
    return static_cast<int>(std::max(0LL, left));
}

}  // namespace

int IAMResMgrReady(void) {
    int result = 0;
    if (Forced("IAMResMgrReady", &result)) {
        return result;
    }
    const char *name = VuIam::EnvManager::ProcName();
    if (name == nullptr || name[0] == '\0') {
        return Fail(-EINVAL);
    }
    std::vector<uint8_t> payload(1, kReadyRequest);
    payload.insert(payload.end(), name, name + strlen(name));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyBoundMs);
    std::lock_guard<std::mutex> guard(channelMutex);
    int pauseMs = kFirstPauseMs;
    for (;;) {
        int left = MsUntil(deadline);
        int rc = AskReadyLocked(payload, std::max(1, left),
                                std::min(kAnswerWaitMs, std::max(kLastAnswerWaitMs, left)));
        if (rc == 0) {
            return 0;
        }
        left = MsUntil(deadline);
        if (!MayStillBeTaken(rc) || left == 0) {
            return Fail(rc);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pauseMs, left)));
        pauseMs = std::min(2 * pauseMs, kLongestPauseMs);
    }
}

int IAMRetrieveService(void) {
    int result = 0;
    if (Forced("IAMRetrieveService", &result)) {
        return result;
    }
    std::lock_guard<std::mutex> guard(channelMutex);
    ForgetChannelLocked();
    return 0;
}
