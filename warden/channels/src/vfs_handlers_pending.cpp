// Command handlers and the router-table call whose full behaviour belongs to
// open routing, service registration and the further channel commands. Until
// those are built, each handler identifies its sender, applies the common
// checks, adopts the descriptor and answers that the command is not served;
// the module that builds a handler takes its definition out of this file.
#include <cerrno>

#include "iam_comm_service.h"
#include "warden/channels/VfsComm.h"

namespace VuIam {
namespace {

// The common part; the sender's record when the checks passed.
std::shared_ptr<GenProcInfo> Checked(int fd, uint32_t requestId, const IamCommType *item,
                                     const std::weak_ptr<GenProcInfo> &proc, int &ret) {
    std::shared_ptr<GenProcInfo> record = proc.lock();
    ret = CheckRequestItem(fd, requestId, record, item);
    if (ret == 0) {
        record->AdoptFd(fd);
    }
    return record;
}

void ReplyHeader(int fd, uint32_t requestId, int result) {
    IamCommProto header{};
    header.result = result;
    IamCommSendResponse(fd, requestId, header);
}

// A failed check is answered with the error record, the rest with a bare header.
void CheckedNotServed(int fd, uint32_t requestId, const IamCommType *item,
                      const std::weak_ptr<GenProcInfo> &proc) {
    int ret = 0;
    Checked(fd, requestId, item, proc, ret);
    if (ret != 0) {
        SendVfsErrorResponse(fd, requestId, ret);
        return;
    }
    ReplyHeader(fd, requestId, -EOPNOTSUPP);
}

}  // namespace

void Unregister(int fd, uint32_t requestId, const IamCommType *, const std::weak_ptr<GenProcInfo> &proc) {
    std::shared_ptr<GenProcInfo> record = proc.lock();
    if (record != nullptr) {
        record->AdoptFd(fd);
    }
    ReplyHeader(fd, requestId, -EOPNOTSUPP);
}

void SetFreqLimitUnpack(int fd, uint32_t requestId, const IamCommType *item,
                        const std::weak_ptr<GenProcInfo> &proc) {
    CheckedNotServed(fd, requestId, item, proc);
}

void DisconnectVfsChannel(int, uint32_t, const IamCommType *, const std::weak_ptr<GenProcInfo> &) {}

void SubscribeResourceStatus(int fd, uint32_t requestId, const IamCommType *item,
                             const std::weak_ptr<GenProcInfo> &proc) {
    int ret = 0;
    Checked(fd, requestId, item, proc, ret);
}

void UnsubscribeResourceStatus(int fd, uint32_t requestId, const IamCommType *item,
                               const std::weak_ptr<GenProcInfo> &proc) {
    int ret = 0;
    Checked(fd, requestId, item, proc, ret);
}

}  // namespace VuIam
