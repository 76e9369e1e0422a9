// Configuration of one managed application, as read from its YAML file.
#ifndef WARDEN_BASE_PARA_STRUCT_H
#define WARDEN_BASE_PARA_STRUCT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace VuIam {

inline constexpr uint32_t kDefaultAppId = 1000;
inline constexpr uint32_t kDefaultTermTimeOutMs = 60000;
inline constexpr uint64_t kDefaultStartupPriority = 256;

// A plain value type: a copy duplicates its strings and containers, so an AppRunningInfo built
// from it is independent of the source.
class ParaStruct {
  public:
    ParaStruct() = default;
    ParaStruct(const ParaStruct &) = default;
    ParaStruct &operator=(const ParaStruct &) = default;
    // The moves must be spelled out, because the declared copies and destructor suppress the
    // implicit ones and a move would then silently copy.
    ParaStruct(ParaStruct &&) = default;
    ParaStruct &operator=(ParaStruct &&) = default;
    // Virtual because AppRunningInfo derives from this class and may be deleted through a base
    // pointer.
    virtual ~ParaStruct() = default;

    std::string name;
    std::vector<std::string> depends;
    std::string bin_path;
    std::vector<std::string> arguments;
    uint32_t uid = kDefaultAppId;
    uint32_t gid = kDefaultAppId;
    bool is_so = false;
    std::string so_name;
    std::string so_path;
    std::string process_bind_path;
    // In milliseconds; the default is one minute.
    uint32_t term_time_out = kDefaultTermTimeOutMs;
    bool is_force_term = false;
    std::string restart = "no";
    uint64_t startup_priority = kDefaultStartupPriority;
    std::vector<uint32_t> core_affinity;
    std::string res_group_name;
    std::map<std::string, std::string> env;
    bool is_auto_boot = false;
    uint32_t node_type = 0;
};

}  // namespace VuIam

#endif
