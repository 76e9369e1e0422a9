// Heartbeat faults of the resource managers, reported to fault management as
// the state of one driver sensor node per resource manager: 0 when its
// heartbeat is lost, 2 when it comes back.
#ifndef WARDEN_CORE_REPORT_HEART_BEAT_EVENT_DC_H
#define WARDEN_CORE_REPORT_HEART_BEAT_EVENT_DC_H

#include <cstdint>
#include <string>

namespace VuIam {

// Sensor state written on a loss and on a recovery.
inline constexpr int32_t kSensorStateLost = 0;
inline constexpr int32_t kSensorStateRecovered = 2;

// Registers name's node (node type 0: none); a name registered already keeps its node.
void RegisterSensorNode(const std::string &name, uint32_t nodeType);
// The heartbeat library's callback: state 1 lost, 0 recovered, others
// ignored. 0 for an invalid name, otherwise 1.
int ReportHeartBeatEvent(const char *clientName, uint64_t nameLen, uint64_t reserved, uint32_t state);
void UnregisterSensorNode(const std::string &name);
// Every node, in name order; the table is empty afterwards.
void UnregisterAllSensorNodes();

}  // namespace VuIam

#endif
