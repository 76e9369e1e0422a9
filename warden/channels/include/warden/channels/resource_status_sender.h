// Status requests (command 8) from warden to an application: one resource's
// status, or the status of all its dependent resources. The application
// answers each with a 4-byte echo of the status.
#ifndef WARDEN_CHANNELS_RESOURCE_STATUS_SENDER_H
#define WARDEN_CHANNELS_RESOURCE_STATUS_SENDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "iam_comm_proto.h"
#include "warden/channels/RouterTable.h"

namespace VuIam {

inline constexpr int STATUS_SEND_TIMEOUT_MS = 1000;
inline constexpr size_t STATUS_NAME_FIELD = 64;

// The request to one application; echo starts at -1, so an answer that never
// came, or had the wrong size, never matches a status.
struct StatusTarget {
    std::string app;
    int fd = -1;  // -1: the application's registered channel
    int ret = 0;
    int64_t echo = -1;
};

// Sends one request: (all resources?, resource, application, status, fd,
// echo) -> result, as SendVirtualFileStatus and SendAllResourceStatus.
using StatusSender = std::function<int(bool all, const std::string &res, const std::string &app,
                                       uint32_t status, int fd, int64_t &echo)>;

// Null when the packet cannot be made (logged).
IamCommProto *PacketVirtualFileStatus(const std::string &res, uint32_t status);
IamCommProto *PacketAllResourceStatus(const std::string &app, uint32_t status);

// 0 with echo set for a 4-byte answer; -1 when there is no channel or the
// name does not fit; -EPIPE for an empty 4-byte answer; a negative IPC
// result; any other answer size returns the IPC result with echo untouched.
int SendVirtualFileStatus(const std::string &res, const std::string &app, uint32_t status, int64_t &echo,
                          int fd);
int SendAllResourceStatus(const std::string &app, uint32_t status, int64_t &echo, int fd);

// The sender over the application channels.
int SendStatusOverChannel(bool all, const std::string &res, const std::string &app, uint32_t status, int fd,
                          int64_t &echo);

}  // namespace VuIam

#endif
