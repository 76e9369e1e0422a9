// Last-word callbacks of the AI-CPU scheduler process. One instance per
// process: opdriver defines it and exports it as a unique symbol, so every
// library of the process that uses the class shares it.
#ifndef OPDRIVER_AICPUSD_LASTWORD_H
#define OPDRIVER_AICPUSD_LASTWORD_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace AicpuSchedule {

class AicpusdLastword {
  public:
    using Callback = std::function<void()>;

    // Inline on purpose: the function-local instance becomes one
    // process-unique symbol shared by the program and its libraries.
    static AicpusdLastword &GetInstance() {
        static AicpusdLastword instance;
        return instance;
    }

    void Register(uint64_t key, const std::string &name, Callback callback) {
        std::lock_guard<std::mutex> guard(lock_);
        entries_[key] = std::make_pair(name, std::move(callback));
    }

    AicpusdLastword(const AicpusdLastword &) = delete;
    AicpusdLastword &operator=(const AicpusdLastword &) = delete;

  private:
    AicpusdLastword() = default;
    ~AicpusdLastword() = default;

    std::mutex lock_;
    std::map<uint64_t, std::pair<std::string, Callback>> entries_;
};

}  // namespace AicpuSchedule

#endif
