#include "QuillBolt/host/PermissionWatch.h"

#include "Base/log/Logger.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/host/HostPlatform.h"

namespace qb::app {

using base::Logger;

PermissionWatch::PermissionWatch(Services services) : m_s(std::move(services)) {}

void PermissionWatch::start()
{
    // The desktop tells each change of the switch; nothing is asked while nothing changes.
    m_watch = m_s.trust.observeChanges([this] { check(); });
    check();
}

void PermissionWatch::stop() { m_watch.cancel(); }

void PermissionWatch::request()
{
    m_s.trust.prompt();
    check();
}

void PermissionWatch::check()
{
    const bool granted = m_s.trust.isTrusted();
    if (m_s.state.axPermissionGranted() != granted) {
        m_s.state.setAxPermissionGranted(granted);
        Logger::info(QStringLiteral("[AX] Accessibility permission ") + (granted ? "granted" : "not granted"));
    }
    if (m_lastObservedTrust == true && !granted) {
        m_recoveryPending = true;
        Logger::warn(QStringLiteral("[AX] Accessibility (AT-SPI) turned off while running — engine is idle until it is on again"));
    } else if (m_lastObservedTrust == false && granted && m_recoveryPending) {
        m_recoveryPending = false;
        Logger::info(QStringLiteral("[AX] Accessibility (AT-SPI) on again — restarting core to rebuild the key tap"));
        if (m_s.onRegained)
            m_s.onRegained();
    }
    m_lastObservedTrust = granted;
}

} // namespace qb::app
