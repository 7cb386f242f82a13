#pragma once
// The application-wide state the host writes and every view reads: the model, the permission, the
// engine's suspension, the frontmost application and the timed pause. Beyond its fields it answers
// three derived questions: whether a timed pause runs, the engine health, and the list of recently
// active applications.
//
// Observation: views subscribe per property with observe(). A write of a value equal to the stored
// one notifies nobody; a different value is stored and then that property's observers are told.
// recordActiveApp() is an in-place edit of recentBundleIDs and always notifies. The derived
// `engineHealth` pseudo-property is notified after a write of one of its inputs whenever the health
// it computes differs from the one computed before that write.
//
// Created once at start-up and passed to its users; nothing is persisted, so every start begins
// from the initial values (no permission, no model: health accessibilityRevoked). Main thread only.
#include "AutoCompleteCore/configuration/EngineMemoryPolicy.h"
#include "AutoCompleteCore/engine/EngineBenchmark.h"
#include "Base/runtime/Clock.h"
#include "QuillBolt/app/EngineHealth.h"
#include "QuillBolt/stores/PropertyObservers.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qb::app {

// The desktop's inline predictive-text preference, as far as it is known.
enum class InlinePredictionStatus { unknown, enabled, disabled };

class AppState {
public:
    enum class Property {
        isModelLoaded, isModelLoading, modelName, loadedModelPath, modelSize, modelError,
        axPermissionGranted, isRunning, isEngineSuspendedByUser, suspendedModelUnloaded,
        modelAutoUnloadReason, engineBenchmark, engineBenchmarkFailure, isBenchmarkRunning,
        inlinePredictionStatus, currentAppName, currentBundleID, lastNonSelfBundleID,
        recentBundleIDs, pendingAppSelection, pausedUntil, isFullScreenActive, unreadableSettingsFile,
        accessibilityBusLost, settingsSaveProblem,
        engineHealth, // derived; see the header comment
    };

    static constexpr int kMaxRecentApps = 8;
    // The program's own bundle identifier as the desktop layer reports it.
    static inline const QString defaultOwnBundleID = QStringLiteral("ai.quillbolt.QuillBolt");

    // `clock` gives the wall-clock time the pause test compares with; `ownBundleID` is kept out of
    // the recent list (none: nothing is kept out). Both outlive the state.
    explicit AppState(const base::Clock& clock = base::Clock::system(),
                      std::optional<QString> ownBundleID = defaultOwnBundleID);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    base::Subscription observe(Property property, std::function<void()> observer)
    {
        return m_observers.observe(property, std::move(observer));
    }

    const std::optional<QString>& ownBundleID() const { return m_ownBundleID; }

