// Interface of the dependency manager and its do-nothing twin.
#ifndef WARDEN_ACCESS_BASE_DEPENDENCY_MANAGER_H
#define WARDEN_ACCESS_BASE_DEPENDENCY_MANAGER_H

#include <set>
#include <string>

namespace VuIam {

class BaseDependencyManager {
  public:
    // Fills out with the resources app depends on: 0, or -EINVAL (out untouched).
    virtual int GetRelyResource(const std::string &app, std::set<std::string> &out) = 0;
    // Whether app may subscribe to res.
    virtual bool IsRely(const std::string &app, const std::string &res) = 0;
    virtual ~BaseDependencyManager() = default;
};

// Answers while the real manager is gone: no dependencies, no subscriptions.
class NullDependencyManager : public BaseDependencyManager {
  public:
    int GetRelyResource(const std::string &app, std::set<std::string> &out) override;
    bool IsRely(const std::string &app, const std::string &res) override;
    ~NullDependencyManager() override = default;
};

}  // namespace VuIam

#endif
