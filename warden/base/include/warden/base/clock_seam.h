// Time-dependent rules (restart windows, waits) read the clock through this
// seam so tests can drive time without sleeping.
#ifndef WARDEN_BASE_CLOCK_SEAM_H
#define WARDEN_BASE_CLOCK_SEAM_H

#include <chrono>
#include <mutex>

namespace VuIam {

using SteadyTime = std::chrono::steady_clock::time_point;

class ClockSeam {
  public:
    virtual ~ClockSeam() = default;
    virtual SteadyTime Now() = 0;
    virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// The clock in force: the real steady clock unless a test installed another.
ClockSeam &Clock();

// Installs a clock (not owned; it must outlive its use); null restores the real one.
void SetClockForTest(ClockSeam *clock);

// A clock that only moves when told to; SleepFor moves it at once.
class FakeClock : public ClockSeam {
  public:
    SteadyTime Now() override;
    void SleepFor(std::chrono::milliseconds duration) override;
    void Advance(std::chrono::milliseconds duration);

  private:
    std::mutex mutex_;
    SteadyTime now_{std::chrono::hours(1)};
};

}  // namespace VuIam

#endif
