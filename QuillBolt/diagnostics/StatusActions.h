#pragma once
// What the status tab asks of the application host: the permission checks and the report copy.
// Main thread only.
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
    // The way to the access where the desktop has no settings page for it: asks for it as
    // requestAccessibilityPermission does and tells the user the outcome.
    virtual void openAccessibilitySettings() = 0;
    // Puts the system report on the clipboard, then runs `completion` on the main thread.
    virtual void copySystemReport(std::function<void()> completion) = 0;
};

} // namespace qb::app
