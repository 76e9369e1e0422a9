// Registration and open packets through the dispatcher to warden's routing
// handlers. The first byte picks the sender: bit 0 the resource manager
// "rm" (else the application "app"), bit 1 a process of the peer instance.
// The rest is the packet. "rm" serves /res/a on a channel no one has
// connected, so routed opens are built and forwarded in full and fail fast.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "fuzz_quiet_log.h"
#include "fuzz_scratch_dir.h"
#include "gen_proc_info.h"
#include "iam_comm_service.h"
#include "warden/access/permission_manager.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/channels/RouterTable.h"
#include "warden/channels/VfsComm.h"

using namespace VuIam;

namespace {

void SetUpOnce() {
    FuzzSilenceLog();
    const std::string &root = FuzzScratchDir();
    setenv("WARDEN_FS_ROOT", root.c_str(), 1);
    setenv("PIPELINK_DIR", (root + "/pipes/").c_str(), 1);
    std::string folder = root + "/etc/kvt/base-plat/resconfig";
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed) abort();
    std::ofstream(folder + "/resource_config.fc") << "/res/a -q system_u:object_r:a_t:s0 -agent -single_service rm\n"
                                                     "/res/b -q system_u:object_r:b_t:s0 -agent -single_service rm\n";
    PermissionManager::GetInstance()->LoadResourceConfig();
    // A pid that never connects: the channel is open, its far end absent.
    if (CreateVfsChannel(IAMAppInfo{"rm", 0x7FFFFFF0u, 0, 0, 0}, PROCESS_MANAGER, "c", "c") != 0) abort();
    RegisterVfsHandlers();
}

void ResetRoutes() {
    RouterTableLock lock;
    RemoveRouterItemsOfResMgr("rm");
    Routes().AddRouterItem(RouterItem{"/res/a", "rm"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        SetUpOnce();
        return true;
    }();
    (void)once;
    if (size < 1 || size > 70000) {
        return 0;
    }
    ResetRoutes();
    bool fromManager = (data[0] & 1) != 0;
    int32_t source = (data[0] & 2) != 0 ? REMOTE_WARDEN : PROCESS_MANAGER;
    size_t length = size - 1;
    // A buffer of exactly the packet's size, so any read past it is caught.
    auto *copy = static_cast<uint8_t *>(malloc(length != 0 ? length : 1));
    if (copy == nullptr) {
        return 0;
    }
    if (length != 0) {
        memcpy(copy, data + 1, length);
    }
    auto record = std::make_shared<GenProcInfo>(fromManager ? 0x7FFFFFF0u : 100, 0, fromManager ? "rm" : "app",
                                                "system_u:object_r:app_t:s0", source);
    std::weak_ptr<GenProcInfo> weak = record;
    // Descriptor 0 is never an endpoint: the handlers' answers go nowhere.
    EzcomRequest request{7, length != 0 ? copy : nullptr, static_cast<uint32_t>(length)};
    IamCommServiceHandle(0, &request, weak);
    free(copy);
    return 0;
}
