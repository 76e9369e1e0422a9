/*
 * Parses opdriver's key=value options into the fields of ArgsParser. ParseSinglePara splits an
 * argument at its first '=' and looks the key up in a table of member functions, which check and
 * store the value. Required options also set a Given flag, and both ParseArgs forms finish by
 * testing those flags. Nothing is reset between calls, so values and flags from an earlier parse
 * on the same object remain.
 */
#include "args_parser.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "launcher/group_names.h"
#include "launcher/log_level.h"

namespace AicpuSchedule {
namespace {

// Decimal, leading white space and a sign allowed, reading stops at the
// first non-digit; no digit, or a value beyond int32, is refused.
bool ReadLeadingInt(const std::string &text, int32_t &value) {
    const char *start = text.c_str();
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(start, &end, 10);
    // "12abc" yields 12 and "abc" is refused because end has not moved. 3000000000 fits a long
    // long, so the int32 limits are what refuse it. value is left untouched on failure.
    if (end == start || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

// Reads an integer compared as unsigned against [0, max].
bool ReadUnsignedUpTo(const std::string &text, uint32_t max, uint32_t &out) {
    int32_t v = 0;
    // -1 becomes 4294967295 as unsigned and exceeds any max used here, so no separate sign test is
    // needed.
    if (!ReadLeadingInt(text, v) || static_cast<uint32_t>(v) > max) {
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

// Keys are stored with their '=', the form ParseSinglePara looks up; one entered without it would
// never match.
ArgsParser::ArgsParser()
    : parseFuncs_{
          {"--deviceId=", &ArgsParser::ParseDeviceId},
          {"--pid=", &ArgsParser::ParseHostPid},
          {"--pidSign=", &ArgsParser::ParseSign},
          {"--profilingMode=", &ArgsParser::ParseProfilingMode},
          {"--logLevelInPid=", &ArgsParser::ParseLogAndEventLevel},
          {"--vfId=", &ArgsParser::ParseVfId},
          {"--deviceMode=", &ArgsParser::ParseDeviceMode},
          {"--groupNameNum=", &ArgsParser::ParseGrpNameNum},
          {"--groupNameList=", &ArgsParser::ParseGrpNameList},
          {"--hostProcName=", &ArgsParser::ParseHostProcName},
          {"--qsInitGroupName=", &ArgsParser::ParseQsGrpNameList},
      } {}

bool ArgsParser::ParseArgs(int argc, const char *const argv[]) {
    if (argv == nullptr || argc < 2) {
        return false;
    }
    for (int i = 0; i < argc; i++) {
        // A null entry fails the parse here, whereas flowgate's ParseArgs skips it.
        if (argv[i] == nullptr || !ParseSinglePara(argv[i])) {
            return false;
        }
    }
    return CheckRequiredParas();
}

// Has no minimum count: on a fresh parser an empty list fails only in the check of required
// options.
bool ArgsParser::ParseArgs(const std::vector<std::string> &args) {
    for (const std::string &arg : args) {
        if (!ParseSinglePara(arg)) {
            return false;
        }
    }
    return CheckRequiredParas();
}

bool ArgsParser::ParseSinglePara(const std::string &arg) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos) {
        return true;
    }
    // Cutting at the first '=' keeps later ones in the value: "--pidSign=a=b" gives the key
    // "--pidSign=" and the value "a=b".
    auto it = parseFuncs_.find(arg.substr(0, eq + 1));
    if (it == parseFuncs_.end()) {
        return true;
    }
    return (this->*(it->second))(arg.substr(eq + 1));
}

// Options not tested here fall back to their member defaults.
bool ArgsParser::CheckRequiredParas() const {
    return deviceIdGiven_ && hostPidGiven_ && pidSignGiven_ && grpNameNumGiven_ && grpNameListGiven_;
}

std::string ArgsParser::GetParaParsedStr() const {
    std::ostringstream out;
    out << "deviceId=" << deviceId_ << ", hostPid=" << hostPid_ << ", pidSign=" << pidSign_
        << ", profilingMode=" << static_cast<int32_t>(profilingMode_) << ", vfId=" << vfId_
        << ", logLevel=" << logLevel_ << ", deviceMode=" << deviceMode_ << ", hostProcName=" << hostProcName_
        << ", grpNameNum=" << grpNameNum_ << ", grpNameList=[";
    // Each name is followed by a comma, so two names show as [a,b,]. The event level and the qs
    // group names are not part of the dump.
    for (const std::string &name : grpNameList_) {
        out << name << ",";
    }
    out << "]";
    return out.str();
}

void ArgsParser::SplitGrpNameList(const std::string &text, std::vector<std::string> &list) {
    launcher::SplitGroupNames(text, list);
}

bool ArgsParser::ParseDeviceId(const std::string &value) {
    // The limit is inclusive, giving ids 0 to 63.
    if (!ReadUnsignedUpTo(value, 63, deviceId_)) {
        return false;
    }
    deviceIdGiven_ = true;
    return true;
}

bool ArgsParser::ParseHostPid(const std::string &value) {
    int32_t pid = 0;
    // 0 is refused here, unlike in flowgate's ParsePid.
    if (!ReadLeadingInt(value, pid) || pid < 1) {
        return false;
    }
    hostPid_ = pid;
    hostPidGiven_ = true;
    return true;
}

bool ArgsParser::ParseSign(const std::string &value) {
    // Any text is accepted, and even an empty one counts as given.
    pidSign_ = value;
    pidSignGiven_ = true;
    return true;
}

bool ArgsParser::ParseProfilingMode(const std::string &value) {
    // Goes through a local so that a refused number leaves profilingMode_ unchanged.
    uint32_t mode = 0;
    if (!ReadUnsignedUpTo(value, PROFILING_OPEN, mode)) {
        return false;
    }
    profilingMode_ = static_cast<ProfilingMode>(mode);
    return true;
}

bool ArgsParser::ParseLogAndEventLevel(const std::string &value) {
    int32_t v = 0;
    if (!ReadLeadingInt(value, v) || v < 0) {
        return false;
    }
    // One number carries both levels. They are only stored; RunOpdriver applies them after the
    // parse, when pid and device id are known.
    launcher::LogLevelValue split = launcher::SplitLogLevel(v);
    logLevel_ = split.level;
    eventLevel_ = split.eventLevel;
    return true;
}

bool ArgsParser::ParseVfId(const std::string &value) {
    return ReadUnsignedUpTo(value, 16, vfId_);
}

bool ArgsParser::ParseDeviceMode(const std::string &value) {
    return ReadUnsignedUpTo(value, 1, deviceMode_);
}

bool ArgsParser::ParseGrpNameNum(const std::string &value) {
    int32_t num = 0;
    if (!ReadLeadingInt(value, num) || num < 0) {
        return false;
    }
    // Not compared with the name list here, as the options may come in either order;
    // AttachHostGroup does that.
    grpNameNum_ = static_cast<uint32_t>(num);
    grpNameNumGiven_ = true;
    return true;
}

bool ArgsParser::ParseGrpNameList(const std::string &value) {
    // The split appends, so without clearing, a repeated option would add to the earlier names
    // instead of replacing them.
    grpNameList_.clear();
    SplitGrpNameList(value, grpNameList_);
    grpNameListGiven_ = true;
    return true;
}

bool ArgsParser::ParseHostProcName(const std::string &value) {
    hostProcName_ = value;
    return true;
}

bool ArgsParser::ParseQsGrpNameList(const std::string &value) {
    qsGrpNameList_.clear();
    SplitGrpNameList(value, qsGrpNameList_);
    return true;
}

}  // namespace AicpuSchedule
