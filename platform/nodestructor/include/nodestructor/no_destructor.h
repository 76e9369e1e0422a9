#ifndef NODESTRUCTOR_NO_DESTRUCTOR_H
#define NODESTRUCTOR_NO_DESTRUCTOR_H

#include <new>
#include <type_traits>
#include <utility>

// Holds a T in its own storage and never runs T's destructor. Declare it as a
// function-local static: construction is thread-safe, and threads that outlive
// main (IPC readers, timers) can still use the object during exit.
template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args &&...args)
    {
        new (storage_) T(std::forward<Args>(args)...);
    }
    ~NoDestructor() = default;
    NoDestructor(const NoDestructor &) = delete;
    NoDestructor &operator=(const NoDestructor &) = delete;

    T *get() { return std::launder(reinterpret_cast<T *>(storage_)); }
    const T *get() const { return std::launder(reinterpret_cast<const T *>(storage_)); }
    T &operator*() { return *get(); }
    const T &operator*() const { return *get(); }
    T *operator->() { return get(); }
    const T *operator->() const { return get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

#endif
