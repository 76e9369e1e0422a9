/*
 * Opens, registers and closes the pipe channels over which processes send VFS commands, and holds
 * the checks and error replies that go with those commands. A channel is a GenProcInfo record in
 * genProcMgr plus a pipe whose descriptor the record keeps. CreateVfsChannel registers the record
 * first, opens the pipe second and takes the record out again if the open fails. Closing runs the
 * other way: records leave the registry under a lock, and their pipes are closed after it is
 * released. Incoming requests reach the record through a weak pointer, which must be locked and
 * checked before use.
 */
#include "warden/channels/VfsComm.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "env_manager.h"
#include "iam_comm_service.h"
#include "pipelink.h"
#include "pipeopen/pipe_open.h"
#include "warden/access/permission_manager.h"
#include "warden/base/iam_log.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/channels/RouterTable.h"
#include "warden/channels/channel_name.h"

namespace VuIam {

// Also taken by the open handler's route lookup, so that a path's manager name and that manager's
// descriptor are read in one step.
std::mutex vfsChannelMutex;

namespace {

constexpr int kRegistryRefused = -56;
constexpr size_t kProcNameLimit = 100;
constexpr const char *kOwnRecordName = "warden";

// Shared by CreateVfsChannel and CreateResEzcommIamSelf: whichever runs first installs the
// handlers, before it opens its pipe, so a first request cannot arrive ahead of them.
std::once_flag handlersOnce;
std::mutex enforceMutex;
bool enforceFlag = true;

// Name "app" with pid 123 gives "app__123__10000"; the pid keeps two processes of one name on
// separate pipes.
std::string PipeName(const std::string &name, uint32_t pid) {
    return name + "__" + std::to_string(pid) + "__10000";
}

}  // namespace

bool GetVfsEnforceFlag() {
    std::lock_guard<std::mutex> guard(enforceMutex);
    return enforceFlag;
}

// With false, an open that SELinux denies is still logged as denied but goes on to the resource
// manager.
void SetVfsEnforceFlag(bool enforce) {
    std::lock_guard<std::mutex> guard(enforceMutex);
    enforceFlag = enforce;
}

void RegisterVfsHandlers() {
    RegisterServiceHandleMethod(VFS_REGISTER_SERVICE, RegisterService);
    RegisterServiceHandleMethod(VFS_UNREGISTER, Unregister);
    RegisterServiceHandleMethod(VFS_SET_FREQ_LIMIT, SetFreqLimitUnpack);
    RegisterServiceHandleMethod(VFS_OPEN, HandleOpenRequest);
    RegisterServiceHandleMethod(VFS_DISCONNECT, DisconnectVfsChannel);
    RegisterServiceHandleMethod(VFS_SUBSCRIBE, SubscribeResourceStatus);
    RegisterServiceHandleMethod(VFS_UNSUBSCRIBE, UnsubscribeResourceStatus);
}

int CreateVfsChannel(const IAMAppInfo &app, SourceProcess source, const std::string &context,
                     const std::string &remoteContext) {
    int ret = CheckChannelName(app.name);
    if (ret != 0) {
        return ret;
    }
    bool sea = EnvManager::IsSeaDomain();
    int32_t domain = 0;
    std::string target;
    // The domain depends on both the side we run on and the side of the process. In the sea domain
    // a local process gets 2 and a REMOTE_WARDEN one gets 1; outside it the two values swap. The
    // pipe is labelled with remoteContext only for the peer's process, while the record keeps
    // context in both cases.
    if (source != REMOTE_WARDEN) {
        domain = sea ? 2 : 1;
        target = context;
    } else {
        domain = sea ? 1 : 2;
        target = remoteContext;
    }
    auto record = std::make_shared<GenProcInfo>(app.pid, app.gid, app.name, context, source);
    IAM_LOG(LOG_INFO, "Create VFS chl: %s(%u) in %d, target=%s.\n", app.name.c_str(), app.pid, domain,
            target.c_str());
    std::call_once(handlersOnce, RegisterVfsHandlers);

    std::string pipeName = PipeName(app.name, app.pid);
    // The callback must not own the record: once the registry drops it, lock() yields null and
    // later requests are refused with -EOPNOTSUPP instead of being served for a removed process.
    std::weak_ptr<GenProcInfo> weak = record;
    EzcomOpenAttr attr = PipeOpenAttr(
        pipeName.c_str(), [weak](int fd, EzcomRequest *request) { IamCommServiceHandle(fd, request, weak); });
    attr.gid = GetChannelGidForLink(record->gid, getgid());
    attr.pid = static_cast<int32_t>(app.pid);
    attr.domain = domain;
    // Borrows target's buffer, so target must stay alive and unchanged until the pipe has been
    // opened.
    attr.context = target.c_str();

    bool alreadyRunning = false;
    {
        // Held for the registration only; opening the pipe, with its possible retry, would
        // otherwise stall every other user of the registry.
        std::lock_guard<std::mutex> guard(vfsChannelMutex);
        if (!genProcMgr.AddProc(app.name, record, &alreadyRunning)) {
            return kRegistryRefused;
        }
    }
    if (alreadyRunning) {
        // A repeated start report: the registered channel serves on. A second
        // open of its pipe could only fail, and the failure path would then
        // drop the working channel's record and leave its pipe unclosed.
        return 0;
    }
    int fd = OpenPipeRetryOnce(attr, [](int) { IAM_LOG(LOG_INFO, "Create VFS channel again.\n"); });
    if (fd > 0) {
        IAM_LOG(LOG_INFO, "Create VFS channel: %s(%u) fd=%d.\n", app.name.c_str(), app.pid, fd);
        record->fd.store(fd);
        return 0;
    }
    IAM_LOG(LOG_ERR, "Create VFS channel failed: %s(%u) fd=%d.\n", app.name.c_str(), app.pid, fd);
    {
        // Undoes the registration above. The pid is passed along with the name so that the removal
        // is aimed at this process's record.
        std::lock_guard<std::mutex> guard(vfsChannelMutex);
        genProcMgr.RemoveProc(app.name, app.pid);
    }
    // No descriptor is no channel: 0 must not read as "open" to the caller.
    return fd == 0 ? -EBADF : fd;
}

namespace {

using RegistryTake = std::vector<std::shared_ptr<GenProcInfo>> (GenProcMgr::*)(const std::string &);

// Takes name's records out of the registry and closes their pipes once the
// mutex is released; logClose names each close.
int CloseTakenChannels(const std::string &name, RegistryTake take, void (*logClose)(const GenProcInfo &)) {
    int ret = CheckChannelName(name);
    if (ret != 0) {
        return ret;
    }
    std::vector<std::shared_ptr<GenProcInfo>> records;
    {
        std::lock_guard<std::mutex> guard(vfsChannelMutex);
        // The vector shares ownership of the records, so their names and descriptors can still be
        // read after the registry has let them go.
        records = (genProcMgr.*take)(name);
    }
    for (const auto &record : records) {
        logClose(*record);
        IamCommClosePipe(record->fd.load(), "Close VFS channel");
    }
    return 0;
}

}  // namespace

// Returns 0 even if the name had no channel. The logged file count is a constant 0 because no
// router items are removed at this point.
int CloseVfsChannelOnRestart(const std::string &name) {
    return CloseTakenChannels(name, &GenProcMgr::RemoveProcsByName, [](const GenProcInfo &record) {
        IAM_LOG(LOG_INFO, "Close VFS channel: restart, unregister %s with %d files.\n", record.name.c_str(), 0);
    });
}

// Unlike the closers by name, this also withdraws the paths the manager registered. Routes are
// found by name alone, the record by name and pid, and both go under one RouterTableLock.
int RemoveVfsChannel(const std::string &name, uint32_t pid) {
    int ret = CheckChannelName(name);
    if (ret != 0) {
        return ret;
    }
    int count = 0;
    std::shared_ptr<GenProcInfo> record;
    {
        RouterTableLock guard;
        count = RemoveRouterItemsOfResMgr(name);
        record = genProcMgr.RemoveProc(name, pid);
    }
    if (record != nullptr) {
        IAM_LOG(LOG_INFO, "Close VFS channel: unregister %s with %d files.\n", name.c_str(), count);
        IamCommClosePipe(record->fd.load(), "VFS channel remove");
    }
    return 0;
}

int CreateResEzcommIamSelf() {
    const char *procName = EnvManager::ProcName();
    // The process name is only a precondition here; the record is always filed under
    // kOwnRecordName.
    if (procName == nullptr || strnlen(procName, kProcNameLimit) == 0) {
        IAM_LOG(LOG_ERR, "IAM: Get ProcName failed.\n");
        return -EINVAL;
    }
    auto record =
        std::make_shared<GenProcInfo>(static_cast<uint32_t>(getpid()), static_cast<uint32_t>(getgid()),
                                      kOwnRecordName, UNCONFINED_CONTEXT, GEN_PROC_SOURCE_SELF);
    std::call_once(handlersOnce, RegisterVfsHandlers);
    int fd = GetEzcomFdToLocalIamSelf(record);
    if (fd <= 0) {
        // Start-up takes anything but a negative result for an open endpoint.
        return fd == 0 ? -EBADF : fd;
    }
    // Registration follows the open here, the reverse of CreateVfsChannel, so the failure return
    // above has nothing to undo.
    record->fd.store(fd);
    {
        std::lock_guard<std::mutex> guard(vfsChannelMutex);
        genProcMgr.AddProc(kOwnRecordName, record);
    }
    GetEzcomFdToLocalIam(-1);
    return fd;
}

bool PeerMayReportProc(const std::string &name, uint32_t pid, bool configuredHere) {
    if (name == kOwnRecordName) {
        return false;  // the peer itself: its synchroniser keeps that record
    }
    // configuredHere alone is enough to refuse, so a name the caller marks as local stays reserved
    // even while no such process is registered.
    if (configuredHere || genProcMgr.HoldsLocalProc(name)) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_WARNING,
                      "Peer process %s(%u) has the name of a local process, refused.\n", name.c_str(), pid);
        return false;
    }
    return true;
}

