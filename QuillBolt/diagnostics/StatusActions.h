#pragma once
// What the status tab asks of the application host: the permission checks, the desktop settings
// it can open, the update controls and the report copy. Main thread only.
#include <functional>

namespace qb::app {

class StatusActions {
public:
    virtual ~StatusActions() = default;

    // Re-reads the desktop's inline-prediction preference into AppState.
    virtual void refreshInlinePredictionStatus() = 0;
    // Reads the accessibility access at once into AppState.
    virtual void checkAccessibilityPermission() = 0;
    // Asks the desktop to grant accessibility access (it may show its own prompt), then checks.
    virtual void requestAccessibilityPermission() = 0;
    virtual void openAccessibilitySettings() = 0;
    // True when a keyboard settings page opened.
    virtual bool openKeyboardSettings() = 0;
    // The updater's automatic-check switch; the updater keeps it.
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    // A user-initiated check; whatever it shows is the updater's own interface.
    virtual void checkForUpdates() = 0;
    // Puts the system report on the clipboard, then runs `completion` on the main thread.
    virtual void copySystemReport(std::function<void()> completion) = 0;
};

} // namespace qb::app
