/*
 * Keeps the count, total and longest duration per item in microseconds. A caller takes a stamp
 * with PfstatGetTimeStamp, does its work and hands the stamp to PfstatUpdateLatencyItem.
 */
#include "iam_pfstat.h"

#include <time.h>

#include "nodestructor/no_destructor.h"

namespace VuIam {

IamPfstat &IamPfstat::instance() {
    static NoDestructor<IamPfstat> stat;  // outlives library threads at exit
    return *stat;
}

uint64_t IamPfstat::PfstatGetTimeStamp() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void IamPfstat::PfstatUpdateLatencyItem(uint32_t item, uint64_t stamp) {
    if (item >= ITEM_COUNT) {
        return;
    }
    uint64_t now = PfstatGetTimeStamp();
    // A stamp ahead of the clock counts as 0, because the unsigned subtraction would wrap to a
    // huge duration.
    uint64_t spent = now > stamp ? now - stamp : 0;
    std::lock_guard<std::mutex> guard(mutex_);
    PfstatLatency &entry = items_[item];
    entry.count++;
    entry.totalUs += spent;
    if (spent > entry.maxUs) {
        entry.maxUs = spent;
    }
}

PfstatLatency IamPfstat::Latency(uint32_t item) {
    std::lock_guard<std::mutex> guard(mutex_);
    return item < ITEM_COUNT ? items_[item] : PfstatLatency{};
}

}  // namespace VuIam
