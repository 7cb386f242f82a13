#include "Base/runtime/ManualMainLoop.h"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace qb::base {

ManualMainLoop::ManualMainLoop()
    : m_mainThread(std::this_thread::get_id())
{
}

ManualMainLoop::~ManualMainLoop()
{
    m_alive.reset();
    auto timers = std::move(m_timers);
    m_timers.clear();
    for (auto& [key, scheduled] : timers) {
        scheduled->state->cancelled = true;
        scheduled->state->onCancel = nullptr;
    }
    // Destroyed outside the lock: their destructors may post or drop handles.
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard lock(m_mutex);
        posted.swap(m_posted);
    }
}

void ManualMainLoop::post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(fn));
    }
    m_cv.notify_all();
}

Timer ManualMainLoop::after(double seconds, std::function<void()> fn)
{
    return schedule(std::max(seconds, 0.0), 0, std::move(fn));
}

Timer ManualMainLoop::every(double seconds, std::function<void()> fn)
{
    const double interval = std::max(seconds, kMinimumInterval);
    return schedule(interval, interval, std::move(fn));
}

Timer ManualMainLoop::schedule(double delay, double interval, std::function<void()> fn)
{
    assert(isMainThread());
    auto state = std::make_shared<Timer::State>();
    state->repeating = interval > 0;

    auto scheduled = std::make_shared<Scheduled>();
    scheduled->state = state;
    scheduled->fn = std::move(fn);
    scheduled->origin = now() + delay;
    scheduled->interval = interval;
    scheduled->key = {scheduled->origin, ++m_sequence};
    m_timers.emplace(scheduled->key, scheduled);

    state->onCancel = [this, alive = std::weak_ptr<int>(m_alive),
                       weak = std::weak_ptr<Scheduled>(scheduled)] {
        auto target = weak.lock();
        if (target && !alive.expired())
            cancelScheduled(target);
    };
    return Timer(std::move(state));
}

void ManualMainLoop::cancelScheduled(const std::shared_ptr<Scheduled>& scheduled)
{
    auto it = m_timers.find(scheduled->key);
    if (it == m_timers.end() || it->second != scheduled)
        return; // firing right now as a one-shot, or already gone
    // Unlinked first, destroyed after: the work's destructors may cancel other timers.
    auto node = m_timers.extract(it);
}

double ManualMainLoop::now() const
{
    return m_clock.monotonicSeconds();
}

bool ManualMainLoop::isMainThread() const
{
    return std::this_thread::get_id() == m_mainThread;
}

bool ManualMainLoop::runOnePosted()
{
    std::function<void()> task;
    {
        std::lock_guard lock(m_mutex);
        if (m_posted.empty())
            return false;
        task = std::move(m_posted.front());
        m_posted.pop_front();
    }
    if (task)
        task();
    return true;
}

int ManualMainLoop::runUntilIdle()
{
    assert(isMainThread());
    int count = 0;
    while (runOnePosted())
        ++count;
    return count;
}

bool ManualMainLoop::fireNextDue(double limit)
{
    if (m_timers.empty() || m_timers.begin()->first.first > limit + kDueSlack)
        return false;

    auto node = m_timers.extract(m_timers.begin());
    std::shared_ptr<Scheduled> scheduled = std::move(node.mapped());
    const double due = scheduled->key.first;
    Timer::State& state = *scheduled->state;

    // Bookkeeping before the call, so a timer that throws leaves the loop consistent.
    if (scheduled->interval > 0) {
        ++scheduled->firings;
        // From the origin, not the previous due time: no drift accumulates over many firings.
        const double next = scheduled->origin + double(scheduled->firings) * scheduled->interval;
        scheduled->key = {next, ++m_sequence};
        m_timers.emplace(scheduled->key, scheduled);
    } else {
        state.fired = true;
        state.onCancel = nullptr;
    }

    m_clock.advanceTo(due);
    ++m_timersFired;
    // `scheduled` keeps the work alive even if it cancels its own timer while running.
    scheduled->fn();
    return true;
}

void ManualMainLoop::advance(double seconds)
{
    assert(isMainThread());
    const double target = now() + std::max(seconds, 0.0);
    runUntilIdle();
    while (fireNextDue(target))
        runUntilIdle();
    m_clock.advanceTo(target);
}

bool ManualMainLoop::runUntil(const std::function<bool()>& done, double wallTimeoutSeconds)
{
    assert(isMainThread());
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(wallTimeoutSeconds, 0.0)));
    for (;;) {
        runUntilIdle();
        if (done())
            return true;
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_until(lock, deadline, [this] { return !m_posted.empty(); })) {
            lock.unlock();
            runUntilIdle();
            return done();
        }
    }
}

int ManualMainLoop::pendingTimerCount() const
{
    return int(m_timers.size());
}

} // namespace qb::base
