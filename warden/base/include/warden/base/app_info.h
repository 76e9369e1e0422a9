// An application process as reported by the process manager, the execution
// manager or the peer instance, and who reported it.
#ifndef WARDEN_BASE_APP_INFO_H
#define WARDEN_BASE_APP_INFO_H

#include <cstdint>
#include <string>

namespace VuIam {

enum SourceProcess : int32_t {
    PROCESS_MANAGER = 0,
    EXECUTION_MANAGER = 1,
    REMOTE_WARDEN = 2,
};

struct IAMAppInfo {
    std::string name;
    uint32_t pid;
    uint32_t gid;
    uint32_t state;   // AppProcState value
    uint32_t reason;  // AppExitReason value
};

}  // namespace VuIam

#endif
