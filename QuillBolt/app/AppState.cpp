#include "QuillBolt/app/AppState.h"

namespace qb::app {

AppState::AppState(const base::Clock& clock, std::optional<QString> ownBundleID)
    : m_clock(clock), m_ownBundleID(std::move(ownBundleID))
{
}

bool AppState::isPaused() const
{
    return m_pausedUntil && *m_pausedUntil > m_clock.wallSeconds();
}

EngineHealth AppState::engineHealth() const
{
    using Kind = EngineHealth::Kind;
    if (!m_axPermissionGranted)
        return EngineHealth::of(Kind::accessibilityRevoked);
    if (m_isModelLoading)
        return EngineHealth::of(Kind::modelLoading);
    if (m_isEngineSuspendedByUser)
        return EngineHealth::paused(m_suspendedModelUnloaded);
    if (m_modelAutoUnloadReason == core::EngineAutoUnloadReason::memoryPressure)
        return EngineHealth::of(Kind::lowMemory);
    if (m_modelAutoUnloadReason == core::EngineAutoUnloadReason::idle)
        return EngineHealth::of(Kind::modelSleeping);
    if (m_isModelLoaded)
        return EngineHealth::of(Kind::healthy);
    return EngineHealth::modelNotLoaded(m_modelError);
}

void AppState::recordActiveApp(const QString& bundleID)
{
    if (m_ownBundleID && *m_ownBundleID == bundleID)
        return;
    m_recentBundleIDs.removeAll(bundleID);
    m_recentBundleIDs.prepend(bundleID);
    while (m_recentBundleIDs.size() > kMaxRecentApps)
        m_recentBundleIDs.removeLast();
    // An in-place edit: observers hear of it even when the list reads the same as before.
    m_observers.notify(Property::recentBundleIDs);
}

} // namespace qb::app
