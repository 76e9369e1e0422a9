// A process of the peer instance as the peer synchroniser passes it to the
// application table, and the callback that carries a list of them.
#ifndef WARDEN_BASE_SYNC_PROC_INFO_H
#define WARDEN_BASE_SYNC_PROC_INFO_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace VuIam {

struct IAMSyncProcInfo {
    std::string name;
    uint32_t pid = 0;
    uint32_t gid = 0;
    uint32_t state = 0;  // AppProcState value
    std::string info;    // the process's security context on the peer's side
};

using RemoteProcChangeCallback = std::function<void(const std::vector<IAMSyncProcInfo> &)>;

}  // namespace VuIam

#endif
