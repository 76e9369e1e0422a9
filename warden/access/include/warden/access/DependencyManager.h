// The dependency manager: which resources each application depends on, and
// whether an application may subscribe to a resource. Read once from
// dependency.yaml and never changed afterwards, so it needs no lock.
#ifndef WARDEN_ACCESS_DEPENDENCY_MANAGER_H
#define WARDEN_ACCESS_DEPENDENCY_MANAGER_H

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "warden/access/base_dependency_manager.h"
#include "warden/base/IamKvsTypeYaml.h"

namespace VuIam {

// Every application may subscribe to the log-out resource.
inline constexpr const char *LOGOUT_RESOURCE = "dp:/res/logmgr/logout";

// True for a resource name of the second OS domain ("sea:" in front).
bool IsSeaResourceName(const std::string &res);

class DependencyManager : public BaseDependencyManager {
  public:
    // Whether a path is a single-service file (the permission manager's answer).
    using SingleServiceCheck = std::function<bool(const std::string &)>;

    DependencyManager();
    explicit DependencyManager(SingleServiceCheck isSingleService);

    // The loaded instance, or a NullDependencyManager once released at exit.
    static std::shared_ptr<BaseDependencyManager> GetInstance();

    int GetRelyResource(const std::string &app, std::set<std::string> &out) override;
    bool IsRely(const std::string &app, const std::string &res) override;
    // 0, -ENOENT (no readable file) or -EINVAL (top level not a mapping).
    int LoadDependencyYaml();

  private:
    void LoadAppDependencies(const std::vector<YamlNode> &entries);
    void LoadResMgrNames(const std::vector<YamlNode> &items);

    SingleServiceCheck isSingleService_;
    std::unordered_map<std::string, std::set<std::string>> appRely;
    std::set<std::string> resMgrs;
};

}  // namespace VuIam

#endif
