// Base-service channels: one pipe per resource manager, on which it declares
// itself ready and subscribes to system states. Each request is answered with
// one byte, 0 for success and 1 for failure.
#ifndef WARDEN_CHANNELS_BASE_SERVICE_COMM_H
#define WARDEN_CHANNELS_BASE_SERVICE_COMM_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "pipelink.h"

namespace VuIam {

enum ResMgrRequestType : uint8_t {
    RES_MGR_REQUEST_0 = 0,
    RES_MGR_REQUEST_1 = 1,
    RES_MGR_REQUEST_2 = 2,
    RES_MGR_REJECTED = 3,
    RES_MGR_READY = 4,
    RES_MGR_REG_ALL_SYSTEM_STATE = 5,
};

// A ready on the channel of the process pid of the resource manager name:
// 0 when taken, else a negative error, which the resource manager is
// answered as a failure.
using ResMgrReadyCallback = std::function<int(const std::string &name, uint32_t pid)>;

// 0, or a negative error. The first accepted callback is kept for good. Only
// the process pid (0: any) may connect to the channel, and a ready on it
// names that process. A channel listed under the name for the same pid is
// kept; one for another pid is closed and replaced.
int CreateBaseServiceChannel(const std::string &name, uint32_t pid, uint32_t gid,
                             const ResMgrReadyCallback &readyCallback);
// Closes and unlists the name's channel and drops its subscription. The
// caller serialises creation and removal per name.
int RemoveBaseServiceChannel(const std::string &name);
std::unordered_set<std::string> GetRegAllSystemStateResMgrs();
// Receive callback of every base-service channel; null request: the resource manager is gone.
void BaseServiceChannelHandler(int fd, EzcomRequest *request);
// The name listed for fd, "" when none.
std::string GetResMgrNameByFd(int fd);

}  // namespace VuIam

#endif
