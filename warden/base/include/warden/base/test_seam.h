// A value a test sets while the threads it watches read it: what a test hook
// holds. Reads take a copy, so a hook that runs long never blocks a test
// setting the next one.
#ifndef WARDEN_BASE_TEST_SEAM_H
#define WARDEN_BASE_TEST_SEAM_H

#include <functional>
#include <mutex>
#include <utility>

namespace VuIam {

template <typename T>
class TestSeam {
  public:
    void Set(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
    }
    T Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

// Calls the hook that seam holds with args, when one is set.
template <typename... Params, typename... Args>
void RunTestSeam(const TestSeam<std::function<void(Params...)>> &seam, Args &&...args) {
    std::function<void(Params...)> hook = seam.Get();
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}

}  // namespace VuIam

#endif
