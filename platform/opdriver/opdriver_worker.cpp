// Stand-in of the AI-CPU operator scheduler: journals each call as
// "opdriver <function> ..."; STUB_RC_<function> forces results (or throws).
#include "opdriver_worker.h"

#include <sstream>

#include "stubkit/stubkit_cxx.h"

namespace AicpuSchedule {
namespace {

std::string JoinIds(const std::vector<uint32_t> &ids) {
    std::ostringstream out;
    for (size_t i = 0; i < ids.size(); i++) {
        // The comma goes in front of each id except the first, so ids 0 and 3 become "0,3".
        out << (i > 0 ? "," : "") << ids[i];
    }
    // An empty list becomes "-", which keeps the journal field from being blank.
    return ids.empty() ? "-" : out.str();
}

const char *Bool(bool v) {
    return v ? "true" : "false";
}

}  // namespace

bool AddToCgroup(uint32_t deviceId, uint32_t vfId) {
    stub_journal("opdriver", "AddToCgroup", "device=%u vf=%u", deviceId, vfId);
    // The default of 1 makes an unforced call return true. A forced 0 gives false, and any other
    // forced number, negative ones included, gives true.
    return stubkit::Forced("AddToCgroup", 1) != 0;
}

void AicpuProfiler::ProfilerAgentInit() {
    stub_journal("opdriver", "ProfilerAgentInit", "-");
    // There is no result to return; the call stays because a forced throw has to come from here.
    stubkit::Forced("ProfilerAgentInit", 0);
}

AicpuEventManager &AicpuEventManager::GetInstance() {
    // Built on the first call, with thread-safe initialization; later calls return the same
    // object.
    static AicpuEventManager instance;
    return instance;
}

void AicpuEventManager::InitEventMgr(bool isOnline, bool isDevice, uint32_t schedMode) {
    stub_journal("opdriver", "InitEventMgr", "online=%s device=%s mode=%u", Bool(isOnline), Bool(isDevice),
                 schedMode);
    stubkit::Forced("InitEventMgr", 0);
}

AicpuScheduleInterface &AicpuScheduleInterface::GetInstance() {
    static AicpuScheduleInterface instance;
    return instance;
}

int32_t AicpuScheduleInterface::InitOpdriver(const std::vector<uint32_t> &deviceIds, pid_t hostPid,
                                             const std::string &pidSign, ProfilingMode profilingMode,
                                             uint32_t vfId, bool isOnline, const std::string &hostProcName) {
    // The line is written before the forced result is looked up, so a call that then throws is
    // still journaled. The strings behind the c_str() pointers are temporaries that live until
    // this statement ends, long enough for the call.
    stub_journal("opdriver", "InitOpdriver", "devices=%s pid=%d sign=%s prof=%d vf=%u online=%s proc=%s",
                 JoinIds(deviceIds).c_str(), hostPid, stubkit::Escaped(pidSign).c_str(),
                 static_cast<int>(profilingMode), vfId, Bool(isOnline),
                 stubkit::Escaped(hostProcName).c_str());
    return static_cast<int32_t>(stubkit::Forced("InitOpdriver", 0));
}

int32_t AicpuScheduleInterface::StopOpdriver(const std::vector<uint32_t> &deviceIds, pid_t hostPid) {
    // The ids use the same format as in InitOpdriver, so start and stop lines can be matched by
    // devices and pid.
    stub_journal("opdriver", "StopOpdriver", "devices=%s pid=%d", JoinIds(deviceIds).c_str(), hostPid);
    return static_cast<int32_t>(stubkit::Forced("StopOpdriver", 0));
}

}  // namespace AicpuSchedule
