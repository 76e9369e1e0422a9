// The start-up reader: walks the entry files and reads every listed
// application file into application configurations.
#ifndef WARDEN_CORE_PARAM_READ_H
#define WARDEN_CORE_PARAM_READ_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "warden/base/IamKvsTypeYaml.h"
#include "warden/base/ParaStruct.h"

namespace VuIam {

inline constexpr uint32_t kMaxEntryFileNum = 200;
inline constexpr unsigned long kAppNameMaxLength = 100;

class ParamRead {
  public:
    // entryPath: already resolved and checked by the caller. 0 or a negative errno value.
    int ReadAllConfigFiles(const std::string &entryPath);
    // Copies what was read into out; -1 when nothing was read.
    int GetParaStructs(std::vector<ParaStruct> &out) const;

  private:
    int ReadEntryFile(const std::string &path);
    void ReadStartupPathList(const YamlNode &list);
    void ReadSubStartupList(const YamlNode &list);
    int ReadResMgrFile(const std::string &path);
    int ReadResMgrConfig(ParaStruct &config, const YamlNode &appMap);
    int CheckAppParams(const YamlNode &appMap);
    int ReadAppConfig(ParaStruct &config, const YamlNode &appMap);
    void ReadEnv(ParaStruct &config, const YamlNode &appMap);

    std::vector<ParaStruct> configs;
    std::set<std::string> readEntryFiles;
    std::set<std::string> resMgrNames;
    uint32_t entryFileNum_ = 0;
    std::set<std::string> appFiles_;
};

// Decimal text to 32 bits with std::stoul's rules; 0 or -EINVAL.
int Stou(const std::string &text, uint32_t &out);

}  // namespace VuIam

#endif
