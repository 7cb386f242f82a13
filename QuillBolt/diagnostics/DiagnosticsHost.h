#pragma once
// What the diagnostics read and change of the engine host: the engine controller it runs now, the
// model's residency, whether a restart is under way, the memory pressure, the user's suspension,
// and the host's model-load poll and idle-unload timer. The host implements it; tests script it.
// Main thread only.
#include "AutoCompleteCore/configuration/EngineMemoryPolicy.h"
#include "QuillBolt/diagnostics/EngineDiagnostics.h"

#include <memory>

namespace qb::app {

class DiagnosticsHost {
public:
    // Whether the engine's model is in memory.
    enum class Residency { loaded, unloading, unloaded, wedged };

    virtual ~DiagnosticsHost() = default;

    // The running engine controller; null while there is none. A restart replaces it, and only
    // then does the pointer change: a reply compares it to tell the engine it asked from the new one.
    virtual std::shared_ptr<EngineDiagnostics> engineDiagnostics() const = 0;
    virtual Residency modelResidency() const = 0;
    virtual void setModelResidency(Residency residency) = 0;
    virtual bool isRestarting() const = 0;
    virtual void setCriticalResumeAttempted(bool attempted) = 0;
    virtual core::EnginePressureLevel currentMemoryPressure() const = 0;
    // A timed pause runs or the engine is switched off.
    virtual bool isSuspendedByUser() const = 0;
    // Switched on, no timed pause, and not held back by a full-screen application.
    virtual bool isEffectivelyEnabled() const = 0;
    // A model-load poll is running (neither finished nor cancelled).
    virtual bool isModelPollActive() const = 0;
    virtual void startModelLoadPoll() = 0;
    virtual void rearmIdleUnloadTimer() = 0;
};

} // namespace qb::app
