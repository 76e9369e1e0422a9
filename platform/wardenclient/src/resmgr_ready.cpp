/*
 * Readiness calls of a resource manager towards warden. The resource manager
 * is the client end of its base-service channel: the pair-local pipe
 * "warden" (domain 0), which warden serves under the resource manager's
 * name. "Ready" is request type 4 carrying the own name; warden answers one
 * byte, 0 for success. Giving the service back closes the channel, which
 * warden sees as the resource manager's disconnect.
 *
 * Right after a restart warden may still be replacing the predecessor's
 * channel: the open is refused or the ready answered with the failure byte.
 * The ready then asks again on a new channel, within a bounded time.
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
// How long to wait for warden's end of the channel, and for its answer.
constexpr int kWaitMs = 1000;
// How long a ready keeps asking on new channels: warden's time-out for the
// system-state stage, after which asking is pointless.
constexpr int kReadyBoundMs = 5000;
// The pause before asking again, to give warden time to list the new channel.
constexpr int kAskAgainPauseMs = 50;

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

int Fail(int code) {
    errno = -code;
    return code;
}

// One ready on the channel: 0 when accepted, -EPERM when answered with the
// failure byte, else the open's or the call's error. Callers hold channelMutex.
int AskReadyLocked(std::vector<uint8_t> &payload, int waitMs) {
    int fd = OpenChannelLocked(waitMs);
    if (fd <= 0) {
        return fd < 0 ? fd : -EIO;
    }
    EzcomRequest request{0, payload.data(), static_cast<uint32_t>(payload.size())};
    EzcomResponse response{};
    int rc = EzcomTimedRPCSync(fd, &request, &response, waitMs);
    bool accepted = rc == 0 && response.data != nullptr && response.size == 1 && response.data[0] == 0;
    DestroyResponse(&response);
    if (rc < 0 || !accepted) {
        // A channel that failed or refused is opened anew by the next attempt.
        EzcomClose(fd);
        channelFd = -1;
        return rc < 0 ? rc : -EPERM;
    }
    return 0;
}

// The channel was not yet this process's: warden refused the connection
// (its channel is still the predecessor's, or it was closing) or refused the
// ready (the table does not yet take this process for the live one).
bool NotYetOwnChannel(int rc) {
    return rc == -EACCES || rc == -ECONNREFUSED || rc == -EPERM;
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
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReadyBoundMs);
    std::lock_guard<std::mutex> guard(channelMutex);
    for (;;) {
        // No attempt waits past the bound.
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int rc = AskReadyLocked(payload, static_cast<int>(std::max(1LL, std::min<long long>(kWaitMs, left))));
        if (rc == 0) {
            return 0;
        }
        if (!NotYetOwnChannel(rc) || Clock::now() + std::chrono::milliseconds(kAskAgainPauseMs) >= deadline) {
            return Fail(rc);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kAskAgainPauseMs));
    }
}

int IAMRetrieveService(void) {
    int result = 0;
    if (Forced("IAMRetrieveService", &result)) {
        return result;
    }
    std::lock_guard<std::mutex> guard(channelMutex);
    if (channelFd > 0) {
        EzcomClose(channelFd);
        channelFd = -1;
    }
    return 0;
}
