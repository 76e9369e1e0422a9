// VFS channels: the private channel of every application process to warden,
// warden's own endpoint, the fixed error answer and the checks every command
// handler applies first.
#ifndef WARDEN_CHANNELS_VFS_COMM_H
#define WARDEN_CHANNELS_VFS_COMM_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "gen_proc_info.h"
#include "iam_comm_proto.h"
#include "warden/base/app_info.h"

namespace VuIam {

enum VfsCommand : uint32_t {
    VFS_REGISTER_SERVICE = 0,
    VFS_OPEN = 1,
    VFS_FORWARDED_OPEN = 2,
    VFS_UNREGISTER = 3,
    VFS_SET_FREQ_LIMIT = 4,
    VFS_DISCONNECT = 5,
    VFS_SUBSCRIBE = 6,
    VFS_UNSUBSCRIBE = 7,
    VFS_RESOURCE_STATUS = 8,
};

// Largest first item a handler accepts.
inline constexpr uint64_t VFS_ITEM_MAX_LEN = 3960;

// The fixed error answer to an open and to a request that fails the common checks.
struct VfsErrorReply {
    int32_t result;
    uint32_t word4;
    uint32_t word8;
    uint8_t reserved12[4];
    uint64_t word16;
    uint32_t word24;
    uint8_t reserved28[4];
    uint64_t word32;
    uint32_t word40;
    uint32_t word44;
    uint8_t byte48;
    uint8_t reserved49[7];
    uint64_t word56;
    uint32_t word64;
    uint32_t word68;
    uint64_t word72;
};
static_assert(sizeof(VfsErrorReply) == 80, "error answer is 80 bytes");

// Guards the registry of channel-holding processes and the router table.
extern std::mutex vfsChannelMutex;

// The enforce flag: true until a service registration sets it.
bool GetVfsEnforceFlag();
void SetVfsEnforceFlag(bool enforce);

// 0 when the channel is open; the name check's error; -56 when the process
// already exited; otherwise EzcomOpen's failure.
int CreateVfsChannel(const IAMAppInfo &app, SourceProcess source, const std::string &context,
                     const std::string &remoteContext);
int CloseVfsChannelOnRestart(const std::string &name);
int RemoveVfsChannel(const std::string &name, uint32_t pid);
// Descriptor of warden's own endpoint (> 0), -EINVAL, or the client library's failure.
int CreateResEzcommIamSelf();
// Whether a process report of the peer instance may act on the channels of
// name: not for the peer's own warden, and not (logged) for a name that is
// this domain's: configured here (configuredHere), running or not, or held
// by a process of this domain.
bool PeerMayReportProc(const std::string &name, uint32_t pid, bool configuredHere);
// Closes every channel of the peer's processes under name, and no other: 0,
// or the name check's error.
int ClosePeerVfsChannels(const std::string &name);
// Whether a process of name other than pid holds a channel (or is about to:
// a process is registered before its pipe opens).
bool OtherProcHoldsVfsChannel(const std::string &name, uint32_t pid);
// Registers the command handlers with the dispatcher, once per process.
void RegisterVfsHandlers();
void SendVfsErrorResponse(int fd, uint32_t requestId, int result);
// The answer of a command that reports one number: a protocol header carrying result.
void SendVfsResultResponse(int fd, uint32_t requestId, int result);
// 0, -EOPNOTSUPP (sender gone) or -EINVAL (no item, or its length not 1 to 3960).
int CheckRequestItem(int fd, uint32_t requestId, const std::shared_ptr<GenProcInfo> &record,
                     const IamCommType *item);

// The sender's record once the common checks passed and the descriptor is
// adopted; empty on failure, which is not answered (*failure, when given,
// receives CheckRequestItem's error).
std::shared_ptr<GenProcInfo> CheckedVfsSender(int fd, uint32_t requestId, const IamCommType *item,
                                              const std::weak_ptr<GenProcInfo> &proc, int *failure = nullptr);
// The same, with a failure answered with the error record.
std::shared_ptr<GenProcInfo> AcceptVfsRequest(int fd, uint32_t requestId, const IamCommType *item,
                                              const std::weak_ptr<GenProcInfo> &proc);

// The command handlers (weak record of the sender bound into its channel).
void RegisterService(int fd, uint32_t requestId, const IamCommType *item,
                     const std::weak_ptr<GenProcInfo> &proc);
void Unregister(int fd, uint32_t requestId, const IamCommType *item, const std::weak_ptr<GenProcInfo> &proc);
void SetFreqLimitUnpack(int fd, uint32_t requestId, const IamCommType *item,
                        const std::weak_ptr<GenProcInfo> &proc);
void HandleOpenRequest(int fd, uint32_t requestId, const IamCommType *item,
                       const std::weak_ptr<GenProcInfo> &proc);
void DisconnectVfsChannel(int fd, uint32_t requestId, const IamCommType *item,
                          const std::weak_ptr<GenProcInfo> &proc);
void SubscribeResourceStatus(int fd, uint32_t requestId, const IamCommType *item,
                             const std::weak_ptr<GenProcInfo> &proc);
void UnsubscribeResourceStatus(int fd, uint32_t requestId, const IamCommType *item,
                               const std::weak_ptr<GenProcInfo> &proc);

// Withdraws every service the resource manager registered; the count. The
// caller holds the VFS channel mutex through a RouterTableLock, whose release
// reports the withdrawn services.
int RemoveRouterItemsOfResMgr(const std::string &resMgrName);

}  // namespace VuIam

#endif
