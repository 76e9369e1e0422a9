// The permission manager: SELinux contexts of processes (from their names,
// pids or the peer instance) and of virtual files (from resource_config.fc),
// which resource manager serves a path, deploy kinds and the enforce state.
#ifndef WARDEN_ACCESS_PERMISSION_MANAGER_H
#define WARDEN_ACCESS_PERMISSION_MANAGER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "warden/access/base_manager.h"

namespace VuIam {

inline constexpr const char *UNCONFINED_CONTEXT = "unconfined_u:object_r:unconfined_t:s0";
inline constexpr const char *UNDEFINED_CONTEXT = "unconfined_u:object_r:undefined_t:s0";

struct ResourceConfigEntry {
    std::string context;
    std::string resMgrName;
    std::string deployStatus;
};

class PermissionManager : public BaseManager {
  public:
    // Reads the SELinux state and develop mode once.
    PermissionManager();
    // The shared instance, or a NullManager once it was released at exit.
    static std::shared_ptr<BaseManager> GetInstance();

    void LoadResourceConfig() override;
    uint32_t GetEnforceState() override;
    std::string GetProcContext(const IAMAppInfo &app, const std::string &peerContext,
                               SourceProcess source) override;
    std::string GetFileContext(const std::string &path) override;
    bool IsServiceOfResMgr(const std::string &path, const std::string &resMgrName) override;
    bool isService(const std::string &path) override;
    bool IsSingleService(const std::string &path) override;

    // Fields of one line of the context file: cut at every single space; one
    // space at the end of the line adds no field.
    static std::vector<std::string> SplitConfigLine(const std::string &line);

  private:
    std::string MakeSelinuxContext(const std::string &typeName, bool sea);
    std::string GetContextByName(const std::string &name);
    std::string GetContextByPid(const std::string &name, uint32_t pid);
    std::string GetContextViaPeer(const std::string &peerContext);
    int ReadDevelopMode();
    void ParseConfigLine(const std::string &line);
    bool FindEntry(const std::string &path, ResourceConfigEntry &entry);

    // Written by the constructor only, before the instance is published.
    uint32_t selinuxEnabled = 0;
    uint32_t enforceState = 0;
    uint32_t developMode = 0;

    std::mutex mutex_;
    std::unordered_map<std::string, ResourceConfigEntry> table_;
};

}  // namespace VuIam

#endif
