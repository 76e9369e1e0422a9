/*
 * Turns argv into a CustAicpuStartParam by looking up each argument's key, the text up to and
 * including the first '=', in a table of small parsers. ParseCustStartArgs walks the arguments in
 * order and stops at the first one refused, so fields filled before it keep their values. Each
 * parser stores its value and, profiling mode aside, raises a Given flag; those flags decide at
 * the end whether the required options were present.
 */
#include "cust_start_args.h"

#include <climits>
#include <cstring>
#include <map>
#include <string>

#include "launcher/int_value.h"
#include "launcher/log_level.h"

namespace AicpuSchedule {
namespace {

using ParseFunc = bool (*)(const char *value, CustAicpuStartParam &param);

// An integer within [min, max]; stored only when accepted.
bool ParseInRange(const char *value, int32_t min, int32_t max, int32_t &out) {
    int32_t v = 0;
    // The short circuit keeps v from being compared unless the text parsed; both bounds are
    // inclusive.
    if (!launcher::ParseIntValue(value, &v) || v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

bool ParseDeviceId(const char *value, CustAicpuStartParam &param) {
    int32_t v = 0;
    // The lower bound of 0 makes the later cast to uint32_t lossless: 63 is accepted, 64 or -1
    // ends the parse.
    if (!ParseInRange(value, 0, 63, v)) {
        return false;
    }
    param.deviceId = static_cast<uint32_t>(v);
    param.deviceIdGiven = true;
    return true;
}

bool ParseHostPid(const char *value, CustAicpuStartParam &param) {
    // Writes straight into the record, which is fine because ParseInRange leaves hostPid alone on
    // refusal.
    if (!ParseInRange(value, 0, INT32_MAX, param.hostPid)) {
        return false;
    }
    param.hostPidGiven = true;
    return true;
}

bool ParsePidSign(const char *value, CustAicpuStartParam &param) {
    // Stores a pointer into the argument, not a copy; an empty text after '=' still counts as
    // given.
    param.pidSign = value;
    param.pidSignGiven = true;
    return true;
}

bool ParseProfilingMode(const char *value, CustAicpuStartParam &param) {
    int32_t v = 0;
    // The enum's own constants are the bounds. There is no Given flag, so an absent option just
    // leaves PROFILING_CLOSE.
    if (!ParseInRange(value, PROFILING_CLOSE, PROFILING_OPEN, v)) {
        return false;
    }
    param.profilingMode = static_cast<ProfilingMode>(v);
    return true;
}

bool ParseVfId(const char *value, CustAicpuStartParam &param) {
    int32_t v = 0;
    if (!ParseInRange(value, 0, 16, v)) {
        return false;
    }
    param.vfId = static_cast<uint32_t>(v);
    param.vfIdGiven = true;
    return true;
}

bool ParseCustSoPath(const char *value, CustAicpuStartParam &param) {
    param.custSoPath = value;
    param.custSoPathGiven = true;
    return true;
}

bool ParseAicpuPid(const char *value, CustAicpuStartParam &param) {
    int32_t v = 0;
    if (!ParseInRange(value, 0, INT32_MAX, v)) {
        return false;
    }
    param.aicpuPid = v;
    param.aicpuPidGiven = true;
    return true;
}

bool ParseLogLevel(const char *value, CustAicpuStartParam &param) {
    int32_t v = 0;
    if (!ParseInRange(value, 0, INT32_MAX, v)) {
        return false;
    }
    // One number carries both levels, so the defaults 3 and 1 are replaced together or not at all.
    launcher::LogLevelValue split = launcher::SplitLogLevel(v);
    param.logLevel = split.level;
    param.eventLevel = split.eventLevel;
    param.logLevelGiven = true;
    return true;
}

bool ParseGroupNameNum(const char *value, CustAicpuStartParam &param) {
    int32_t v = 0;
    // Zero is valid and means no groups; AttachHostGroup later compares the count with the list.
    if (!ParseInRange(value, 0, INT32_MAX, v)) {
        return false;
    }
    param.groupNameNum = static_cast<uint32_t>(v);
    param.groupNameNumGiven = true;
    return true;
}

bool ParseGroupNameList(const char *value, CustAicpuStartParam &param) {
    param.groupNameList = value;
    param.groupNameListGiven = true;
    return true;
}

// Built once, on the first argument parsed.
const std::map<std::string, ParseFunc> &OptionTable() {
    // The keys end in '=' because the lookup key does; without it no entry would match.
    static const std::map<std::string, ParseFunc> table{
        {"--deviceId=", ParseDeviceId},
        {"--pid=", ParseHostPid},
        {"--pidSign=", ParsePidSign},
        {"--profilingMode=", ParseProfilingMode},
        {"--vfId=", ParseVfId},
        {"--custSoPath=", ParseCustSoPath},
        {"--aicpuPid=", ParseAicpuPid},
        {"--logLevelInPid=", ParseLogLevel},
        {"--groupNameNum=", ParseGroupNameNum},
        {"--groupNameList=", ParseGroupNameList},
    };
    return table;
}

}  // namespace

bool ParseCustStartArg(const char *arg, CustAicpuStartParam &param) {
    if (arg == nullptr) {
        return false;
    }
    const char *eq = strchr(arg, '=');
    if (eq == nullptr) {
        return true;
    }
    // The + 1 keeps the '=' in the key: "--vfId=3" gives key "--vfId=" and value "3". Only the
    // first '=' splits, so a path value may contain more of them.
    const std::string key(arg, static_cast<size_t>(eq - arg) + 1);
    const auto &table = OptionTable();
    auto it = table.find(key);
    if (it == table.end()) {
        return true;
    }
    // A repeated option runs its parser again, so the last accepted value wins.
    return it->second(eq + 1, param);
}

bool ParseCustStartArgs(int argc, const char *const argv[], CustAicpuStartParam &param) {
    if (argv == nullptr) {
        return false;
    }
    for (int i = 0; i < argc; i++) {
        if (!ParseCustStartArg(argv[i], param)) {
            return false;
        }
    }
    // vfId, the log level and the profiling mode are left out because their defaults serve when
    // they are absent.
    return param.deviceIdGiven && param.hostPidGiven && param.pidSignGiven && param.custSoPathGiven &&
           param.aicpuPidGiven && param.groupNameListGiven && param.groupNameNumGiven;
}

}  // namespace AicpuSchedule
