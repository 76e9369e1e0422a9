/*
 * Readiness calls of a resource manager towards warden. The resource manager
 * is the client end of its base-service channel: the pair-local pipe
 * "warden" (domain 0), which warden serves under the resource manager's
 * name. "Ready" is request type 4 carrying the own name; warden answers one
 * byte, 0 for success. Giving the service back closes the channel, which
 * warden sees as the resource manager's disconnect.
 *
 * Each call is journalled as "wardenclient <function> pid=<pid>"; a test may
 * force a result with STUB_RC_IAMResMgrReady / STUB_RC_IAMRetrieveService,
 * and the call then does not talk to warden.
 */
#include "resmgr_ready.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "env_manager.h"
#include "pipelink.h"
#include "pipeopen/pipe_open.h"
#include "stubkit/stubkit.h"

namespace {

constexpr uint8_t kReadyRequest = 4;
// How long to wait for warden's end of the channel, and for its answer.
constexpr int kWaitMs = 1000;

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
int OpenChannelLocked() {
    if (channelFd > 0) {
        return channelFd;
    }
    EzcomOpenAttr attr = PipeOpenAttr("warden");
    attr.optionA = kWaitMs;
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
    std::lock_guard<std::mutex> guard(channelMutex);
    int fd = OpenChannelLocked();
    if (fd <= 0) {
        return Fail(fd < 0 ? fd : -EIO);
    }
    std::vector<uint8_t> payload(1, kReadyRequest);
    payload.insert(payload.end(), name, name + strlen(name));
    EzcomRequest request{0, payload.data(), static_cast<uint32_t>(payload.size())};
    EzcomResponse response{};
    int rc = EzcomTimedRPCSync(fd, &request, &response, kWaitMs);
    bool accepted = rc == 0 && response.data != nullptr && response.size == 1 && response.data[0] == 0;
    DestroyResponse(&response);
    if (rc < 0 || !accepted) {
        // A channel that failed, or whose ready was refused (it may be a
        // predecessor's that warden is closing), is opened anew by the next
        // attempt.
        EzcomClose(fd);
        channelFd = -1;
        return Fail(rc < 0 ? rc : -EPERM);
    }
    return 0;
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
