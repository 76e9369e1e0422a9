/*
 * Builds resource status packets and exchanges them synchronously with an application over its
 * channel. SendStatusOverChannel picks the one-resource or the all-resources path. Both settle the
 * channel first, build a packet of two items, the kind and then the value, and hand it to
 * Exchange, which consumes it. A four-byte answer with data yields zero and its value in echo.
 */
#include "warden/channels/resource_status_sender.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "iam_pfstat.h"
#include "pipelink.h"
#include "warden/base/iam_log.h"
#include "warden/channels/GenProcMgr.h"
#include "warden/channels/VfsComm.h"
#include "warden/channels/status_lanes.h"

namespace VuIam {
namespace {

constexpr uint32_t kKindOneResource = 0;
constexpr uint32_t kKindAllResources = 1;

// The fixed record of a one-resource request: the name, then the status.
constexpr size_t kFileRecordSize = STATUS_NAME_FIELD + sizeof(uint32_t);

// Must match what NewStatusPacket pushes: two item headers, the four-byte kind and the value. An
// all-resources value is the four-byte status, so that payload is two headers plus 8 bytes.
uint32_t PayloadOf(uint64_t secondItemLen) {
    return static_cast<uint32_t>(2 * IAM_COMM_ITEM_HEADER_SIZE + sizeof(uint32_t) + secondItemLen);
}

// The value is tagged as a string but holds raw bytes, so valueLen gives its extent, not a
// terminating zero. The caller owns the returned packet; on null nothing is left to free.
IamCommProto *NewStatusPacket(uint32_t payload, uint32_t kind, const void *value, uint64_t valueLen,
                              const char *allocFailure) {
    if (IsInvalidLen(payload)) {
        IAM_LOG(LOG_ERR, "Packet virtual file status payLoad is invalid, payLoad=%zu.", static_cast<size_t>(payload));
        return nullptr;
    }
    IamCommProto *packet = IamCommProtoAlloc(payload);
    if (packet == nullptr) {
        IAM_LOG(LOG_ERR, "%s", allocFailure);
        return nullptr;
    }
    packet->pid = static_cast<uint32_t>(getpid());
    packet->command = VFS_RESOURCE_STATUS;
    packet->timeStamp = IamPfstat::PfstatGetTimeStamp();
    IamCommType *item = IamCommProtoPushData(GetPayloadStart(packet), DATA_TYPE_UINT32, sizeof(kind), &kind);
    if (item == nullptr || IamCommProtoPushData(item, DATA_TYPE_STRING, valueLen, value) == nullptr) {
        DestroyIamCommPacket(packet);
        return nullptr;
    }
    return packet;
}

// The channel to use: the given one, or the application's registered one.
int ChannelOf(const std::string &app, int fd) {
    // Zero is a valid descriptor, so only a negative fd leads to the lookup by application name.
    if (fd >= 0) {
        return fd;
    }
    int appFd = genProcMgr.GetProcFd(app);
    if (appFd < 0) {
        IAM_LOG(LOG_ERR, "Find app %s vfs pipe failed, appFd=%d!", app.c_str(), appFd);
    }
    return appFd;
}

// One exchange; *responseSize tells how long the answer was.
int Exchange(int fd, IamCommProto *packet, int64_t &echo, uint32_t *responseSize, bool *withData) {
    EzcomRequest request{0, reinterpret_cast<uint8_t *>(packet),
                         static_cast<uint32_t>(IAM_COMM_HEADER_SIZE + packet->payloadLen)};
    EzcomResponse response{};
    // Has to come before the call below, which can block for up to STATUS_SEND_TIMEOUT_MS: threads
    // waiting only for the request to leave would otherwise wait for the answer too.
    StatusRequestGoingOut();  // whoever waits for this status to go out may go on
    int ret = EzcomTimedRPCSync(fd, &request, &response, STATUS_SEND_TIMEOUT_MS);
    *responseSize = response.size;
    *withData = response.data != nullptr;
    // echo is written only for an answer of exactly four bytes; in other cases the caller's value
    // stays, which is why StatusLanes::Send presets it to -1.
    if (ret >= 0 && response.size == sizeof(uint32_t) && response.data != nullptr) {
        uint32_t value = 0;
        memcpy(&value, response.data, sizeof(value));
        echo = value;
    }
    // The size and the presence of data were copied out above because the response is released
    // here. The packet goes on success and failure alike, so callers must not touch it after
    // Exchange.
    DestroyResponse(&response);
    DestroyIamCommPacket(packet);
    return ret;
}

}  // namespace

IamCommProto *PacketVirtualFileStatus(const std::string &res, uint32_t status) {
    // Zero-filled so that the bytes behind a short name go out as zeros and the name is
    // terminated. The status sits at the fixed offset STATUS_NAME_FIELD, however short the name
    // is.
    uint8_t record[kFileRecordSize] = {};
    memcpy(record, res.c_str(), res.size());  // the caller checked it fits with its zero
    memcpy(record + STATUS_NAME_FIELD, &status, sizeof(status));
    return NewStatusPacket(PayloadOf(kFileRecordSize), kKindOneResource, record, sizeof(record),
                           "Send virtual file status failed: alloc IamCommProto=null.");
}

IamCommProto *PacketAllResourceStatus(const std::string &app, uint32_t status) {
    IamCommProto *packet = NewStatusPacket(PayloadOf(sizeof(status)), kKindAllResources, &status, sizeof(status),
                                           "Send all resource status failed: alloc IamCommProto=null.");
    if (packet == nullptr) {
        IAM_LOG(LOG_ERR, "Packet all resource status to %s failed!", app.c_str());
    }
    return packet;
}

int SendVirtualFileStatus(const std::string &res, const std::string &app, uint32_t status, int64_t &echo,
                          int fd) {
    fd = ChannelOf(app, fd);
    if (fd < 0) {
        return -1;
    }
    // A name of exactly STATUS_NAME_FIELD bytes is refused as well, since its terminating zero
    // would no longer fit. PacketVirtualFileStatus copies without a check of its own and relies on
    // this one.
    if (res.size() >= STATUS_NAME_FIELD) {
        IAM_LOG(LOG_ERR, "Warden send resource state change to %s failed, name size > %lu bytes.", res.c_str(),
                static_cast<unsigned long>(STATUS_NAME_FIELD));
        return -1;
    }
    IamCommProto *packet = PacketVirtualFileStatus(res, status);
    if (packet == nullptr) {
        IAM_LOG(LOG_ERR, "Packet virtual file %s status failed!", res.c_str());
        return -1;
    }
    uint32_t size = 0;
    bool withData = false;
    int ret = Exchange(fd, packet, echo, &size, &withData);
    if (ret < 0) {
        return ret;
    }
    // The size promises a value, so a missing data pointer is reported as a broken channel,
    // -EPIPE, rather than as an answer.
    if (size == sizeof(uint32_t)) {
        if (!withData) {
            IAM_LOG(LOG_ERR, "Get res %s state changed response from %s failed!", res.c_str(), app.c_str());
            return -EPIPE;
        }
        return 0;
    }
    return ret;
}

int SendAllResourceStatus(const std::string &app, uint32_t status, int64_t &echo, int fd) {
    fd = ChannelOf(app, fd);
    if (fd < 0) {
        return -1;
    }
    IamCommProto *packet = PacketAllResourceStatus(app, status);
    if (packet == nullptr) {
        return -1;
    }
    uint32_t size = 0;
    bool withData = false;
    int ret = Exchange(fd, packet, echo, &size, &withData);
    if (ret < 0 || size != sizeof(uint32_t)) {
        IAM_LOG(LOG_ERR, "Send all resource status to %s failed, ret=%d, resp.size=%u bytes!", app.c_str(), ret,
                size);
        return ret;
    }
    if (!withData) {
        IAM_LOG(LOG_ERR, "Get all ready state changed response from %s failed!", app.c_str());
        return -EPIPE;
    }
    IAM_LOG(LOG_INFO, "Warden send all resource status %u to %s success.", status, app.c_str());
    return 0;
}

// Has the parameter order in which StatusLanes::Send calls its sender; res is ignored when all is
// set.
int SendStatusOverChannel(bool all, const std::string &res, const std::string &app, uint32_t status, int fd,
                          int64_t &echo) {
    return all ? SendAllResourceStatus(app, status, echo, fd) : SendVirtualFileStatus(res, app, status, echo, fd);
}

}  // namespace VuIam
