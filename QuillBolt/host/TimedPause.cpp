#include "QuillBolt/host/TimedPause.h"

#include "Base/runtime/Clock.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/host/HostPlatform.h"

#include <QDateTime>

namespace qb::app {

TimedPause::TimedPause(Services services) : m_s(std::move(services)) {}

double TimedPause::now() const { return m_s.loop.clock().wallSeconds(); }

void TimedPause::start()
{
    m_wake = m_s.sleep.observeWake([this] { handleWake(); });
    // A pause started or ended elsewhere (the tray menu) reaches the engine here.
    m_pausedUntil = m_s.state.observe(AppState::Property::pausedUntil, [this] { pausedElsewhere(); });
}

void TimedPause::stop()
{
    m_timer.cancel();
    m_wallCheck.cancel();
    m_wake.cancel();
    m_pausedUntil.cancel();
}

void TimedPause::pauseFor(double seconds)
{
    m_editing = true;
    m_s.state.setPausedUntil(now() + seconds);
    m_editing = false;
    m_timer = m_s.loop.after(seconds, [this] { end(); });
    rearmWallCheck();
    m_s.onChanged();
}

void TimedPause::pauseUntilTomorrow()
{
    if (const auto seconds = DesktopShell::secondsUntilTomorrowMorning(
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now() * 1000)).toLocalTime()))
        pauseFor(*seconds);
}

void TimedPause::end()
{
    m_editing = true;
    m_s.state.setPausedUntil(std::nullopt);
    m_editing = false;
    m_timer.cancel();
    m_wallCheck.cancel();
    m_s.onChanged();
}

void TimedPause::handleWake()
{
    const auto until = m_s.state.pausedUntil();
    if (until && *until <= now())
        end();
}

void TimedPause::pausedElsewhere()
{
    if (m_editing)
        return;
    if (!m_s.state.pausedUntil())
        m_timer.cancel();
    rearmWallCheck();
    m_s.onChanged();
}

void TimedPause::rearmWallCheck()
{
    // The loop's timers run on a clock that stops while the machine sleeps; the pause's end is a
    // wall-clock moment, so it is also compared with the wall clock.
    if (m_s.state.pausedUntil()) {
        if (!m_wallCheck.isValid())
            m_wallCheck = m_s.loop.every(kWallCheckInterval, [this] { handleWake(); });
    } else {
        m_wallCheck.cancel();
    }
}

} // namespace qb::app
