#include "QuillBolt/host/CoreRestart.h"

#include "Base/log/Logger.h"

namespace qb::app {

using base::Logger;

CoreRestart::CoreRestart(Services services) : m_s(std::move(services)) {}

void CoreRestart::restart()
{
    if (m_state != State::idle) {
        m_pending = true;
        return;
    }
    m_state = State::draining;
    const std::uint64_t token = ++m_token;
    Logger::info(QStringLiteral("[LIFECYCLE] Sequential core restart — draining the old engine first"));
    m_watchdog = m_s.loop.after(kWatchdogSeconds, [this, token] { watchdogFired(token); });
    const bool hadEngine = m_s.hasEngine();
    std::weak_ptr<bool> alive = m_alive;
    m_s.stopEngine([this, alive, token] {
        if (alive.lock())
            drained(token);
    });
    // Without an engine there is nothing to drain: the new one is made at once rather than after
    // the watchdog's 10 s.
    if (!hadEngine && token == m_token && m_state == State::draining)
        create();
}

void CoreRestart::drained(std::uint64_t token)
{
    if (token != m_token || m_state != State::draining)
        return;
    create();
}

void CoreRestart::watchdogFired(std::uint64_t token)
{
    if (token != m_token)
        return;
    Logger::error(QStringLiteral("[LIFECYCLE] Old engine drain exceeded 10s — abandoning it and starting fresh; its "
                                 "memory frees only when its (presumed hung) queue ever returns"));
    ++m_token;
    create();
}

void CoreRestart::create()
{
    m_watchdog.cancel();
    m_state = State::creating;
    m_s.createEngine();
    m_state = State::idle;
    if (m_pending) {
        m_pending = false;
        restart();
    }
}

void CoreRestart::schedule()
{
    m_debounce = m_s.loop.after(kDebounce, [this] { restart(); });
}

void CoreRestart::restartNow()
{
    m_debounce.cancel();
    restart();
}

void CoreRestart::cancel()
{
    m_debounce.cancel();
    m_watchdog.cancel();
}

} // namespace qb::app
