// Command 0: a resource manager registers a service it serves.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "warden/channels/RouterTable.h"
#include "warden/channels/VfsComm.h"
#include "warden/channels/VfsRouting.h"
#include "iam_comm_service.h"
#include "warden/access/permission_manager.h"
#include "warden/base/iam_log.h"

namespace VuIam {

int RegisterServiceUnpack(int fd, uint32_t requestId, const IamCommType *&item, std::string &out) {
    // The length comes from the sender: bound it before allocating for it.
    const IamCommType *next = nullptr;
    if (IsInvalidIamComm(item, VFS_STRING_ITEM_MAX, 0)) {
        std::vector<char> value(GetIamCommItemLen(item), '\0');
        next = IamCommProtoPopData(item, DATA_TYPE_STRING, value.size(), value.data());
        if (next != nullptr) {
            out.assign(value.data(), strnlen(value.data(), value.size()));
        }
    }
    if (next == nullptr) {
        IAM_LOG(LOG_ERR, "IAM: RegisterServiceUnpack fail arg is invalid.\n");
        SendVfsResultResponse(fd, requestId, -EINVAL);
        return -1;
    }
    item = next;
    return 0;
}

void RegisterService(int fd, uint32_t requestId, const IamCommType *item,
                     const std::weak_ptr<GenProcInfo> &proc) {
    std::shared_ptr<GenProcInfo> record = AcceptVfsRequest(fd, requestId, item, proc);
    if (record == nullptr) {
        return;
    }
    std::string resMgrName;
    if (RegisterServiceUnpack(fd, requestId, item, resMgrName) != 0) {
        IAM_LOG(LOG_ERR, "Get resMgrName from iamItem fail.\n");
        return;
    }
    std::string serviceName;
    if (RegisterServiceUnpack(fd, requestId, item, serviceName) != 0) {
        IAM_LOG(LOG_ERR, "Get serviceName from iamItem fail.\n");
        return;
    }
    if (!PermissionManager::GetInstance()->IsServiceOfResMgr(serviceName, record->name)) {
        IAM_LOG(LOG_ERR, "Service %s is not managed by resmgr %s.", serviceName.c_str(), record->name.c_str());
        SendVfsResultResponse(fd, requestId, -1);
        return;
    }
    // A manager registers for itself only: a route stored under another
    // name would send this path's opens to that manager and outlive the
    // clean-up of the one that registered it.
    if (resMgrName != record->name) {
        IAM_LOG(LOG_ERR, "Service %s is not managed by resmgr %s.", serviceName.c_str(), resMgrName.c_str());
        SendVfsResultResponse(fd, requestId, -1);
        return;
    }
    int ret = 0;
    {
        // Answered once its own statuses went out, never after other handlers' exchanges.
        RouterTableLock lock{RouterTableLock::AwaitOwnStatuses{}};
        ret = Routes().AddRouterItem(RouterItem{serviceName, resMgrName});
    }
    IAM_LOG(LOG_INFO, "IAM: RegisterService end ret=%d, resMgrName=%s, serviceName=%s.\n", ret,
            resMgrName.c_str(), serviceName.c_str());
    if (ret == 0) {
        ret = static_cast<int>(PermissionManager::GetInstance()->GetEnforceState());
        SetVfsEnforceFlag(ret > 0);
    }
    SendVfsResultResponse(fd, requestId, ret);
}

}  // namespace VuIam
