// The further channel commands: unregister (answered with the number of
// services withdrawn), the open-frequency limit of a service (answered with
// the frequency table's result), and disconnect, subscribe and unsubscribe
// (not answered).
#include <cerrno>
#include <cstring>
#include <vector>

#include "iam_comm_service.h"
#include "iam_freq_limit.h"
#include "warden/access/permission_manager.h"
#include "warden/base/iam_log.h"
#include "warden/channels/ResourceCenter.h"
#include "warden/channels/RouterTable.h"
#include "warden/channels/VfsComm.h"

namespace VuIam {
namespace {

// Passed as the upper size bound of each subscribe and unsubscribe item, and also the size of the
// buffer PopName reads into, so an item that keeps within the bound fits that buffer. The two uses
// must change together.
constexpr uint64_t kSubscribeItemMax = 4000;
// Bounds the service name before PopName is called. It must not exceed kSubscribeItemMax, whose
// value sizes PopName's buffer.
constexpr uint64_t kFreqItemMax = 4000;
// The limit of a request that carries none: the frequency table refuses it.
constexpr int32_t kNoLimit = -1;
// The first number of a subscribe message chooses its form: 1 stands alone, while 0 is followed by
// a count and that many names. For example 0, 2, "a", "b" registers the sender for a and b.
constexpr uint32_t kSubscribeAll = 1;
constexpr uint32_t kSubscribeList = 0;

// Items are told apart by their size, as the client library's check does.
bool PopNumber(const IamCommType *&item, uint32_t &value) {
    // The type handed over is the item's own, so this call cannot notice an unexpected type;
    // callers check the size beforehand.
    const IamCommType *next = IamCommProtoPopData(item, static_cast<DataType>(GetIamCommItemType(item)),
                                                  sizeof(value), &value);
    if (next == nullptr) {
        return false;
    }
    // The caller's cursor moves only on success, so after a failed pop it still points at the item
    // that was refused.
    item = next;
    return true;
}

// A name of up to 4000 bytes, which need not end in a zero.
bool PopName(const IamCommType *&item, std::string &name) {
    // Zero-filled, so a name shorter than the buffer ends at a zero even if the sender wrote none.
    std::vector<char> buffer(kSubscribeItemMax, '\0');
    const IamCommType *next =
        IamCommProtoPopData(item, static_cast<DataType>(GetIamCommItemType(item)), buffer.size(), buffer.data());
    if (next == nullptr) {
        return false;
    }
    // The bounded length covers a name that fills all 4000 bytes and has no terminator. A name
    // holding a zero byte is cut there: "ab\0cd" becomes "ab".
    name.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    item = next;
    return true;
}

// Removes every route of the application; their failures are told once the
// VFS channel mutex is released.
int WithdrawServices(const std::string &name) {
    // The lock lives until the function returns, so the whole removal runs under it and the count
    // is taken before it is released.
    RouterTableLock lock;
    return RemoveRouterItemsOfResMgr(name);
}

// The same, returning once the failures went out to their subscribers (the
// answer to an unregister follows its own fan-out).
int WithdrawServicesAndAwaitStatuses(const std::string &name) {
    RouterTableLock lock{RouterTableLock::AwaitOwnStatuses{}};
    return RemoveRouterItemsOfResMgr(name);
}

void SubscribeList(const std::string &name, const IamCommType *item, int fd) {
    uint32_t count = 0;
    // Despite its name, IsInvalidIamComm returns true for an item that may be read, here and in
    // the handlers below; dropping the negation would turn the check around.
    if (!IsInvalidIamComm(item, kSubscribeItemMax, sizeof(count)) || !PopNumber(item, count)) {
        IAM_LOG(LOG_ERR, "Get Invalid msg from %s.", name.c_str());
        return;
    }
    // The count comes from the message, and the first item that cannot be read ends the loop. A
    // count of 0, or one above 2147483647, which turns negative in the cast, registers nothing.
    for (int32_t left = static_cast<int32_t>(count); left >= 1; --left) {
        std::string resource;
        // Names vary in length, so 0 is passed where the number items pass their exact size.
        if (!IsInvalidIamComm(item, kSubscribeItemMax, 0) || !PopName(item, resource)) {
            IAM_LOG(LOG_ERR, "Get Invalid msg from %s.", name.c_str());
            // Names registered in earlier rounds stay registered; a broken list is not rolled
            // back.
            return;
        }
        // A refused name is only logged, and the loop goes on with the next one.
        int ret = ResourceCenter::GetInstance().RegisterResourceStatus(name, resource, fd);
        if (ret < 0) {
            IAM_LOG(LOG_ERR, "App %s register %s status change failed, maybe name is invalid, ret=%d.",
                    name.c_str(), resource.c_str(), ret);
        }
    }
}

}  // namespace

void Unregister(int fd, uint32_t requestId, const IamCommType *, const std::weak_ptr<GenProcInfo> &proc) {
    std::shared_ptr<GenProcInfo> record = proc.lock();
    // The record is held weakly by the caller and may be gone by now; the client still gets an
    // answer, a negative one that cannot be mistaken for a count.
    if (record == nullptr) {
        SendVfsResultResponse(fd, requestId, -EOPNOTSUPP);
        IAM_LOG(LOG_INFO, "Unregister: proc info is unobtainable.\n");
        return;
    }
    record->AdoptFd(fd);
    int count = WithdrawServicesAndAwaitStatuses(record->name);
    SendVfsResultResponse(fd, requestId, count);
    IAM_LOG(LOG_INFO, "Unregister: unregister %s with %d files.\n", record->name.c_str(), count);
}

void SetFreqLimitUnpack(int fd, uint32_t requestId, const IamCommType *item,
                        const std::weak_ptr<GenProcInfo> &proc) {
    std::shared_ptr<GenProcInfo> record = AcceptVfsRequest(fd, requestId, item, proc);
    if (record == nullptr) {
        return;
    }
    std::string serviceName;
    int32_t openLimit = kNoLimit;
    // The order of the tests matters: PopName moves item on to the limit, so the last length test
    // looks at the second item. If that one is not exactly four bytes, openLimit stays kNoLimit
    // and the request still goes on to the checks below.
    if (GetIamCommItemLen(item) <= kFreqItemMax && PopName(item, serviceName) &&
        GetIamCommItemLen(item) == sizeof(openLimit)) {
        IamCommProtoPopData(item, static_cast<DataType>(GetIamCommItemType(item)), sizeof(openLimit), &openLimit);
        IAM_LOG(LOG_INFO, "Unpack Freq Limit Info: serviceName=%s, openLimit=%d.\n", serviceName.c_str(), openLimit);
    }
    // Only the manager that serves a service may cap how often it is opened.
    if (!PermissionManager::GetInstance()->IsServiceOfResMgr(serviceName, record->name)) {
        IAM_LOG(LOG_ERR, "Service %s is not managed by resmgr %s.", serviceName.c_str(), record->name.c_str());
        SendVfsResultResponse(fd, requestId, -1);
        return;
    }
    int ret = IamUpdateFreqLimit(serviceName, openLimit);
    // Each path from here sends exactly one answer, carrying the table's result unchanged.
    if (ret < 0) {
        IAM_LOG(LOG_ERR, "SetFreqLimitUnpack update freq table failed.\n");
        SendVfsResultResponse(fd, requestId, ret);
        return;
    }
    SendVfsResultResponse(fd, requestId, ret);
    IAM_LOG(LOG_INFO, "Set Freq Limit finished serviceName=%s, openLimit=%d.\n", serviceName.c_str(), openLimit);
}

void DisconnectVfsChannel(int, uint32_t, const IamCommType *, const std::weak_ptr<GenProcInfo> &proc) {
    std::shared_ptr<GenProcInfo> record = proc.lock();
    if (record == nullptr) {
        IAM_LOG(LOG_INFO, "Disconnect VFS channel: proc info is unobtainable.\n");
        return;
    }
    // The variant that does not wait is enough here, since no answer has to follow the failures;
    // the count serves only the log line.
    int count = WithdrawServices(record->name);
    // Runs whatever the withdrawal returned, and passes true where the unsubscribe command passes
    // false. A failure is logged and the withdrawal stands.
    int ret = ResourceCenter::GetInstance().UnregisterResourceStatus(record->name, true);
    if (ret < 0) {
        IAM_LOG(LOG_ERR, "App %s unregister res status change failed, ret=%d.", record->name.c_str(), ret);
    }
    IAM_LOG(LOG_INFO, "VFS channel disconnect : unregister %s with %d files.\n", record->name.c_str(), count);
}

void SubscribeResourceStatus(int fd, uint32_t requestId, const IamCommType *item,
                             const std::weak_ptr<GenProcInfo> &proc) {
    std::shared_ptr<GenProcInfo> record = CheckedVfsSender(fd, requestId, item, proc);
    if (record == nullptr) {
        return;
    }
    const std::string name = record->name;
    uint32_t kind = 0;
    // A successful PopNumber leaves item at the count, which is where SubscribeList starts
    // reading.
    if (!IsInvalidIamComm(item, kSubscribeItemMax, sizeof(kind)) || !PopNumber(item, kind)) {
        IAM_LOG(LOG_ERR, "Get Invalid msg from %s.", name.c_str());
        return;
    }
    IAM_LOG(LOG_INFO, "recive %s subcribe %u", name.c_str(), kind);
    // A kind other than 1 or 0 registers nothing; the log line above is its only trace.
    if (kind == kSubscribeAll) {
        int ret = ResourceCenter::GetInstance().RegisterAllResourceStatus(name, fd);
        if (ret < 0) {
            IAM_LOG(LOG_ERR, "App %s register resource all ready failed, maybe name is invalid, fd=%d, ret=%d.",
                    name.c_str(), fd, ret);
        }
    } else if (kind == kSubscribeList) {
        SubscribeList(name, item, fd);
    }
}

void UnsubscribeResourceStatus(int fd, uint32_t requestId, const IamCommType *item,
                               const std::weak_ptr<GenProcInfo> &proc) {
    std::shared_ptr<GenProcInfo> record = CheckedVfsSender(fd, requestId, item, proc);
    if (record == nullptr) {
        return;
    }
    const std::string name = record->name;
    if (!IsInvalidIamComm(item, kSubscribeItemMax, 0)) {
        IAM_LOG(LOG_ERR, "Get Invalid msg from %s, fd=%d, requestId=%u.", name.c_str(), fd, requestId);
        return;
    }
    uint8_t flag = 0;
    const IamCommType *next = nullptr;
    // The item is popped only once its size has passed, because the || stops at a failed check;
    // next is then non-null on the way out.
    if (!IsInvalidIamComm(item, kSubscribeItemMax, sizeof(flag)) ||
        (next = IamCommProtoPopData(item, static_cast<DataType>(GetIamCommItemType(item)), sizeof(flag), &flag)) ==
            nullptr) {
        IAM_LOG(LOG_ERR, "Get Invalid msg from %s.", name.c_str());
        return;
    }
    item = next;
    ResourceCenter &center = ResourceCenter::GetInstance();
    // Any nonzero flag drops all of the sender's subscriptions, and whatever follows it is not
    // read. With zero, exactly one name is read, so leaving several resources takes one message
    // for each.
    if (flag != 0) {
        int ret = center.UnregisterResourceStatus(name, false);
        if (ret < 0) {
            IAM_LOG(LOG_ERR, "App %s unregister res status change failed, ret=%d.", name.c_str(), ret);
        }
        return;
    }
    std::string resource;
    if (!IsInvalidIamComm(item, kSubscribeItemMax, 0) || !PopName(item, resource)) {
        IAM_LOG(LOG_ERR, "Get Invalid msg from %s.", name.c_str());
        return;
    }
    int ret = center.UnregisterOneResourceStatus(name, resource);
    if (ret < 0) {
        IAM_LOG(LOG_ERR, "App %s unregister res %s status change failed, ret=%d.", name.c_str(), resource.c_str(),
                ret);
    }
}

}  // namespace VuIam
