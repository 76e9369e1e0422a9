// opdriver's command line: options written as key, '=' and value.
#ifndef OPDRIVER_ARGS_PARSER_H
#define OPDRIVER_ARGS_PARSER_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "opdriver_worker.h"

namespace AicpuSchedule {

class ArgsParser {
  public:
    ArgsParser();

    // Parses every argument, the program path included; false on the first
    // refused value, a missing array or fewer than two arguments, or when a
    // required option is missing.
    bool ParseArgs(int argc, const char *const argv[]);
    bool ParseArgs(const std::vector<std::string> &args);
    // An argument without '=' or with an unknown key is ignored (true).
    bool ParseSinglePara(const std::string &arg);
    bool CheckRequiredParas() const;
    // One-line dump of the parsed values.
    std::string GetParaParsedStr() const;
    // Appends the pieces of text between ',' to list; a trailing ',' adds no
    // empty piece.
    static void SplitGrpNameList(const std::string &text, std::vector<std::string> &list);

    uint32_t GetDeviceId() const { return deviceId_; }
    pid_t GetHostPid() const { return hostPid_; }
    const std::string &GetPidSign() const { return pidSign_; }
    ProfilingMode GetProfilingMode() const { return profilingMode_; }
    uint32_t GetVfId() const { return vfId_; }
    int32_t GetLogLevel() const { return logLevel_; }
    int32_t GetEventLevel() const { return eventLevel_; }
    uint32_t GetDeviceMode() const { return deviceMode_; }
    uint32_t GetGrpNameNum() const { return grpNameNum_; }
    const std::vector<std::string> &GetGrpNameList() const { return grpNameList_; }
    const std::string &GetHostProcName() const { return hostProcName_; }
    const std::vector<std::string> &GetQsGrpNameList() const { return qsGrpNameList_; }

  private:
    using ParseFunc = bool (ArgsParser::*)(const std::string &value);

    bool ParseDeviceId(const std::string &value);
    bool ParseHostPid(const std::string &value);
    bool ParseSign(const std::string &value);
    bool ParseProfilingMode(const std::string &value);
    bool ParseLogAndEventLevel(const std::string &value);
    bool ParseVfId(const std::string &value);
    bool ParseDeviceMode(const std::string &value);
    bool ParseGrpNameNum(const std::string &value);
    bool ParseGrpNameList(const std::string &value);
    bool ParseHostProcName(const std::string &value);
    bool ParseQsGrpNameList(const std::string &value);

    uint32_t deviceId_ = 0;
    pid_t hostPid_ = 0;
    std::string pidSign_;
    ProfilingMode profilingMode_ = PROFILING_CLOSE;
    uint32_t vfId_ = 0;
    int32_t logLevel_ = 3;
    int32_t eventLevel_ = 1;
    uint32_t deviceMode_ = 0;
    uint32_t grpNameNum_ = 0;
    std::vector<std::string> grpNameList_;
    std::string hostProcName_;
    std::vector<std::string> qsGrpNameList_;

    bool deviceIdGiven_ = false;
    bool hostPidGiven_ = false;
    bool pidSignGiven_ = false;
    bool grpNameNumGiven_ = false;
    bool grpNameListGiven_ = false;

    std::unordered_map<std::string, ParseFunc> parseFuncs_;
};

}  // namespace AicpuSchedule

#endif
