/*
 * Hands out the clock through which time is read and slept on: the system's steady clock, unless a
 * test has installed its own. FakeClock moves only when told to, by Advance or SleepFor.
 */
#include "warden/base/clock_seam.h"

#include <atomic>
#include <thread>

#include "nodestructor/no_destructor.h"

namespace VuIam {
namespace {

class SteadyClock : public ClockSeam {
  public:
    SteadyTime Now() override { return std::chrono::steady_clock::now(); }
    void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Never destroyed: threads of outside libraries may still read the clock at exit.
SteadyClock &RealClock() {
    static NoDestructor<SteadyClock> clock;
    return *clock;
}

std::atomic<ClockSeam *> g_testClock{nullptr};

}  // namespace

ClockSeam &Clock() {
    ClockSeam *clock = g_testClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : RealClock();
}

// Only the pointer is kept, so the clock must outlive its use; null brings the steady clock back.
void SetClockForTest(ClockSeam *clock) {
    g_testClock.store(clock, std::memory_order_release);
}

SteadyTime FakeClock::Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void FakeClock::SleepFor(std::chrono::milliseconds duration) {
    Advance(duration);
}

void FakeClock::Advance(std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += duration;
}

}  // namespace VuIam
