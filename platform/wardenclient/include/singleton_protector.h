// Holder of a shared service instance. Callers take a strong reference under
// the read lock; once the holder is invalidated at exit they get a do-nothing
// twin instead, so no caller ever has to test for a missing service. The
// client library's services and warden's managers are held this way.
#ifndef WARDENCLIENT_SINGLETON_PROTECTOR_H
#define WARDENCLIENT_SINGLETON_PROTECTOR_H

#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace VuIam {

template <typename T>
class SingletonProtector {
  public:
    explicit SingletonProtector(const std::shared_ptr<T> &instance) : valid(true), ref(instance) {}
    ~SingletonProtector() { Invalidate(); }
    SingletonProtector(const SingletonProtector &) = delete;
    SingletonProtector &operator=(const SingletonProtector &) = delete;

    // The live instance, or empty once invalidated or expired.
    std::shared_ptr<T> Take() const {
        std::shared_lock<std::shared_mutex> guard(lock);
        if (!valid) {
            return nullptr;
        }
        return ref.lock();
    }

    // From here on every Take() is empty; a caller that already holds the
    // instance keeps it alive until it lets go.
    void Invalidate() {
        {
            std::unique_lock<std::shared_mutex> guard(lock);
            valid = false;
        }
        ref.reset();
    }

    bool IsValid() const {
        std::shared_lock<std::shared_mutex> guard(lock);
        return valid;
    }

  private:
    bool valid;
    std::weak_ptr<T> ref;
    mutable std::shared_mutex lock;
};

// The live instance as its interface, or a fresh twin for this one call.
template <typename Base, typename Twin, typename T>
std::shared_ptr<Base> TakeOrTwin(const SingletonProtector<T> &holder) {
    std::shared_ptr<Base> instance = holder.Take();
    if (instance == nullptr) {
        instance = std::make_shared<Twin>();
    }
    return instance;
}

// The owning reference `rc` and its holder `tmpRef` of one service. The pair
// is allocated once and never freed: library threads may still ask for the
// service while the process exits, and must find an invalid holder rather
// than destroyed storage. At exit the holder is invalidated first, then the
// owning reference is dropped.
template <typename T>
struct SharedInstance {
    std::shared_ptr<T> rc;
    SingletonProtector<T> tmpRef;

    explicit SharedInstance(std::shared_ptr<T> instance) : rc(std::move(instance)), tmpRef(rc) {}

    void Release() {
        tmpRef.Invalidate();
        std::shared_ptr<T> last = std::move(rc);
    }
};

// The process-wide pair of T: built by make() on the first call (other first
// callers wait), released by an exit handler registered at that moment.
template <typename T>
class ProcessShared {
  public:
    template <typename Make>
    static SharedInstance<T> &Get(Make &&make) {
        std::call_once(once, [&make] {
            shared = new SharedInstance<T>(make());
            std::atexit([] { shared->Release(); });
        });
        return *shared;
    }

  private:
    static inline std::once_flag once;
    static inline SharedInstance<T> *shared = nullptr;
};

}  // namespace VuIam

#endif
