/*
 * Mirrors the heartbeat state of resource managers into the driver's sensor nodes. Registering a
 * name creates a node and stores its handle in a process-wide table; a heartbeat report finds the
 * handle by that name and passes the new state to the driver. A report for a name that was not
 * registered first is logged and goes no further.
 */
#include "warden/core/ReportHeartBeatEventDC.h"

#include <cstring>
#include <map>
#include <mutex>

#include "carddrv_sensor.h"
#include "nodestructor/no_destructor.h"
#include "warden/base/iam_log.h"

namespace VuIam {
namespace {

constexpr uint32_t kDeviceId = 0;
constexpr uint8_t kSensorFixedValue = 39;
// Bounds the search for the terminator, so at most 100 bytes of a client's name are examined.
constexpr size_t kClientNameBound = 100;

// The node table and its lock. The lock is held across the driver calls, so
// the table and the driver never disagree about which nodes exist; the
// driver calls nothing of warden back. Never destroyed: the heartbeat
// library's thread may report while the process exits.
struct SensorNodes {
    std::mutex mutex;
    std::map<std::string, uint64_t> handles;
};

SensorNodes &Nodes() {
    static NoDestructor<SensorNodes> nodes;
    return *nodes;
}

void UpdateState(const std::string &name, int32_t sensorState) {
    SensorNodes &nodes = Nodes();
    std::lock_guard<std::mutex> lock(nodes.mutex);
    auto it = nodes.handles.find(name);
    if (it == nodes.handles.end()) {
        IAM_LOG(LOG_ERR, "Resmgr %s is not registered.\n", name.c_str());
        return;
    }
    if (halSensorNodeUpdateState(kDeviceId, it->second, sensorState) != 0) {
        IAM_LOG(LOG_ERR, "Resmgr %s fail to report fault.\n", name.c_str());
    }
}

}  // namespace

void RegisterSensorNode(const std::string &name, uint32_t nodeType) {
    // A type of 0 stands for no node, so such a resource manager gets no table entry.
    if (nodeType == 0) {
        return;
    }
    SensorNodes &nodes = Nodes();
    std::lock_guard<std::mutex> lock(nodes.mutex);
    // A repeated registration keeps the first handle; overwriting it would lose the only means of
    // unregistering that node.
    if (nodes.handles.count(name) != 0) {
        return;
    }
    halSensorNodeCfg cfg;
    // Fields not set below reach the driver as zero rather than as stack leftovers.
    std::memset(&cfg, 0, sizeof(cfg));
    // The extra byte is for the terminator, which is copied too. A name that does not fit is
    // refused, not shortened.
    if (name.size() + 1 > sizeof(cfg.name)) {
        IAM_LOG(LOG_ERR, "Copy sensor node name for %s failed.\n", name.c_str());
        return;
    }
    std::memcpy(cfg.name, name.c_str(), name.size() + 1);
    // Keeps the low 16 bits: 0x12345 becomes 0x2345.
    cfg.nodeType = static_cast<uint16_t>(nodeType & 0xffffU);
    cfg.fixedValue = kSensorFixedValue;
    uint64_t handle = 0;
    if (halSensorNodeRegister(kDeviceId, &cfg, &handle) != 0) {
        IAM_LOG(LOG_ERR, "Resmgr %s can't register.\n", name.c_str());
        return;
    }
    nodes.handles[name] = handle;
}

// Returns 0 only for a rejected name. An unknown node, a driver error or a state other than 0 and
// 1 still gives 1.
int ReportHeartBeatEvent(const char *clientName, uint64_t nameLen, uint64_t reserved, uint32_t state) {
    (void)reserved;
    // The stated length must match the text: "nav" passes with 3 and fails with 4.
    if (clientName == nullptr || strnlen(clientName, kClientNameBound) != nameLen) {
        IAM_LOG(LOG_ERR, "ClientName is invalid.\n");
        return 0;
    }
    if (state == 1) {
        IAM_LOG(LOG_INFO, "Warden check %s heart beat lost.", clientName);
        UpdateState(clientName, kSensorStateLost);
    } else if (state == 0) {
        IAM_LOG(LOG_INFO, "Warden check %s heart beat recovery.", clientName);
        UpdateState(clientName, kSensorStateRecovered);
    }
    return 1;
}

void UnregisterSensorNode(const std::string &name) {
    SensorNodes &nodes = Nodes();
    std::lock_guard<std::mutex> lock(nodes.mutex);
    auto it = nodes.handles.find(name);
    if (it == nodes.handles.end()) {
        return;
    }
    if (halSensorNodeUnregister(kDeviceId, it->second) != 0) {
        IAM_LOG(LOG_ERR, "Resmgr %s fail to unregister.\n", name.c_str());
    }
    // The entry goes even if the driver refused, so the name can be registered again.
    nodes.handles.erase(it);
}

void UnregisterAllSensorNodes() {
    SensorNodes &nodes = Nodes();
    std::lock_guard<std::mutex> lock(nodes.mutex);
    for (const auto &node : nodes.handles) {
        if (halSensorNodeUnregister(kDeviceId, node.second) != 0) {
            IAM_LOG(LOG_ERR, "Resmgr %s fail to unregister.\n", node.first.c_str());
        }
    }
    nodes.handles.clear();
}

}  // namespace VuIam
