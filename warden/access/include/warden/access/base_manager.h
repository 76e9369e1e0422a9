// Interface of the permission manager and its do-nothing twin.
#ifndef WARDEN_ACCESS_BASE_MANAGER_H
#define WARDEN_ACCESS_BASE_MANAGER_H

#include <cstdint>
#include <string>

#include "warden/base/app_info.h"

namespace VuIam {

class BaseManager {
  public:
    virtual ~BaseManager() = default;
    // Reads the context file into the path table.
    virtual void LoadResourceConfig() = 0;
    virtual uint32_t GetEnforceState() = 0;
    // Context of a started process; peerContext is used for processes of the peer instance.
    virtual std::string GetProcContext(const IAMAppInfo &app, const std::string &peerContext,
                                       SourceProcess source) = 0;
    virtual std::string GetFileContext(const std::string &path) = 0;
    // Whether resMgrName is the resource manager listed for path.
    virtual bool IsServiceOfResMgr(const std::string &path, const std::string &resMgrName) = 0;
    virtual bool isService(const std::string &path) = 0;
    virtual bool IsSingleService(const std::string &path) = 0;
};

// Answers while the permission manager is gone (at exit). It fails closed:
// no path belongs to any resource manager, so none can be registered then.
class NullManager : public BaseManager {
  public:
    void LoadResourceConfig() override;
    uint32_t GetEnforceState() override;
    std::string GetProcContext(const IAMAppInfo &app, const std::string &peerContext,
                               SourceProcess source) override;
    std::string GetFileContext(const std::string &path) override;
    bool IsServiceOfResMgr(const std::string &path, const std::string &resMgrName) override;
    bool isService(const std::string &path) override;
    bool IsSingleService(const std::string &path) override;
};

}  // namespace VuIam

#endif
