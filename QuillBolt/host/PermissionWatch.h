#pragma once
// Keeps the application state in step with the accessibility permission, as the desktop reports
// each change of it. When the access was turned off while the program ran and comes back on, the
// engine's key tap has to be rebuilt: `onRegained` says so once per such return. Main thread only.
#include "Base/runtime/NotificationCenter.h"

#include <functional>
#include <optional>

namespace qb::app {

class AccessibilityTrust;
class AppState;

class PermissionWatch {
public:
    struct Services {
        AccessibilityTrust& trust;
        AppState& state;
        std::function<void()> onRegained;
    };

    explicit PermissionWatch(Services services);
    PermissionWatch(const PermissionWatch&) = delete;
    PermissionWatch& operator=(const PermissionWatch&) = delete;

    // Follows the desktop's changes of the permission, and reads it now.
    void start();
    void stop();
    // Reads the permission into the state.
    void check();
    // Asks the desktop for the access, then reads it.
    void request();

private:
    Services m_s;
    base::Subscription m_watch;
    std::optional<bool> m_lastObservedTrust;
    bool m_recoveryPending = false;
};

} // namespace qb::app
