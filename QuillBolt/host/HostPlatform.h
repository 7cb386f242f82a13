#pragma once
// What the host needs of the desktop beyond the engine: memory pressure, the accessibility trust
// answer, wake-ups from system sleep, the frontmost application and its windows, and the host's
// own windows. One interface per capability; the Linux implementations are chosen once in the
// desktop program, tests pass fakes. Main thread only.
#include "AutoCompleteCore/configuration/EngineMemoryPolicy.h"
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/settings/SettingsTab.h"

#include <QString>

#include <functional>
#include <optional>

namespace qb::platform { class Workspace; }

namespace qb::app {

// Delivers the system's memory-pressure level on the main loop whenever it changes.
class MemoryPressureSource {
public:
    virtual ~MemoryPressureSource() = default;
    virtual base::Subscription start(std::function<void(core::EnginePressureLevel)> onLevel) = 0;
};

// Whether this process may read and drive other applications' fields.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isTrusted() = 0;
    // Asks the desktop to grant it (may do nothing where nothing can be asked).
    virtual void prompt() = 0;
    // Calls `onChange` on the main loop whenever the answer of isTrusted() may have changed, so
    // nobody needs to ask again while nothing changes. One watcher at a time; a later call
    // replaces the earlier one.
    virtual base::Subscription observeChanges(std::function<void()> onChange) = 0;
};

// Tells the host when the machine wakes from sleep.
class SleepWatcher {
public:
    virtual ~SleepWatcher() = default;
    virtual base::Subscription observeWake(std::function<void()> onWake) = 0;
};

// How the learning introduction ended: one of its five actions, or its window closed any other way.
enum class LearningIntroChoice { keepOn, turnOff, openSettings, quit, dismiss, closed };

// The host's own windows and the program's presence in the task bar.
class HostWindows {
public:
    virtual ~HostWindows() = default;
    // Whether the program shows in the task bar (a regular windowed application) or only in the tray.
    virtual void setShownInTaskbar(bool shown) = 0;
    virtual void openSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab) = 0;
    virtual void showOnboarding() = 0;
    // Shows the learning introduction; `onChoice` hears once how it ended (not when the host
    // closes it with closeLearningIntro). A quit choice ends the program after `onChoice` returns.
    virtual void showLearningIntro(std::function<void(LearningIntroChoice)> onChoice) = 0;
    virtual void closeLearningIntro() = 0;
    virtual bool isOnboardingOpen() const = 0;
    virtual bool isLearningIntroOpen() const = 0;
    // Tells the user what asking for the accessibility access gave: `granted` or not (then where
    // to switch it on by hand).
    virtual void tellAccessibilityOutcome(bool granted) = 0;
};

struct HostPlatform {
    MemoryPressureSource& pressure;
    AccessibilityTrust& trust;
    SleepWatcher& sleep;
    platform::Workspace& workspace;
    HostWindows& windows;
    // Seconds on a clock that keeps counting while the machine sleeps (idle time).
    std::function<double()> bootClock;
    // The process's anonymous resident memory in MiB; -1 when unreadable.
    std::function<long long()> footprintMiB;
    // The process environment (name → value); read once per engine creation.
    std::function<std::optional<QString>(const QString& name)> environment;
};

} // namespace qb::app
