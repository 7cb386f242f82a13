#include "AutoCompleteCore/configuration/EngineMemoryPolicy.h"

#include <algorithm>

namespace qb::core {

EngineMemoryPolicy::EngineMemoryPolicy(std::optional<double> idleUnloadSecondsOverride)
    : idleUnloadSecondsNormal(defaultIdleUnloadSecondsNormal)
    , idleUnloadSecondsWarning(defaultIdleUnloadSecondsWarning)
{
    if (idleUnloadSecondsOverride && *idleUnloadSecondsOverride > 0) {
        const double floored = std::max(*idleUnloadSecondsOverride, minimumIdleUnloadSeconds);
        idleUnloadSecondsNormal = floored;
        idleUnloadSecondsWarning = std::min(floored, defaultIdleUnloadSecondsWarning);
    }
}

double EngineMemoryPolicy::idleUnloadSeconds(EnginePressureLevel level) const
{
    return level == EnginePressureLevel::normal ? idleUnloadSecondsNormal : idleUnloadSecondsWarning;
}

bool EngineMemoryPolicy::shouldUnloadForIdle(EnginePressureLevel level, bool modelLoaded,
                                             bool suspendedByUser, double idleSeconds) const
{
    if (!modelLoaded || suspendedByUser)
        return false;
    return idleSeconds >= idleUnloadSeconds(level);
}

EngineMemoryPolicy::PressureEventAction
EngineMemoryPolicy::pressureEventAction(EnginePressureLevel level, bool modelLoaded) const
{
    return level == EnginePressureLevel::critical && modelLoaded ? PressureEventAction::unloadNow
                                                                 : PressureEventAction::none;
}

EngineMemoryPolicy::ExplicitResumeAction
EngineMemoryPolicy::explicitResumeAction(std::optional<EngineAutoUnloadReason> reason,
                                         EnginePressureLevel level,
                                         bool attemptedUnderCriticalPressure) const
{
    if (!reason)
        return ExplicitResumeAction::none;
    if (*reason == EngineAutoUnloadReason::memoryPressure && level == EnginePressureLevel::critical)
        return attemptedUnderCriticalPressure ? ExplicitResumeAction::reloadNow
                                              : ExplicitResumeAction::stayUnloadedRememberAttempt;
    return ExplicitResumeAction::reloadNow;
}

} // namespace qb::core
