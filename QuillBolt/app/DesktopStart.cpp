#include "QuillBolt/app/DesktopStart.h"

#include "Platform/linux/AtspiAccessibility.h"

namespace qb::app {

DesktopStart::DesktopStart(Steps steps) : m_steps(std::move(steps))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { turn(); });
    m_since.start();
    m_timer.start(0);
}

void DesktopStart::turn()
{
    switch (m_state) {
    case State::waitingForBus:
        if (platform::AtspiAccessibility::isConnectingEarly() && m_since.elapsed() < kConnectionWaitMs) {
            m_timer.start(kConnectionCheckMs);
            return;
        }
        m_state = State::starting;
        m_steps.chooseDesktop();
        m_timer.start(0);
        return;
    case State::starting:
        m_state = State::started;
        m_steps.start();
        if (m_steps.started)
            m_steps.started();
        return;
    case State::started:
        return;
    }
}

} // namespace qb::app
