// A FanOut gathers the status exchanges one request caused, so that the
// request can wait until they went out (a registration's answer) or until
// they ended (a direct caller of the resource center).
#ifndef WARDEN_CHANNELS_FAN_OUT_H
#define WARDEN_CHANNELS_FAN_OUT_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace VuIam {

// The exchanges of one request: how many went out (or wait in order behind
// a running exchange about the same resource to the same recipient, or were
// folded into what waits there for the same channel), how many ended.
class FanOut {
  public:
    void Add();
    void Sent();
    void Done();
    // True once every exchange added so far went out; false at the deadline.
    bool WaitSent(std::chrono::steady_clock::time_point deadline);
    void WaitDone();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t added_ = 0;
    size_t sent_ = 0;
    size_t done_ = 0;
};

// While in scope, exchanges queued on this thread belong to group. Without
// a scope the resource center waits for its own exchanges to end.
class FanOutScope {
  public:
    explicit FanOutScope(std::shared_ptr<FanOut> group);
    ~FanOutScope();
    FanOutScope(const FanOutScope &) = delete;
    FanOutScope &operator=(const FanOutScope &) = delete;

    static std::shared_ptr<FanOut> Current();
    // A scope whose exchanges nobody waits for (threads that must not wait).
    static std::shared_ptr<FanOut> Detached() { return std::make_shared<FanOut>(); }

  private:
    std::shared_ptr<FanOut> previous_;
};

}  // namespace VuIam

#endif
