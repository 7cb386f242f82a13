#pragma once
// Follows the frontmost application into the application state (its name and identifier, the
// last application other than this program, the recent-applications list) and whether it fills
// the screen. Main thread only.
#include "Base/runtime/NotificationCenter.h"
#include "Platform/Workspace.h"

#include <functional>
#include <optional>

namespace qb::app {

class AppState;
class SettingsManager;

class FrontmostWatch {
public:
    struct Services {
        platform::Workspace& workspace;
        AppState& state;
        SettingsManager& settings;
        // Another application than this program came to the front.
        std::function<void()> onOtherAppInFront;
        // Any activation, after the state took it in.
        std::function<void()> onActivation;
        // Full screen came or went while the settings turn suggestions off in full screen.
        std::function<void()> onFullScreenMatters;
    };

    explicit FrontmostWatch(Services services);
    FrontmostWatch(const FrontmostWatch&) = delete;
    FrontmostWatch& operator=(const FrontmostWatch&) = delete;

    // Reads the frontmost application now and follows every activation.
    void start();
    void stop();
    void handleFrontmostAppChange();
    void checkFrontmostFullScreen();
    // The frontmost application, with the program's own identifier on its own windows.
    std::optional<platform::RunningApplication> frontmostApplication() const;
    void applyFullScreenState(bool isFullScreen);

private:
    Services m_s;
    base::Subscription m_activation;
};

} // namespace qb::app
