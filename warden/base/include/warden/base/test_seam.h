// A value a test sets while the threads it watches read it: what a test hook
// holds. Reads take a copy, so a hook that runs long never blocks a test
// setting the next one.
#ifndef WARDEN_BASE_TEST_SEAM_H
#define WARDEN_BASE_TEST_SEAM_H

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

}  // namespace VuIam

#endif
