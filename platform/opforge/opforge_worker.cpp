// Stand-in of the custom AI-CPU operator scheduler: journals each call as
// "opforge <function> ..."; STUB_RC_<function> forces results (or throws).
#include "opforge_worker.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "stubkit/stubkit_cxx.h"

namespace aicpu {

// Succeeds by default: the fallback is 1, where the int32_t functions below fall back to 0. A
// forced value other than 0, even -1, reads as true. The journal line is written first, so a
// forced throw still leaves its trace.
bool AddToCgroup(uint32_t deviceId, uint32_t vfId) {
    stub_journal("opforge", "AddToCgroup", "device=%u vf=%u", deviceId, vfId);
    return stubkit::Forced("AddToCgroup", 1) != 0;
}

void RestoreErrorLog(const char *funcName, const char *fileName, int lineNo, uint64_t tid, const char *format,
                     ...) {
    // Starts empty so that a null format journals an empty text; vsnprintf cuts a longer message
    // to 1023 characters plus the terminator.
    char text[1024] = "";
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof(text), format, ap);
        va_end(ap);
    }
    // The thread id is checked here so that journals stay comparable.
    bool ownTid = tid == static_cast<uint64_t>(syscall(SYS_gettid));
    // The line number is journaled only as set (above 0) or bad, and the thread id only as caller
    // or other. The escaped strings live until the end of this statement, so their c_str()
    // pointers hold for the whole call.
    stub_journal("opforge", "RestoreErrorLog", "func=%s file=%s line=%s tid=%s text=%s",
                 stubkit::Escaped(funcName != nullptr ? funcName : "(null)").c_str(),
                 stubkit::Escaped(fileName != nullptr ? fileName : "(null)").c_str(),
                 lineNo > 0 ? "set" : "bad", ownTid ? "caller" : "other", stubkit::Escaped(text).c_str());
}

}  // namespace aicpu

namespace AicpuSchedule {
namespace {
// Returns string literals, so the pointers stay valid however long they are kept.
const char *Bool(bool v) {
    return v ? "true" : "false";
}
}  // namespace

CustomOpExecutor &CustomOpExecutor::GetInstance() {
    // Built on the first call, and only once even when several threads arrive together; later
    // calls return the same object.
    static CustomOpExecutor instance;
    return instance;
}

int32_t CustomOpExecutor::InitOpExecutor(pid_t hostPid, const std::string &custSoPath) {
    stub_journal("opforge", "InitOpExecutor", "pid=%d path=%s", hostPid,
                 stubkit::Escaped(custSoPath).c_str());
    return static_cast<int32_t>(stubkit::Forced("InitOpExecutor", 0));
}

AicpuEventManager &AicpuEventManager::GetInstance() {
    static AicpuEventManager instance;
    return instance;
}

void AicpuEventManager::InitEventManager(bool isOnline, bool isDevice) {
    stub_journal("opforge", "InitEventManager", "online=%s device=%s", Bool(isOnline), Bool(isDevice));
    // The result has nowhere to go in a void function, but the call must stay: it is how a forced
    // throw reaches the caller.
    stubkit::Forced("InitEventManager", 0);
}

int32_t AicpuEventManager::SendCtrlCpuMsg(pid_t custAicpuPid, uint32_t eventType, char *msg,
                                          uint32_t msgLen) {
    // Only whether msg is null is recorded. Its bytes are not read, so msgLen is journaled as
    // given, unchecked against the buffer.
    stub_journal("opforge", "SendCtrlCpuMsg", "aicpu_pid=%d type=%u msg=%s len=%u", custAicpuPid, eventType,
                 msg == nullptr ? "null" : "set", msgLen);
    return static_cast<int32_t>(stubkit::Forced("SendCtrlCpuMsg", 0));
}

AicpuScheduleInterface &AicpuScheduleInterface::GetInstance() {
    static AicpuScheduleInterface instance;
    return instance;
}

int32_t AicpuScheduleInterface::InitOpdriver(uint32_t deviceId, pid_t hostPid, const std::string &pidSign,
                                             ProfilingMode profilingMode, pid_t aicpuPid, uint32_t vfId,
                                             bool isOnline) {
    // The cast makes the enum match %d whatever its underlying type, since variadic arguments are
    // not converted to fit the format.
    stub_journal("opforge", "InitOpdriver", "device=%u pid=%d sign=%s prof=%d aicpu_pid=%d vf=%u online=%s",
                 deviceId, hostPid, stubkit::Escaped(pidSign).c_str(), static_cast<int>(profilingMode),
                 aicpuPid, vfId, Bool(isOnline));
    return static_cast<int32_t>(stubkit::Forced("InitOpdriver", 0));
}

// Keeps no record of InitOpdriver, so a stop without a start gives the same result as one after
// it.
int32_t AicpuScheduleInterface::StopOpdriver(uint32_t deviceId) {
    stub_journal("opforge", "StopOpdriver", "device=%u", deviceId);
    return static_cast<int32_t>(stubkit::Forced("StopOpdriver", 0));
}

}  // namespace AicpuSchedule
