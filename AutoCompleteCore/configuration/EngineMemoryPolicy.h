#pragma once
// The rules by which the host puts the model to sleep and wakes it: idle thresholds per memory
// pressure level, what a pressure event does, and what an explicit resume does. The host owns
// the timers, the pressure source and the unload/reload calls and rebuilds the policy from the
// "idleUnloadSecondsOverride" default each time it evaluates it. Pure values; any thread.
#include <optional>

namespace qb::core {

enum class EnginePressureLevel { normal, warning, critical };

// Why the host unloaded the model on its own.
enum class EngineAutoUnloadReason { idle, memoryPressure };

struct EngineMemoryPolicy {
    static constexpr double defaultIdleUnloadSecondsNormal = 900;
    static constexpr double defaultIdleUnloadSecondsWarning = 120;
    static constexpr double minimumIdleUnloadSeconds = 60;

    enum class PressureEventAction { none, unloadNow };
    enum class ExplicitResumeAction { none, reloadNow, stayUnloadedRememberAttempt };

    // No override, or one ≤ 0: 900 s / 120 s. Otherwise normal = max(v, 60) and
    // warning = min(max(v, 60), 120).
    explicit EngineMemoryPolicy(std::optional<double> idleUnloadSecondsOverride = std::nullopt);

    double idleUnloadSecondsNormal;
    double idleUnloadSecondsWarning; // used for `warning` and `critical`

    double idleUnloadSeconds(EnginePressureLevel level) const;

    // True when the model is loaded, the user has not suspended the engine, and the time since
    // the last completion demand has reached the level's threshold (≥).
    bool shouldUnloadForIdle(EnginePressureLevel level, bool modelLoaded, bool suspendedByUser,
                             double idleSeconds) const;

    // `unloadNow` only for `critical` with the model loaded; `warning` only shortens the idle
    // threshold.
    PressureEventAction pressureEventAction(EnginePressureLevel level, bool modelLoaded) const;

    // Nothing unless the policy unloaded the model. After a pressure unload while pressure is
    // still critical, the first resume stays unloaded (the host remembers the attempt) and the
    // second reloads; every other case reloads at once.
    ExplicitResumeAction explicitResumeAction(std::optional<EngineAutoUnloadReason> reason,
                                              EnginePressureLevel level,
                                              bool attemptedUnderCriticalPressure) const;

    bool operator==(const EngineMemoryPolicy&) const = default;
};

// The engine controller's one-shot permission for a model reload caused by completion demand to
// trigger one completion when it lands. Owner sequence: the main thread.
struct DemandReloadRetriggerArbiter {
    bool isArmed = false;

    // A demand-triggered reload starts.
    void arm() { isArmed = true; }

    // The reload landed: disarms whatever the outcome and returns whether this landing may
    // request a completion (armed and the reload succeeded). The controller still applies its
    // own checks before requesting.
    bool consume(bool reloadSucceeded)
    {
        const bool wasArmed = isArmed;
        isArmed = false;
        return wasArmed && reloadSucceeded;
    }

    bool operator==(const DemandReloadRetriggerArbiter&) const = default;
};

} // namespace qb::core