int ClosePeerVfsChannels(const std::string &name) {
    return CloseTakenChannels(name, &GenProcMgr::RemovePeerProcs, [](const GenProcInfo &record) {
        IAM_LOG(LOG_INFO, "Close VFS channel: peer process %s(%u).\n", record.name.c_str(), record.pid);
    });
}

bool OtherProcHoldsVfsChannel(const std::string &name, uint32_t pid) {
    return genProcMgr.HoldsOtherProc(name, pid);
}

// Sends a full VfsErrorReply in which only result varies, for instance -1 for an open denied under
// enforcement. SendVfsResultResponse answers with a bare header instead.
void SendVfsErrorResponse(int fd, uint32_t requestId, int result) {
    VfsErrorReply reply{};
    reply.result = result;
    reply.word4 = 0xFFFFFFFFu;
    reply.word40 = 0xFFFFFFFFu;
    reply.byte48 = 5;
    reply.word64 = 3;
    EzcomResponse response{requestId, reinterpret_cast<uint8_t *>(&reply), sizeof(reply)};
    EzcomSendResponse(fd, &response);
}

void SendVfsResultResponse(int fd, uint32_t requestId, int result) {
    IamCommProto header{};
    header.result = result;
    IamCommSendResponse(fd, requestId, header);
}

