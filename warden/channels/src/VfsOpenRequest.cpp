// Command 1: an application opens a virtual file or service. The open is
// rate-limited, checked against SELinux, handed to the security extension
// when it comes from the other OS, forwarded as command 2 to the
// resource manager that registered the path, and that manager's answer goes
// back to the application unchanged but for its request id.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "warden/channels/GenProcMgr.h"
#include "warden/channels/RouterTable.h"
#include "warden/channels/VfsComm.h"
#include "warden/channels/VfsRouting.h"
#include "env_manager.h"
#include "iam_freq_limit.h"
#include "iam_pfstat.h"
#include "permission_checker.h"
#include "warden/access/permission_manager.h"
#include "pipelink.h"
#include "warden/access/pid_context.h"
#include "warden/access/selinux_access.h"
#include "warden/base/app_info.h"
#include "warden/base/iam_log.h"
#include "warden/channels/xpc_access.h"

namespace VuIam {
namespace {

// Payload of the forwarded request besides its four strings: their NULs,
// seven 4-byte numbers and eleven item headers.
constexpr uint32_t kForwardFixedPayload = 4 + 7 * 4 + 11 * IAM_COMM_ITEM_HEADER_SIZE;

// Where the path's opens go, read once per open under the VFS channel mutex.
struct Route {
    bool found = false;
    std::string resMgrName;
    int mgrFd = -1;
};

Route LookUpRoute(const std::string &path) {
    Route route;
    std::lock_guard<std::mutex> guard(vfsChannelMutex);
    std::shared_ptr<RouterItem> item = Routes().FindRouterItem(path);
    if (item != nullptr) {
        route.found = true;
        route.resMgrName = item->resMgrName;
        route.mgrFd = genProcMgr.GetProcFd(item->resMgrName);
    }
    return route;
}

// The security extension step of an open from the other OS; 0 or -1.
int SendContextToXpc(const GenProcInfo &sender, const OpenRequest &request, const Route &route) {
    std::shared_ptr<BaseXpcEnhance> xpc = GetXpcEnhance();
    if (!xpc->IsEnabled()) {
        IAM_LOG(LOG_INFO, "Auth is not enabled, no need to send context to xpc driver.\n");
        return 0;
    }
    if (!route.found) {
        IAM_LOG(LOG_ERR, "Get manager info failed, serviceName=%s.\n", request.path.c_str());
        return -1;
    }
    int mgrPid = genProcMgr.GetProcPid(route.resMgrName);
    if (mgrPid < 1) {
        IAM_LOG(LOG_ERR, "Get manager's pid failed, mgrName is %s.\n", route.resMgrName.c_str());
        return -1;
    }
    std::string mgrContext;
    int ret = 0;
    if (!GetPidContext(mgrPid, mgrContext, &ret)) {
        IAM_LOG(LOG_ERR, "Get manager's security context failed, mgrName is %s, %d.\n", route.resMgrName.c_str(),
                ret);
        return -1;
    }
    std::string key = std::to_string(request.xpcId) + "_" + sender.name + "_" + route.resMgrName + "_";
    XpcInfo info{"", 0};
    xpc->MakeXpcInfo(key, sender.pid, info);
    return xpc->SetXpcContext(mgrContext, info) ? 0 : -1;
}

// The command-2 packet of the request; null when it cannot be made.
IamCommProto *BuildForwardedRequest(const GenProcInfo &sender, const OpenRequest &request) {
    const std::string *strings[] = {&sender.name, &request.path, &request.clientContext, &request.serviceContext};
    uint64_t payload = kForwardFixedPayload;
    for (const std::string *text : strings) {
        payload += text->size();
    }
    if (payload > EZCOM_MAX_PAYLOAD - IAM_COMM_HEADER_SIZE) {
        return nullptr;
    }
    IamCommProto *packet = IamCommProtoAlloc(static_cast<uint32_t>(payload));
    if (packet == nullptr) {
        return nullptr;
    }
    IamCommType *item = GetPayloadStart(packet);
    for (const std::string *text : strings) {
        item = IamCommProtoPushData(item, DATA_TYPE_STRING, text->size() + 1, text->c_str());
    }
    struct {
        DataType type;
        const void *value;
    } numbers[] = {
        {DATA_TYPE_INT32, &request.flags},  {DATA_TYPE_INT32, &request.mode},   {DATA_TYPE_UINT32, &request.gid},
        {DATA_TYPE_UINT32, &request.osId},  {DATA_TYPE_INT32, &request.extra1}, {DATA_TYPE_INT32, &request.extra2},
        {DATA_TYPE_UINT32, &request.permissions},
    };
    for (const auto &number : numbers) {
        item = IamCommProtoPushData(item, number.type, 4, number.value);
    }
    if (item == nullptr) {
        DestroyIamCommPacket(packet);
        return nullptr;
    }
    packet->pid = sender.pid;
    packet->command = VFS_FORWARDED_OPEN;
    packet->flag = 2;
    packet->result = 0;
    packet->xpcId = static_cast<uint32_t>(request.xpcId);
    packet->timeStamp = IamPfstat::PfstatGetTimeStamp();
    return packet;
}

// The manager's descriptor, or the code the open is refused with.
int ForwardTarget(int fd, const GenProcInfo &sender, const OpenRequest &request, const Route &route) {
    if (!route.found) {
        return -EHOSTUNREACH;
    }
    if (route.resMgrName == sender.name) {
        IAM_LOG(LOG_ERR, "Open failed: resmgr %s can't open itself file %s.\n", route.resMgrName.c_str(),
                request.path.c_str());
        return -EPROTONOSUPPORT;
    }
    if (route.mgrFd < 1) {
        IAM_LOG(LOG_ERR, "Open failed: find resmgr %s's fd, ret=%d, %s visit %s.\n", route.resMgrName.c_str(),
                route.mgrFd, sender.name.c_str(), request.path.c_str());
        return -EHOSTUNREACH;
    }
    if (route.mgrFd == fd) {
        IAM_LOG(LOG_ERR, "Open failed: find resMgrFd error, resMgrFd=%d, serviceName=%s.\n", fd,
                request.path.c_str());
        return -EPROTONOSUPPORT;
    }
    return route.mgrFd;
}

// Forwards the request and relays the manager's answer; 0, or the code the
// open is refused with.
int RelayToManager(int fd, uint32_t requestId, int mgrFd, IamCommProto *packet, uint64_t t0) {
    IamPfstat::instance().PfstatUpdateLatencyItem(1, t0);
    EzcomRequest forward{0, reinterpret_cast<uint8_t *>(packet),
                         static_cast<uint32_t>(IAM_COMM_HEADER_SIZE + packet->payloadLen)};
    EzcomResponse response{0, nullptr, 0};
    int ret = EzcomTimedRPCSync(mgrFd, &forward, &response, VFS_FORWARD_TIMEOUT_MS);
    DestroyIamCommPacket(packet);
    if (ret == -ETIMEDOUT) {
        IAM_LOG_TYPED(IAM_LOG_TYPE_SECURITY, LOG_ERR, "IAM route msg to ResMgr timeout, err fd=%d.\n", fd);
        DestroyResponse(&response);
        return -ETIMEDOUT;
    }
    if (ret < 0) {
        DestroyResponse(&response);
        return ret;
    }
    response.id = requestId;
    if (response.data == nullptr) {
        IAM_LOG(LOG_ERR, "ResMgr exit unexpected.\n");
        DestroyResponse(&response);
        return -EREMOTEIO;
    }
    int sent = EzcomSendResponse(fd, &response);
    if (sent >= 0) {
        IAM_LOG(LOG_DEBUG, "ResMgr fd=%d, ret=%d.\n", mgrFd, sent);
    }
    DestroyResponse(&response);
    return 0;
}

// The checks between unpacking and forwarding; 0 or the refusal code.
int CheckAccess(const GenProcInfo &sender, OpenRequest &request) {
    if (!IamCheckFrequency(sender.name, request.path)) {
        return -EBUSY;
    }
    request.serviceContext = PermissionManager::GetInstance()->GetFileContext(request.path);
    request.clientContext = sender.context;
    uint32_t av = PermissionChecker::CheckAccess(request.clientContext, request.serviceContext);
    request.permissions = GrantedPermissions(av);
    if ((request.permissions & 1) != 0) {
        return 0;
    }
    bool enforce = GetVfsEnforceFlag();
    IAM_LOG(LOG_ERR,
            "Open failed: permission denied, %s visit %s, pid=%u, tclass=file, permissive=%d, err code=%x.\n",
            sender.name.c_str(), request.path.c_str(), sender.pid, enforce ? 0 : 1, VFS_DENIED_ERR_CODE);
    IAM_LOG(LOG_ERR, "SELinux label: client context=%s, service context=%s.\n", request.clientContext.c_str(),
            request.serviceContext.c_str());
    if (enforce) {
        IAM_LOG(LOG_ERR, "app %s open %s permission denied app context %s\n", sender.name.c_str(),
                request.path.c_str(), request.clientContext.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

uint32_t GrantedPermissions(uint32_t accessVector) {
    // Asked once per open: while SELinux is off all four are granted with
    // one line, not one line per permission.
    int enabled = IsAuthEnabled();
    if (enabled <= 0) {
        IAM_LOG(LOG_INFO, "SELinux is not enabled, ret=%d, all operation allow.\n", enabled);
        return 1 | 2 | 4 | 8;
    }
    const struct {
        uint32_t mask;
        uint32_t bit;
    } kBits[] = {{PermissionChecker::opOpen, 1},
                 {PermissionChecker::opRead, 2},
                 {PermissionChecker::opWrite, 4},
                 {PermissionChecker::opIoctl, 8}};
    uint32_t permissions = 0;
    for (const auto &bit : kBits) {
        if ((accessVector & bit.mask) != 0) {
            permissions |= bit.bit;
        }
    }
    return permissions;
}

void UnpackOpenRequest(const IamCommType *item, OpenRequest &request) {
    const IamCommProto *packet = GetIamCommProto(item);
    if (packet != nullptr) {
        IamPfstat::instance().PfstatUpdateLatencyItem(0, packet->timeStamp);
    }
    if (GetIamCommItemLen(item) > VFS_STRING_ITEM_MAX) {
        return;
    }
    char path[VFS_STRING_ITEM_MAX] = {};
    const IamCommType *next = IamCommProtoPopData(item, DATA_TYPE_STRING, sizeof(path), path);
    if (next == nullptr) {
        return;
    }
    request.path.assign(path, strnlen(path, sizeof(path)));
    request.xpcId = GetXpcEnhance()->GetXpcId();
    struct {
        DataType type;
        void *field;
    } numbers[] = {
        {DATA_TYPE_INT32, &request.flags},  {DATA_TYPE_INT32, &request.mode},   {DATA_TYPE_UINT32, &request.gid},
        {DATA_TYPE_UINT32, &request.osId},  {DATA_TYPE_INT32, &request.extra1}, {DATA_TYPE_INT32, &request.extra2},
    };
    for (const auto &number : numbers) {
        if (!CheckAndPopIamCommData(next, number.type, 4, number.field)) {
            return;
        }
    }
}

void HandleOpenRequest(int fd, uint32_t requestId, const IamCommType *item,
                       const std::weak_ptr<GenProcInfo> &proc) {
    std::shared_ptr<GenProcInfo> record = AcceptVfsRequest(fd, requestId, item, proc);
    if (record == nullptr) {
        return;
    }
    uint64_t t0 = IamPfstat::PfstatGetTimeStamp();
    OpenRequest request;
    UnpackOpenRequest(item, request);
    IAM_LOG(LOG_INFO, "Unpack OpenRequest: %s at %u OS, visit %s, flags=%d, mode=%d, gid=%u.\n",
            record->name.c_str(), request.osId, request.path.c_str(), request.flags, request.mode, request.gid);
    int ret = CheckAccess(*record, request);
    if (ret != 0) {
        SendVfsErrorResponse(fd, requestId, ret);
        return;
    }
    // One lookup serves the security step and the forward, so both name the
    // same manager.
    Route route = LookUpRoute(request.path);
    // From the other OS when the packet says so or the channel is the peer's:
    // a peer process that claims this OS still gets the step.
    bool otherOs =
        request.osId != static_cast<uint32_t>(EnvManager::HostName()) || record->source == REMOTE_WARDEN;
    if (otherOs && SendContextToXpc(*record, request, route) != 0) {
        SendVfsErrorResponse(fd, requestId, -1);
        return;
    }
    IamCommProto *packet = BuildForwardedRequest(*record, request);
    if (packet == nullptr) {
        IAM_LOG(LOG_ERR, "Alloc iamcom req error.\n");
        SendVfsErrorResponse(fd, requestId, -EHOSTUNREACH);
        return;
    }
    int mgrFd = ForwardTarget(fd, *record, request, route);
    if (mgrFd < 0) {
        DestroyIamCommPacket(packet);
        SendVfsErrorResponse(fd, requestId, mgrFd);
        return;
    }
    ret = RelayToManager(fd, requestId, mgrFd, packet, t0);
    if (ret != 0) {
        SendVfsErrorResponse(fd, requestId, ret);
    }
}

}  // namespace VuIam
