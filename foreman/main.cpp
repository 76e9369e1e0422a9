/*
 * foreman: entry of the task-scheduling daemon. Parses --vfId= and
 * --schedPolicy= into the daemon object of the daemon library, starts the
 * daemon, waits for it to end and tears it down. The host-device message
 * classes linked into this executable are used by the daemon library only.
 */
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fmd/fmd_log.h"
#include "fmd/foreman.h"
#include "osadapt.h"
#include "safestr.h"
#include "trove.h"

namespace {

constexpr int kModuleId = 38;
constexpr int kEventId = kModuleId | DLOG_EVENT_FLAG;
constexpr uint32_t kVfIdMin = 32;
constexpr uint32_t kVfIdMax = 63;

const std::string kVfIdPrefix = "--vfId=";
const std::string kSchedPolicyPrefix = "--schedPolicy=";

}  // namespace

#define FMD_LOG_PREFIX "[%s:%d][%s][tid:%llu] "
#define FMD_TID() static_cast<unsigned long long>(mmGetTid())

#define FMD_EVENT(fmt, ...) \
    DlogEventInner(kEventId, FMD_LOG_PREFIX fmt, __FILE_NAME__, __LINE__, __func__, FMD_TID(), ##__VA_ARGS__)

// Info and warning lines only when the logging library enables their level.
#define FMD_LOG_IF_ENABLED(level, logger, fmt, ...)                                             \
    do {                                                                                        \
        if (CheckLogLevel(kModuleId, level) == 1) {                                             \
            logger(kModuleId, FMD_LOG_PREFIX fmt, __FILE_NAME__, __LINE__, __func__, FMD_TID(), \
                   ##__VA_ARGS__);                                                              \
        }                                                                                       \
    } while (0)

#define FMD_INFO(fmt, ...) FMD_LOG_IF_ENABLED(DLOG_INFO, DlogInfoInner, fmt, ##__VA_ARGS__)
#define FMD_WARN(fmt, ...) FMD_LOG_IF_ENABLED(DLOG_WARN, DlogWarnInner, fmt, ##__VA_ARGS__)

// The daemon keeps each error for its reports to the host, so it hears of it
// before the line goes to the device log.
#define FMD_ERROR(fmt, ...)                                                                                 \
    do {                                                                                                    \
        fmd::FMDLog::GetInstance()->RestoreErrorMsg(__func__, __FILE_NAME__, __LINE__, fmt, ##__VA_ARGS__); \
        DlogErrorInner(kModuleId, FMD_LOG_PREFIX fmt, __FILE_NAME__, __LINE__, __func__, FMD_TID(),         \
                       ##__VA_ARGS__);                                                                      \
    } while (0)

namespace {

bool StartsWith(const char *arg, const std::string &prefix) {
    return std::strncmp(arg, prefix.c_str(), prefix.size()) == 0;
}

// A decimal int with optional leading blanks and sign and nothing after it.
// The text must also fit in 32 bits: a wider number would otherwise wrap
// into range and be taken as another value.
bool ReadValue(const char *text, int32_t &value) {
    int parsed = 0;
    char trailing = '\0';
    if (sscanf_s(text, "%d%c", &parsed, &trailing, sizeof(trailing)) != 1) {
        return false;
    }
    errno = 0;
    long long wide = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE || wide < INT32_MIN || wide > INT32_MAX) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseVfId(const char *text, uint32_t &vDeviceId) {
    int32_t value = 0;
    if (!ReadValue(text, value)) {
        FMD_ERROR("Parse vDeviceId failed, param is %s", text);
        return false;
    }
    if (static_cast<uint32_t>(value) - kVfIdMin > kVfIdMax - kVfIdMin) {
        FMD_ERROR("VfId param[%s] invalided, not in [%u, %u]", text, kVfIdMin, kVfIdMax);
        return false;
    }
    vDeviceId = static_cast<uint32_t>(value);
    fmd::Foreman::GetInstance()->vDeviceId = vDeviceId;
    fmd::Foreman::GetInstance()->isVfMode = true;
    return true;
}

bool ParseSchedPolicy(const char *text, int32_t &schedPolicy) {
    int32_t value = 0;
    if (!ReadValue(text, value)) {
        FMD_ERROR("Parse schedPolicy failed, param is %s", text);
        return false;
    }
    schedPolicy = value;
    fmd::Foreman::GetInstance()->schedPolicy = schedPolicy;
    return true;
}

bool CheckParam(const char *arg, uint32_t &vDeviceId, int32_t &schedPolicy) {
    if (StartsWith(arg, kVfIdPrefix)) {
        if (!ParseVfId(arg + kVfIdPrefix.size(), vDeviceId)) {
            FMD_ERROR("param vDeviceId %s failed", arg);
            return false;
        }
        return true;
    }
    if (StartsWith(arg, kSchedPolicyPrefix)) {
        if (!ParseSchedPolicy(arg + kSchedPolicyPrefix.size(), schedPolicy)) {
            FMD_ERROR("param schedPolicy %s failed", arg);
            return false;
        }
        return true;
    }
    FMD_WARN("unknown input parameter [%s] of function ParseArgs, ignore", arg);
    return true;
}

// Gives back the last accepted values, 0 where none was accepted.
bool ParseArgs(int argc, char *argv[], uint32_t &vDeviceId, int32_t &schedPolicy) {
    FMD_EVENT("Begin to parse args.");
    vDeviceId = 0;
    schedPolicy = 0;
    for (int i = 0; i < argc; ++i) {
        if (!CheckParam(argv[i], vDeviceId, schedPolicy)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[]) {
    syslog(LOG_NOTICE, "[%s %d] Foreman start begin", __func__, __LINE__);
    FMD_EVENT("Foreman start begin");
    try {
        uint32_t vDeviceId = 0;
        int32_t schedPolicy = 0;
        if (!ParseArgs(argc, argv, vDeviceId, schedPolicy)) {
            FMD_ERROR("Parse args failed");
            return -1;
        }
        FMD_INFO("[Foreman] vDeviceId[%u], schedPolicy[%u]", vDeviceId, static_cast<uint32_t>(schedPolicy));
        fmd::Foreman::GetInstance()->SetLogLevel();
        FMD_INFO("[Foreman] Main Process enter");
        if (fmd::Foreman::GetInstance()->Start() != 0) {
            FMD_ERROR("[Foreman] Start Failed");
        } else {
            FMD_EVENT("[Foreman] Init success And keep it Running!!!");
            fmd::Foreman::GetInstance()->JoinProcess();
        }
        fmd::Foreman::GetInstance()->Destroy();
        FMD_INFO("[Foreman] Main Process exit");
    } catch (...) {
        FMD_ERROR("Excute fmd main func failed.");
        return -1;
    }
    return 0;
}
