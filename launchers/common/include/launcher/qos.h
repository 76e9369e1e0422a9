#ifndef LAUNCHER_QOS_H
#define LAUNCHER_QOS_H

#include <sys/ioctl.h>

#include <cstdint>

namespace launcher {

// Requests on /dev/qos: a write of one int, type 'Q', numbers 0 and 1.
constexpr uint32_t kQosVfStart = _IOW('Q', 0, int);  // after the start-up answer
constexpr uint32_t kQosVfStop = _IOW('Q', 1, int);   // after the worker stopped
static_assert(kQosVfStart == 0x40045100u && kQosVfStop == 0x40045101u, "request codes");

// Only devices above 31 or virtual functions need the request.
bool NeedsQosRequest(uint32_t deviceId, uint32_t vfId);

// Sends one request with {deviceId, vfId}; true when sent or not needed.
bool SendVfMsgToDrv(uint32_t request, uint32_t deviceId, uint32_t vfId);

}  // namespace launcher

#endif
