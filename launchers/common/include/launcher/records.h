// Records the launchers exchange with the daemon's event client, the device
// logging library, the /dev/qos node and the hosted worker modules. Their
// layouts are fixed by those peers.
#ifndef LAUNCHER_RECORDS_H
#define LAUNCHER_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "fmdnotify.h"
#include "trove.h"

// Process type each launcher names itself with towards the event client.
enum ProcessType : uint32_t {
    PROCESS_RYCO_SERVICE = 0,
    PROCESS_OPDRIVER = 1,
    PROCESS_OPFORGE = 2,
    PROCESS_FLOWGATE = 3,
};

// Registration of one daemon event handler; the event client copies it.
struct EventCallbackReg {
    uint32_t eventId;
    FmdEventCallBack callback;
};
static_assert(offsetof(EventCallbackReg, eventId) == 0, "event id first");
static_assert(offsetof(EventCallbackReg, callback) == alignof(void *),
              "callback pointer-aligned after the id");

// Argument of a hosted module's stop function.
struct ModuleStopParam {
    uint32_t deviceId;
    uint8_t reserved0[8];
    int32_t hostPid;
    uint32_t vfId;
    uint8_t reserved1[108];
};
static_assert(sizeof(ModuleStopParam) == 128, "ModuleStopParam is 128 bytes");
static_assert(offsetof(ModuleStopParam, hostPid) == 12, "host pid at 12");
static_assert(offsetof(ModuleStopParam, vfId) == 16, "vfId at 16");

// Argument of ReportMsgToFmd.
struct ReportMsgParam {
    uint32_t first;
    uint32_t second;
};
static_assert(sizeof(ReportMsgParam) == 8, "two u32 values");

// Argument of the /dev/qos requests.
struct VfQosRequest {
    int32_t deviceId;
    int32_t vfId;
};
static_assert(sizeof(VfQosRequest) == 8, "VfQosRequest is 8 bytes");

// LogAttr belongs to the logging library; the launchers rely on its layout.
static_assert(sizeof(LogAttr) == 64, "LogAttr is 64 bytes");
static_assert(offsetof(LogAttr, pid) == 4, "host pid at 4");
static_assert(offsetof(LogAttr, deviceId) == 8, "device id at 8");
static_assert(offsetof(LogAttr, pad) == 16, "48 zero bytes from 16");

#endif