// The order matters: the item's length may be read only once the item is known not to be null.
int CheckRequestItem(int fd, uint32_t requestId, const std::shared_ptr<GenProcInfo> &record,
                     const IamCommType *item) {
    if (record == nullptr) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_ERR,
                      "Check failed: proc info is unobtainable, fd=%d, request id=%u.\n", fd, requestId);
        return -EOPNOTSUPP;
    }
    if (item == nullptr) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_ERR, "Check failed: item=null, fd=%d, request id=%u.\n", fd,
                      requestId);
        return -EINVAL;
    }
    uint64_t len = GetIamCommItemLen(item);
    // Lengths from 1 up to and including VFS_ITEM_MAX_LEN pass; 0 and anything longer give
    // -EINVAL.
    if (len == 0 || len > VFS_ITEM_MAX_LEN) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_ERR,
                      "Check failed: item size=%zu bytes, expected size (1, %zu) bytes.\n",
                      static_cast<size_t>(len), static_cast<size_t>(VFS_ITEM_MAX_LEN));
        return -EINVAL;
    }
    return 0;
}

// Sends no reply itself; the reason for a null result goes to failure, which may be null. The
// returned pointer keeps the record alive while the handler works, even if the channel is removed
// meanwhile.
std::shared_ptr<GenProcInfo> CheckedVfsSender(int fd, uint32_t requestId, const IamCommType *item,
                                              const std::weak_ptr<GenProcInfo> &proc, int *failure) {
    std::shared_ptr<GenProcInfo> record = proc.lock();
    int ret = CheckRequestItem(fd, requestId, record, item);
    if (ret != 0) {
        if (failure != nullptr) {
            *failure = ret;
        }
        return nullptr;
    }
    // Reached only after the checks, so a refused request leaves the record untouched.
    record->AdoptFd(fd);
    return record;
}

// On null the error reply has already been sent, so the handler must simply return, as
// HandleOpenRequest does; a second reply would answer the same request id twice.
std::shared_ptr<GenProcInfo> AcceptVfsRequest(int fd, uint32_t requestId, const IamCommType *item,
                                              const std::weak_ptr<GenProcInfo> &proc) {
    int failure = 0;
    std::shared_ptr<GenProcInfo> record = CheckedVfsSender(fd, requestId, item, proc, &failure);
    if (record == nullptr) {
        SendVfsErrorResponse(fd, requestId, failure);
    }
    return record;
}

}  // namespace VuIam
