// Service registration (command 0) and open routing (command 1) on the VFS
// channels: the parts of the two handlers that tests reach directly.
#ifndef WARDEN_CHANNELS_VFS_ROUTING_H
#define WARDEN_CHANNELS_VFS_ROUTING_H

#include <cstdint>
#include <string>

#include "iam_comm_proto.h"

namespace VuIam {

// Largest string item the registration and open handlers copy.
inline constexpr uint64_t VFS_STRING_ITEM_MAX = 4000;
// How long a resource manager has to answer a forwarded open.
inline constexpr int VFS_FORWARD_TIMEOUT_MS = 1000;
// Constant of the permission-denied line.
inline constexpr uint32_t VFS_DENIED_ERR_CODE = 0xF16E01;

// One open request. The numbers keep their initial values when the request
// carries fewer items.
struct OpenRequest {
    std::string path;
    std::string clientContext;
    std::string serviceContext;
    int32_t flags = -1;
    int32_t mode = -1;
    uint32_t gid = 0xFFFFFFFFu;
    uint32_t osId = 0;
    uint32_t permissions = 0;  // bit 1 open, 2 read, 4 write, 8 ioctl
    int32_t xpcId = 0;
    int32_t extra1 = 0;
    int32_t extra2 = 0;
};

// Fills path, xpcId and the six numbers from the items of a command-1
// packet: the path (a string item), then flags, mode (signed), gid, osId
// (unsigned), extra1, extra2 (signed), 4 bytes each, in the types the
// forwarded request carries them.
void UnpackOpenRequest(const IamCommType *item, OpenRequest &request);

// The permission bits of an open (1 open, 2 read, 4 write, 8 ioctl) that
// accessVector grants; all of them while SELinux is off.
uint32_t GrantedPermissions(uint32_t accessVector);

// Pops the string item at item (at most VFS_STRING_ITEM_MAX bytes, inside
// its packet) into out and advances item. On failure answers the request
// with -EINVAL and returns -1.
int RegisterServiceUnpack(int fd, uint32_t requestId, const IamCommType *&item, std::string &out);

}  // namespace VuIam

#endif
