/*
 * Channel security extension: carries security contexts across the two OS
 * domains. Off the card there is no xpc driver; the extension answers as
 * disabled unless WARDEN_XPC_ENABLE is "1", and then only records what it
 * is given (journal lines "wardenclient Xpc<Operation> ...").
 */
#ifndef WARDENCLIENT_XPC_ENHANCE_H
#define WARDENCLIENT_XPC_ENHANCE_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace VuIam {

struct XpcInfo {
    std::string info;
    uint32_t pid;
};

class BaseXpcEnhance {
  public:
    virtual ~BaseXpcEnhance() = default;
    virtual int GetXpcId() = 0;
    virtual XpcInfo GetXpcInfo() = 0;
    virtual bool SetXpcContext(const std::string &context, const XpcInfo &info) = 0;
    virtual void Reserved() = 0;  // never called
    virtual void RegisterChangeCallback(std::function<void()> callback) = 0;
    virtual void UnregisterChangeCallback() = 0;
    virtual bool IsEnabled() = 0;
    virtual void MakeXpcInfo(const std::string &key, const uint32_t &pid, XpcInfo &out) = 0;
};

class XpcEnhance : public BaseXpcEnhance {
  public:
    XpcEnhance();
    ~XpcEnhance() override;
    int GetXpcId() override;
    XpcInfo GetXpcInfo() override;
    bool SetXpcContext(const std::string &context, const XpcInfo &info) override;
    void Reserved() override;
    void RegisterChangeCallback(std::function<void()> callback) override;
    void UnregisterChangeCallback() override;
    bool IsEnabled() override;
    void MakeXpcInfo(const std::string &key, const uint32_t &pid, XpcInfo &out) override;

  private:
    std::mutex mutex_;
    int nextId_;
    std::function<void()> changeCallback_;
};

}  // namespace VuIam

#endif
