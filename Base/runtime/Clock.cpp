#include "Base/runtime/Clock.h"

#include <chrono>

namespace qb::base {

namespace {

class SystemClock final : public Clock {
public:
    double monotonicSeconds() const override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    double wallSeconds() const override
    {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(double monotonicStart, double wallStart)
    : m_monotonic(monotonicStart)
    , m_wall(wallStart)
{
}

double ManualClock::monotonicSeconds() const
{
    return m_monotonic.load();
}

double ManualClock::wallSeconds() const
{
    return m_wall.load();
}

void ManualClock::advance(double seconds)
{
    if (!(seconds > 0))
        return;
    m_monotonic.fetch_add(seconds);
    m_wall.fetch_add(seconds);
}

void ManualClock::advanceTo(double monotonic)
{
    // One writer (the loop driving the clock); readers on other threads see each value whole.
    const double current = m_monotonic.load();
    if (!(monotonic > current))
        return;
    m_monotonic.store(monotonic);
    m_wall.fetch_add(monotonic - current);
}

void ManualClock::setWallSeconds(double seconds)
{
    m_wall.store(seconds);
}

} // namespace qb::base
