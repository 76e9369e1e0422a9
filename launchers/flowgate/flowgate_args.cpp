/*
 * Turns flowgate's command line into a QsStartArgs record. ParseArgs hands each argument to
 * ParseOneArg, which finds the option by its key prefix and passes the text after the key to that
 * option's parser. Parsers return false for a fatal value, which ends the parse, or log the
 * problem and carry on. The Given flags record which options were seen, and CheckParam reads them
 * once all arguments are done. Log level is the exception to plain storing: it takes effect during
 * the parse, so its position among the arguments matters.
 */
#include "flowgate_args.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "launcher/int_value.h"
#include "launcher/log.h"
#include "launcher/log_level.h"

namespace bqs {
namespace {

// Each key ends in '=', so no key is a prefix of another: "--pid=" does not match "--pidSign=x". A
// new key must keep the '=', or the order of the tests in ParseOneArg starts to matter.
constexpr const char *kDeviceIdKey = "--deviceId=";
constexpr const char *kPidKey = "--pid=";
constexpr const char *kDeployModeKey = "--deployMode=";
constexpr const char *kReschedIntervalKey = "--reschedInterval=";
constexpr const char *kVfIdKey = "--vfId=";
constexpr const char *kLogLevelKey = "--logLevelInPid=";
constexpr const char *kPidSignKey = "--pidSign=";
constexpr const char *kQsInitGroupNameKey = "--qsInitGroupName=";
constexpr const char *kSchedPolicyKey = "--schedPolicy=";
constexpr const char *kStarterKey = "--starter=";
constexpr const char *kProfCfgDataKey = "--profCfgData=";
constexpr const char *kProfFlagKey = "--profFlag=";
constexpr const char *kAbnormalIntervalKey = "--abnormalInterval=";

// Lines about a whole argument are logged under the parse step itself.
constexpr const char *kParseArgsStep = "ParseArgs";

constexpr uint32_t kDeviceIdEnd = 64;  // device ids are [0, 64)
// This limit and those below are inclusive, unlike kDeviceIdEnd, and their checks use > rather
// than >=.
constexpr uint32_t kDeployModeMax = 2;
constexpr int32_t kReschedIntervalMin = -1;
constexpr int32_t kReschedIntervalMax = 1000;
constexpr uint32_t kVfIdMax = 16;
constexpr int32_t kAbnormalIntervalMin = 1;
constexpr int32_t kAbnormalIntervalMax = 1000;

bool StartsWith(const char *arg, const char *key) {
    return strncmp(arg, key, strlen(key)) == 0;
}

bool ParseDeviceId(const char *value, QsStartArgs &args) {
    int32_t v = 0;
    if (!launcher::ParseIntValue(value, &v)) {
        LOG_ERROR("Parse deviceId failed, param is %s", value);
        return false;
    }
    // The cast lets one comparison refuse both ends: -1 becomes 4294967295, which is not below 64.
    // 63 is the last id accepted.
    if (static_cast<uint32_t>(v) >= kDeviceIdEnd) {
        LOG_ERROR("DeviceId param[%s] invalided, value is not in [%d, %d)", value, 0,
                  static_cast<int>(kDeviceIdEnd));
        return false;
    }
    args.deviceId = static_cast<uint32_t>(v);
    args.deviceIdGiven = true;
    return true;
}

bool ParsePid(const char *value, QsStartArgs &args) {
    int32_t v = 0;
    if (!launcher::ParseIntValue(value, &v)) {
        LOG_ERROR("Parse pid failed, param is %s", value);
        return false;
    }
    // Zero passes and counts as given; CheckParam looks at pidGiven, not at the number.
    if (v < 0) {
        LOG_ERROR("Pid param[%s] value invalided", value);
        return false;
    }
    args.pid = v;
    args.pidGiven = true;
    return true;
}

bool ParseDeployMode(const char *value, QsStartArgs &args) {
    int32_t v = 0;
    if (!launcher::ParseIntValue(value, &v)) {
        LOG_ERROR("Parse deploy mode failed, param is %s", value);
        return false;
    }
    // A negative mode turns into a huge unsigned number and is refused here too, so only 0, 1 and
    // 2 reach args.
    if (static_cast<uint32_t>(v) > kDeployModeMax) {
        LOG_ERROR("deploy mode param[%s] invalided, value is not in [%u, %u]", value, 0u, kDeployModeMax);
        return false;
    }
    args.deployMode = v;
    return true;
}

// Falls back to the default on a bad value; never fails the parse.
void ParseReschedInterval(const char *arg, const char *value, QsStartArgs &args) {
    // ok stays false on both bad paths, unreadable and out of range, so they share the fallback
    // below. The first message gives the cause, the second the whole argument.
    int32_t v = 0;
    bool ok = false;
    if (!launcher::ParseIntValue(value, &v)) {
        LOG_INFO("Parse resched interval failed, using default value %d", kDefaultReschedInterval);
    } else if (v < kReschedIntervalMin || v > kReschedIntervalMax) {
        LOG_WARN("resched interval param[%s] invalided, value is not in [%d, %d], using default value[%d]",
                 value, kReschedIntervalMin, kReschedIntervalMax, kDefaultReschedInterval);
    } else {
        ok = true;
    }
    if (!ok) {
        LAUNCHER_LOG_AT(kWarn, kParseArgsStep, "param resched interval %s failed use default value %d", arg,
                        kDefaultReschedInterval);
        // Needed because v may still hold the refused number: for 5000 it is replaced by 30 here,
        // while -1 and 1000 are within the limits and kept.
        v = kDefaultReschedInterval;
    }
    args.reschedInterval = v;
}

bool ParseVfId(const char *value, QsStartArgs &args) {
    int32_t v = 0;
    if (!launcher::ParseIntValue(value, &v)) {
        LOG_ERROR("Parse vfId failed, param is %s", value);
        return false;
    }
    // Compared as unsigned, so negative ids fail as well; 16 itself is accepted.
    if (static_cast<uint32_t>(v) > kVfIdMax) {
        LOG_ERROR("VfId param[%s] invalided, value is not in [%u, %u]", value, 0u, kVfIdMax);
        return false;
    }
    args.vfId = static_cast<uint32_t>(v);
    args.vfIdGiven = true;
    return true;
}

// Applied at once, with the pid and device id parsed so far.
bool SetLogLevel(const char *value, QsStartArgs &args) {
    int32_t v = 0;
    if (!launcher::ParseIntValue(value, &v) || v < 0) {
        return false;
    }
    // Until their own options have been read, args.pid and args.deviceId still hold their default
    // 0, so a level given ahead of --pid= is set with pid 0.
    launcher::SetLogLevel(launcher::SplitLogLevel(v), args.pid, args.deviceId);
    args.logLevelGiven = true;
    return true;
}

bool ParseSchedPolicy(const char *value, QsStartArgs &args) {
    // One unsigned 64-bit decimal number, nothing before or after it.
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    // strtoull itself would skip leading spaces and accept a sign, even wrapping "-1" to the
    // largest 64-bit value. Requiring a digit first rules that out; end then stays null and the
    // next test refuses the text.
    unsigned long long v = (value[0] >= '0' && value[0] <= '9') ? strtoull(value, &end, 10) : 0;
    // For "12x" end stops at 'x' and the value is refused; a number above 18446744073709551615 is
    // caught by ERANGE.
    if (end == nullptr || end == value || *end != '\0' || errno == ERANGE) {
        LOG_ERROR("Parse SchedPolicy failed, param is %s", value);
        return false;
    }
    args.schedPolicy = v;
    LOG_INFO("SchedPolicy is [0x%llx].", v);
    return true;
}

void ParseStarter(const char *value, QsStartArgs &args) {
    // A bad value is only logged and the parse goes on. RunFlowgate later tests the number for
    // zero to choose who orders the stop.
    if (!launcher::ParseIntValue(value, &args.starter)) {
        LOG_ERROR("Parse starter failed, param is %s", value);
    }
}

void ParseProfFlag(const char *value, QsStartArgs &args) {
    // Read into a local so that an unreadable value leaves profFlag as it was. Any non-zero
    // number, negative ones included, switches it on.
    int32_t v = 0;
    if (!launcher::ParseIntValue(value, &v)) {
        LOG_ERROR("Parse prof flag failed, param is %s", value);
        return;
    }
    args.profFlag = v != 0;
}

// Falls back to the default on a bad value; never fails the parse.
void ParseAbnormalInterval(const char *arg, const char *value, QsStartArgs &args) {
    // Same scheme as ParseReschedInterval, with a lower limit of 1: 0 is refused and becomes 10.
    int32_t v = 0;
    bool ok = false;
    if (!launcher::ParseIntValue(value, &v)) {
        LOG_INFO("Parse abnormal interval failed, using default value %d", kDefaultAbnormalInterval);
    } else if (v < kAbnormalIntervalMin || v > kAbnormalIntervalMax) {
        LOG_WARN("abnormal interval param[%s] invalided, value is not in [%d, %d], using default value[%d]",
                 value, kAbnormalIntervalMin, kAbnormalIntervalMax, kDefaultAbnormalInterval);
    } else {
        ok = true;
    }
    if (!ok) {
        LAUNCHER_LOG_AT(kWarn, kParseArgsStep, "param abnormal interval %s failed use default value %d", arg,
                        kDefaultAbnormalInterval);
        v = kDefaultAbnormalInterval;
    }
    args.abnormalInterval = v;
}

// One argument; false when it carries a fatal bad value.
bool ParseOneArg(const char *arg, QsStartArgs &args) {
    // Returns a pointer into arg just past the key, without copying. It is valid only once
    // StartsWith has matched that key; otherwise it could point beyond the end of a shorter
    // argument.
    auto value = [arg](const char *key) { return arg + strlen(key); };
    if (StartsWith(arg, kDeviceIdKey)) {
        if (!ParseDeviceId(value(kDeviceIdKey), args)) {
            LAUNCHER_LOG_AT(kError, kParseArgsStep, "param deviceId %s failed", arg);
            return false;
        }
    } else if (StartsWith(arg, kPidKey)) {
        if (!ParsePid(value(kPidKey), args)) {
            LAUNCHER_LOG_AT(kError, kParseArgsStep, "param pid %s failed", arg);
            return false;
        }
    } else if (StartsWith(arg, kDeployModeKey)) {
        if (!ParseDeployMode(value(kDeployModeKey), args)) {
            LAUNCHER_LOG_AT(kError, kParseArgsStep, "param deploy mode %s failed", arg);
            return false;
        }
    } else if (StartsWith(arg, kReschedIntervalKey)) {
        ParseReschedInterval(arg, value(kReschedIntervalKey), args);
    } else if (StartsWith(arg, kVfIdKey)) {
        if (!ParseVfId(value(kVfIdKey), args)) {
            LAUNCHER_LOG_AT(kError, kParseArgsStep, "param vfId %s failed", arg);
            return false;
        }
    } else if (StartsWith(arg, kLogLevelKey)) {
        if (!SetLogLevel(value(kLogLevelKey), args)) {
            LAUNCHER_LOG_AT(kError, kParseArgsStep, "param logLevel %s failed", arg);
            return false;
        }
    } else if (StartsWith(arg, kPidSignKey)) {
        // Only the pointer is kept, so the argument text must outlive args. Pointer and flag are
        // set together, which lets readers of the flag rely on a non-null pointer.
        args.pidSign = value(kPidSignKey);
        args.pidSignGiven = true;
    } else if (StartsWith(arg, kQsInitGroupNameKey)) {
        args.qsInitGroupName = value(kQsInitGroupNameKey);
        args.qsInitGroupNameGiven = true;
    } else if (StartsWith(arg, kSchedPolicyKey)) {
        if (!ParseSchedPolicy(value(kSchedPolicyKey), args)) {
            LAUNCHER_LOG_AT(kError, kParseArgsStep, "param schedPolicy [%s] failed", arg);
            return false;
        }
    } else if (StartsWith(arg, kStarterKey)) {
        ParseStarter(value(kStarterKey), args);
    } else if (StartsWith(arg, kProfCfgDataKey)) {
        // Has no Given flag; a null pointer is the sign that the option was absent.
        args.profCfgData = value(kProfCfgDataKey);
    } else if (StartsWith(arg, kProfFlagKey)) {
        ParseProfFlag(value(kProfFlagKey), args);
    } else if (StartsWith(arg, kAbnormalIntervalKey)) {
        ParseAbnormalInterval(arg, value(kAbnormalIntervalKey), args);
    } else {
        // Unknown arguments are not fatal. The program path normally ends up here too, since
        // ParseArgs starts at index 0.
        LAUNCHER_LOG_AT(kWarn, kParseArgsStep, "unknown input parameter [%s] of function ParseArgs, ignore",
                        arg);
    }
    return true;
}

// Runs after the whole command line, because options may come in any order. Only a missing device
// id or pid stops the start; the other three checks just warn, and their fields keep the defaults.
bool CheckParam(const QsStartArgs &args) {
    if (!args.deviceIdGiven) {
        LOG_ERROR("Param error. Must specify deviceId with [%s].", kDeviceIdKey);
        return false;
    }
    if (!args.pidGiven) {
        LOG_ERROR("Param error. Must specify host pid with [%s].", kPidKey);
        return false;
    }
    if (!args.logLevelGiven) {
        LOG_WARN("Param error. Must specify log levele with [%s].", kLogLevelKey);
    }
    if (!args.vfIdGiven) {
        LOG_WARN("param error. Param %s is not exist.", kVfIdKey);
    }
    if (!args.pidSignGiven) {
        LOG_WARN("param error. Param %s is not exist.", kPidSignKey);
    }
    return true;
}

// Absent texts are shown empty.
const char *Shown(const char *text) {
    // Passing a null pointer to a %s format is undefined behaviour, and pidSign and
    // qsInitGroupName stay null when not given.
    return text != nullptr ? text : "";
}

}  // namespace

// Stops at the first fatal value, leaving the options before it already stored in args, so a
// caller must not use args after false. A repeated option overwrites the earlier one.
bool ParseArgs(int argc, const char *const argv[], QsStartArgs &args) {
    LOG_EVENT("QueueSchedule begin.");
    LOG_INFO("Begin to parse args.");
    // A null argv skips the loop, and null entries are passed over; CheckParam then decides
    // whether enough was given.
    for (int i = 0; argv != nullptr && i < argc; i++) {
        if (argv[i] != nullptr && !ParseOneArg(argv[i], args)) {
            return false;
        }
    }
    if (!CheckParam(args)) {
        return false;
    }
    LOG_INFO(
        "Parse args success. deviceId[%u], pid[%d], deployMode[%d], reschedInterval[%d],vfId[%u], "
        "pidSing[%s], initGroupName[%s], schedPolicy[%llu], profFlag[%d].",
        args.deviceId, args.pid, args.deployMode, args.reschedInterval, args.vfId, Shown(args.pidSign),
        Shown(args.qsInitGroupName), static_cast<unsigned long long>(args.schedPolicy),
        static_cast<int>(args.profFlag));
    return true;
}

}  // namespace bqs
