#include "Base/runtime/MainLoop.h"

#include <utility>

namespace qb::base {

Timer::Timer(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

Timer& Timer::operator=(Timer&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

Timer::~Timer()
{
    cancel();
}

void Timer::cancel()
{
    if (!m_state || m_state->cancelled)
        return;
    m_state->cancelled = true;
    // Taken out first: the hook may destroy the scheduled work, whose destructors may reach back
    // into this state.
    if (auto hook = std::exchange(m_state->onCancel, nullptr))
        hook();
}

bool Timer::isValid() const
{
    if (!m_state || m_state->cancelled)
        return false;
    return m_state->repeating || !m_state->fired;
}

void MainLoop::postAfter(double seconds, std::function<void()> fn)
{
    Timer timer = after(seconds, std::move(fn));
    timer.m_state.reset(); // let go without cancelling: the loop alone keeps the timer
}

} // namespace qb::base