    bool isModelLoaded() const { return m_isModelLoaded; }
    void setIsModelLoaded(bool v) { assign(m_isModelLoaded, v, Property::isModelLoaded); }
    bool isModelLoading() const { return m_isModelLoading; }
    void setIsModelLoading(bool v) { assign(m_isModelLoading, v, Property::isModelLoading); }
    const std::optional<QString>& modelName() const { return m_modelName; }
    void setModelName(const std::optional<QString>& v) { assign(m_modelName, v, Property::modelName); }
    const std::optional<QString>& loadedModelPath() const { return m_loadedModelPath; }
    void setLoadedModelPath(const std::optional<QString>& v) { assign(m_loadedModelPath, v, Property::loadedModelPath); }
    const std::optional<QString>& modelSize() const { return m_modelSize; }
    void setModelSize(const std::optional<QString>& v) { assign(m_modelSize, v, Property::modelSize); }
    const std::optional<QString>& modelError() const { return m_modelError; }
    void setModelError(const std::optional<QString>& v) { assign(m_modelError, v, Property::modelError); }
    // The settings file when it is there but may not be read: it is kept, and this session's
    // changes are not saved.
    const std::optional<QString>& unreadableSettingsFile() const { return m_unreadableSettingsFile; }
    void setUnreadableSettingsFile(const std::optional<QString>& v)
    {
        assign(m_unreadableSettingsFile, v, Property::unreadableSettingsFile);
    }
    // Why a change of the settings or of the writing configuration did not reach its file (a file
    // the user made read-only is kept as it is); nothing while changes are saved.
    const std::optional<QString>& settingsSaveProblem() const { return m_settingsSaveProblem; }
    void setSettingsSaveProblem(const std::optional<QString>& v)
    {
        assign(m_settingsSaveProblem, v, Property::settingsSaveProblem);
    }
    bool axPermissionGranted() const { return m_axPermissionGranted; }
    void setAxPermissionGranted(bool v) { assign(m_axPermissionGranted, v, Property::axPermissionGranted); }
    bool isRunning() const { return m_isRunning; }
    void setIsRunning(bool v) { assign(m_isRunning, v, Property::isRunning); }
    bool isEngineSuspendedByUser() const { return m_isEngineSuspendedByUser; }
    void setIsEngineSuspendedByUser(bool v) { assign(m_isEngineSuspendedByUser, v, Property::isEngineSuspendedByUser); }
    bool suspendedModelUnloaded() const { return m_suspendedModelUnloaded; }
    void setSuspendedModelUnloaded(bool v) { assign(m_suspendedModelUnloaded, v, Property::suspendedModelUnloaded); }
    const std::optional<core::EngineAutoUnloadReason>& modelAutoUnloadReason() const { return m_modelAutoUnloadReason; }
    void setModelAutoUnloadReason(const std::optional<core::EngineAutoUnloadReason>& v)
    {
        assign(m_modelAutoUnloadReason, v, Property::modelAutoUnloadReason);
    }
    const std::optional<core::EngineBenchmark>& engineBenchmark() const { return m_engineBenchmark; }
    void setEngineBenchmark(const std::optional<core::EngineBenchmark>& v) { assign(m_engineBenchmark, v, Property::engineBenchmark); }
    const std::optional<core::EngineBenchmarkFailure>& engineBenchmarkFailure() const { return m_engineBenchmarkFailure; }
    void setEngineBenchmarkFailure(const std::optional<core::EngineBenchmarkFailure>& v)
    {
        assign(m_engineBenchmarkFailure, v, Property::engineBenchmarkFailure);
    }
    bool isBenchmarkRunning() const { return m_isBenchmarkRunning; }
    void setIsBenchmarkRunning(bool v) { assign(m_isBenchmarkRunning, v, Property::isBenchmarkRunning); }
    InlinePredictionStatus inlinePredictionStatus() const { return m_inlinePredictionStatus; }
    void setInlinePredictionStatus(InlinePredictionStatus v) { assign(m_inlinePredictionStatus, v, Property::inlinePredictionStatus); }
    const std::optional<QString>& currentAppName() const { return m_currentAppName; }
    void setCurrentAppName(const std::optional<QString>& v) { assign(m_currentAppName, v, Property::currentAppName); }
    const std::optional<QString>& currentBundleID() const { return m_currentBundleID; }
    void setCurrentBundleID(const std::optional<QString>& v) { assign(m_currentBundleID, v, Property::currentBundleID); }
    const std::optional<QString>& lastNonSelfBundleID() const { return m_lastNonSelfBundleID; }
    void setLastNonSelfBundleID(const std::optional<QString>& v) { assign(m_lastNonSelfBundleID, v, Property::lastNonSelfBundleID); }
    const QStringList& recentBundleIDs() const { return m_recentBundleIDs; }
    void setRecentBundleIDs(const QStringList& v) { assign(m_recentBundleIDs, v, Property::recentBundleIDs); }
    const std::optional<QString>& pendingAppSelection() const { return m_pendingAppSelection; }
    void setPendingAppSelection(const std::optional<QString>& v) { assign(m_pendingAppSelection, v, Property::pendingAppSelection); }
    // Wall-clock seconds since 1970 at which the running timed pause ends.
    const std::optional<double>& pausedUntil() const { return m_pausedUntil; }
    void setPausedUntil(const std::optional<double>& v) { assign(m_pausedUntil, v, Property::pausedUntil); }
    bool isFullScreenActive() const { return m_isFullScreenActive; }
    // The accessibility bus went away and the backend is not yet connected to its replacement:
    // no field can be read meanwhile.
    bool accessibilityBusLost() const { return m_accessibilityBusLost; }
    void setAccessibilityBusLost(bool v) { assign(m_accessibilityBusLost, v, Property::accessibilityBusLost); }
    void setIsFullScreenActive(bool v) { assign(m_isFullScreenActive, v, Property::isFullScreenActive); }

    // A timed pause runs: pausedUntil is present and strictly later than now. A pause whose end has
    // passed but that the host has not cleared yet does not count.
    bool isPaused() const;
    // The first matching rule wins: permission missing, model loading, suspended by the user,
    // unloaded for memory pressure, unloaded for idleness, loaded; otherwise not loaded (with the
    // model error as detail).
    EngineHealth engineHealth() const;
    // Moves `bundleID` to the front of recentBundleIDs (no repeats, at most 8); the program's own
    // identifier is ignored.
    void recordActiveApp(const QString& bundleID);

private:
    template <class T>
    void assign(T& field, const T& value, Property property)
    {
        if (field == value)
            return;
        const EngineHealth before = engineHealth();
        field = value;
        m_observers.notify(property);
        if (engineHealth() != before)
            m_observers.notify(Property::engineHealth);
    }

    const base::Clock& m_clock;
    std::optional<QString> m_ownBundleID;

    bool m_isModelLoaded = false;
    bool m_isModelLoading = false;
    std::optional<QString> m_modelName;
    std::optional<QString> m_loadedModelPath;
    std::optional<QString> m_modelSize;
    std::optional<QString> m_modelError;
    std::optional<QString> m_unreadableSettingsFile;
    std::optional<QString> m_settingsSaveProblem;
    bool m_axPermissionGranted = false;
    bool m_isRunning = false;
    bool m_isEngineSuspendedByUser = false;
    bool m_suspendedModelUnloaded = false;
    std::optional<core::EngineAutoUnloadReason> m_modelAutoUnloadReason;
    std::optional<core::EngineBenchmark> m_engineBenchmark;
    std::optional<core::EngineBenchmarkFailure> m_engineBenchmarkFailure;
    bool m_isBenchmarkRunning = false;
    InlinePredictionStatus m_inlinePredictionStatus = InlinePredictionStatus::unknown;
    std::optional<QString> m_currentAppName;
    std::optional<QString> m_currentBundleID;
    std::optional<QString> m_lastNonSelfBundleID;
    QStringList m_recentBundleIDs;
    std::optional<QString> m_pendingAppSelection;
    std::optional<double> m_pausedUntil;
    bool m_isFullScreenActive = false;
    bool m_accessibilityBusLost = false;

    PropertyObservers<Property> m_observers;
};

} // namespace qb::app
