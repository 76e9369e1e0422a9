/* Open-latency statistics of the client library. */
#ifndef WARDENCLIENT_IAM_PFSTAT_H
#define WARDENCLIENT_IAM_PFSTAT_H

#include <cstdint>
#include <mutex>

template <typename T>
class NoDestructor;

namespace VuIam {

struct PfstatLatency {
    uint64_t count;
    uint64_t totalUs;
    uint64_t maxUs;
};

class IamPfstat {
  public:
    static constexpr uint32_t ITEM_COUNT = 2;  // 0: request made to handled, 1: handled to forwarded

    static IamPfstat &instance();
    // Microseconds on the system-wide monotonic clock, comparable across processes.
    static uint64_t PfstatGetTimeStamp();
    // Adds the time from stamp until now to item; unknown items are ignored.
    void PfstatUpdateLatencyItem(uint32_t item, uint64_t stamp);
    PfstatLatency Latency(uint32_t item);

  private:
    friend class ::NoDestructor<IamPfstat>;
    IamPfstat() = default;
    std::mutex mutex_;
    PfstatLatency items_[ITEM_COUNT] = {};
};

}  // namespace VuIam

#endif
