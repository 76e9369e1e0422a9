/*
 * Channel security extension: carries security contexts across the two OS
 * domains. Off the card there is no xpc driver; the extension answers as
 * disabled unless WARDEN_XPC_ENABLE is "1", and then only records what it
 * is given (journal lines "wardenclient Xpc<Operation> ...").
 *
 * The change callback fires when XpcEnhanceFireChange() is called (the
 * driver's "information changed" event, which tests trigger), whether or not
 * the extension is switched on. UnregisterChangeCallback returns only once no
 * call of the callback runs any more, so its owner may free what the
 * callback uses; it must not be called from inside the callback.
 */
#ifndef WARDENCLIENT_XPC_ENHANCE_H
#define WARDENCLIENT_XPC_ENHANCE_H

#include <cstdint>
#include <condition_variable>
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

    // Calls the registered change callback, if any, on the calling thread.
    void FireChange();

  private:
    std::mutex mutex_;
    int nextId_;
    std::function<void()> changeCallback_;
    int runningCalls_ = 0;
    std::condition_variable callsDone_;
};

// The driver's change event: fires the change callback of every live XpcEnhance.
void XpcEnhanceFireChange();

}  // namespace VuIam

#endif
