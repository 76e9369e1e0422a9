// warden's way to the channel security extension: the client library's
// XpcEnhance behind a shared-instance holder, and the do-nothing twin that
// answers (feature off) once the holder is invalid or the instance gone.
#ifndef WARDEN_CHANNELS_XPC_ACCESS_H
#define WARDEN_CHANNELS_XPC_ACCESS_H

#include <functional>
#include <memory>
#include <string>

#include "xpc_enhance.h"

namespace VuIam {

class NullXpcEnhance : public BaseXpcEnhance {
  public:
    int GetXpcId() override;
    XpcInfo GetXpcInfo() override;
    bool SetXpcContext(const std::string &context, const XpcInfo &info) override;
    void Reserved() override;
    void RegisterChangeCallback(std::function<void()> callback) override;
    void UnregisterChangeCallback() override;
    bool IsEnabled() override;
    void MakeXpcInfo(const std::string &key, const uint32_t &pid, XpcInfo &out) override;
};

// The shared extension for one call (or one short sequence of calls); the
// first caller creates it.
std::shared_ptr<BaseXpcEnhance> GetXpcEnhance();

}  // namespace VuIam

#endif
