/*
 * Sends a device id and vf id to the driver by ioctl on /dev/qos, but only for pairs that need it:
 * device 5 with vfId 0 succeeds without opening anything, while device 32 or a non-zero vfId
 * sends.
 */
#include "launcher/qos.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "launcher/log.h"
#include "launcher/records.h"

namespace launcher {

bool NeedsQosRequest(uint32_t deviceId, uint32_t vfId) {
    return vfId != 0 || deviceId > 31;
}

bool SendVfMsgToDrv(uint32_t request, uint32_t deviceId, uint32_t vfId) {
    if (!NeedsQosRequest(deviceId, vfId)) {
        return true;
    }
    int fd = open("/dev/qos", O_RDWR);
    if (fd < 0) {
        // Copied at once, because later library calls may overwrite errno.
        int err = errno;
        LOG_WARN("no such file. error[%s],errorno[%d]", strerror(err), err);
        return false;
    }
    VfQosRequest req{static_cast<int32_t>(deviceId), static_cast<int32_t>(vfId)};
    if (ioctl(fd, request, &req) != 0) {
        int err = errno;
        LOG_WARN("ioctl failed, error[%s],errorno[%d]", strerror(err), err);
        close(fd);
        return false;
    }
    close(fd);
    return true;
}

}  // namespace launcher
