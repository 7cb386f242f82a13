#pragma once
// The one injectable clock: monotonic seconds for intervals, wall-clock seconds since 1970 for dates.
#include <atomic>

namespace qb::base {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic clock with an arbitrary origin; never goes backwards. Any thread.
    virtual double monotonicSeconds() const = 0;
    // Seconds since 1970-01-01T00:00:00Z. Any thread.
    virtual double wallSeconds() const = 0;

    // The process's real clock.
    static Clock& system();
};

// A clock that moves only when told; ManualMainLoop drives one. Any thread may read it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double monotonicStart = 1000.0, double wallStart = 1.7e9);
    double monotonicSeconds() const override;
    double wallSeconds() const override;
    // Moves both clocks forward by `seconds` (negative values are ignored).
    void advance(double seconds);
    // Sets monotonic time to exactly `monotonic` and moves the wall clock by the same step; a
    // target in the past is ignored. Lets a loop land on a timer's due time without rounding drift.
    void advanceTo(double monotonic);
    // Sets the wall clock alone (a date change does not move monotonic time).
    void setWallSeconds(double seconds);

private:
    std::atomic<double> m_monotonic;
    std::atomic<double> m_wall;
};

} // namespace qb::base
