#include "QuillBolt/diagnostics/StatusTabModel.h"

#include "QuillBolt/app/Text.h"

namespace qb::app {

StatusTabModel::StatusTabModel(AppState& state, StatusActions& actions, base::MainLoop& loop,
                               std::optional<QString> version, std::function<bool()> switchTurnedOnHere, QObject* parent)
    : QObject(parent), m_state(state), m_actions(actions), m_loop(loop), m_version(std::move(version)),
      m_switchTurnedOnHere(std::move(switchTurnedOnHere)),
      m_self(std::make_shared<StatusTabModel*>(this))
{
    using P = AppState::Property;
    for (const P property : {P::axPermissionGranted, P::inlinePredictionStatus, P::isRunning, P::isModelLoading,
                             P::isModelLoaded, P::modelError, P::engineBenchmarkFailure, P::isBenchmarkRunning,
                             P::engineHealth, P::unreadableSettingsFile, P::accessibilityBusLost,
                             P::settingsSaveProblem})
        m_subscriptions.push_back(m_state.observe(property, [this] { emit changed(); }));
}

StatusTabModel::~StatusTabModel() = default;

bool StatusTabModel::permissionGranted() const
{
    return m_state.axPermissionGranted();
}

std::optional<QString> StatusTabModel::accessibilitySwitchNote() const
{
    if (!m_switchTurnedOnHere || !m_switchTurnedOnHere())
        return std::nullopt;
    return localized("QuillBolt turned on the desktop's accessibility switch. Applications built with Qt that were "
                     "already open when it did cannot be read until you restart them.");
}

bool StatusTabModel::showsInlinePredictionAdvice() const
{
    return m_state.inlinePredictionStatus() != InlinePredictionStatus::disabled;
}

StatusRow StatusTabModel::engineRow() const
{
    using Kind = EngineHealth::Kind;
    if (!m_state.isRunning())
        return {StatusIndicatorKind::notOk, localized("Stopped")};
    const EngineHealth health = m_state.engineHealth();
    switch (health.kind) {
    case Kind::paused:
        return {StatusIndicatorKind::pause,
                health.modelUnloaded ? localized("Paused — model unloaded to save memory") : localized("Paused")};
    case Kind::modelNotLoaded: return {StatusIndicatorKind::notOk, localized("Model Not Loaded")};
    case Kind::accessibilityRevoked: return {StatusIndicatorKind::notOk, localized("No Accessibility Permission")};
    case Kind::modelLoading: return {StatusIndicatorKind::progress, localized("Starting…")};
    case Kind::lowMemory: return {StatusIndicatorKind::pause, localized("Paused — low memory on this computer")};
    case Kind::modelSleeping:
    case Kind::healthy: break;
    }
    return {StatusIndicatorKind::ok, localized("Running")};
}

StatusRow StatusTabModel::modelRow() const
{
    using Kind = EngineHealth::Kind;
    if (m_state.isModelLoading())
        return {StatusIndicatorKind::progress, localized("Loading...")};
    const EngineHealth health = m_state.engineHealth();
    switch (health.kind) {
    case Kind::paused:
        return {StatusIndicatorKind::plain, health.modelUnloaded ? localized("Unloaded (paused)") : localized("Loaded")};
    case Kind::lowMemory: return {StatusIndicatorKind::plain, localized("Unloaded to free memory")};
    case Kind::modelSleeping: return {StatusIndicatorKind::plain, localized("Sleeping — wakes when you type")};
    default: break;
    }
    return m_state.isModelLoaded() ? StatusRow{StatusIndicatorKind::ok, localized("Loaded")}
                                   : StatusRow{StatusIndicatorKind::notOk, localized("Not Loaded")};
}

std::optional<StatusNotice> StatusTabModel::notice() const
{
    const EngineHealth health = m_state.engineHealth();
    const auto& error = m_state.modelError();
    if (error && !error->isEmpty() && health.kind != EngineHealth::Kind::paused) {
        if (m_state.isModelLoaded())
            return StatusNotice{StatusNotice::Kind::warningCallout, localized("Custom model not loaded"), *error};
        return StatusNotice{StatusNotice::Kind::errorCallout, localized("Model not loaded"), *error};
    }
    if (health.kind == EngineHealth::Kind::lowMemory)
        return StatusNotice{StatusNotice::Kind::text, localized("Suggestions return automatically."), {}};
    if (m_state.accessibilityBusLost())
        return StatusNotice{StatusNotice::Kind::warningCallout, localized("Reconnecting to the accessibility bus"),
                            localized("The desktop's accessibility bus (AT-SPI2) went away, so no text field can be read. "
                                      "QuillBolt connects to it again as soon as it is back; suggestions then return.")};
    if (const auto& settingsFile = m_state.unreadableSettingsFile())
        return StatusNotice{StatusNotice::Kind::warningCallout, localized("Settings are not being saved"),
                            localized("%1 cannot be read, so it is kept as it is and changes made now last until QuillBolt "
                                      "quits. Make the file readable (it may belong to another user) and restart QuillBolt.")
                                .arg(*settingsFile)};
    if (const auto& problem = m_state.settingsSaveProblem())
        return StatusNotice{StatusNotice::Kind::warningCallout, localized("Settings are not being saved"),
                            localized("A change could not be saved (%1), so it lasts until QuillBolt quits. Make the "
                                      "file writable for you, then change the setting again.")
                                .arg(*problem)};
    return std::nullopt;
}

std::optional<QString> StatusTabModel::benchmarkMessage() const
{
    const auto& failure = m_state.engineBenchmarkFailure();
    if (!failure || m_state.isBenchmarkRunning())
        return std::nullopt;
    switch (*failure) {
    case core::EngineBenchmarkFailure::notReady: return localized("The benchmark needs a loaded, running model.");
    case core::EngineBenchmarkFailure::interrupted:
        return localized("The benchmark stepped aside for typing — try again while idle.");
    case core::EngineBenchmarkFailure::generationFailed: break;
    }
    return localized("The benchmark could not complete.");
}

QString StatusTabModel::versionText() const
{
    return m_version.value_or(QString(QChar(0x2014)));
}

void StatusTabModel::tabShown()
{
    m_actions.refreshInlinePredictionStatus();
    emit changed(); // the accessibility switch may have been turned on since the tab was built
}

void StatusTabModel::copyReport()
{
    if (m_preparing)
        return;
    m_preparing = true;
    emit changed();
    std::weak_ptr<StatusTabModel*> weak = m_self;
    m_actions.copySystemReport([weak] {
        if (const auto self = weak.lock())
            (*self)->copyFinished();
    });
}

void StatusTabModel::copyFinished()
{
    m_preparing = false;
    m_copied = true;
    m_copyReset = m_loop.after(kCopiedSeconds, [this] {
        m_copied = false;
        emit changed();
    });
    emit changed();
}

} // namespace qb::app
