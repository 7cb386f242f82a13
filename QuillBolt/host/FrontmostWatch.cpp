#include "QuillBolt/host/FrontmostWatch.h"

#include "QuillBolt/app/AppState.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <algorithm>

namespace qb::app {

FrontmostWatch::FrontmostWatch(Services services) : m_s(std::move(services)) {}

void FrontmostWatch::start()
{
    handleFrontmostAppChange();
    m_activation = m_s.workspace.observeActivation([this](const platform::RunningApplication&) {
        handleFrontmostAppChange();
        m_s.onActivation();
    });
}

void FrontmostWatch::stop() { m_activation.cancel(); }

std::optional<platform::RunningApplication> FrontmostWatch::frontmostApplication() const
{
    auto app = m_s.workspace.frontmostApplication();
    // The program's own windows: whatever the window system calls them (a desktop-file id, the
    // executable), they are this process's, and known everywhere by the program's own identifier.
    if (app && app->pid == m_s.workspace.currentProcessId() && m_s.state.ownBundleID())
        app->bundleIdentifier = m_s.state.ownBundleID();
    return app;
}

void FrontmostWatch::handleFrontmostAppChange()
{
    AppState& state = m_s.state;
    const auto app = frontmostApplication();
    if (!app) {
        state.setCurrentAppName(std::nullopt);
        state.setCurrentBundleID(std::nullopt);
        return;
    }
    const auto previous = state.currentBundleID();
    state.setCurrentAppName(app->localizedName);
    state.setCurrentBundleID(app->bundleIdentifier);
    const auto& own = state.ownBundleID();
    if (app->bundleIdentifier && app->bundleIdentifier != own) {
        state.setLastNonSelfBundleID(app->bundleIdentifier);
        state.recordActiveApp(*app->bundleIdentifier);
    }
    if (app->bundleIdentifier != previous && app->bundleIdentifier != own)
        m_s.onOtherAppInFront();
    checkFrontmostFullScreen();
}

void FrontmostWatch::checkFrontmostFullScreen()
{
    const auto app = m_s.workspace.frontmostApplication();
    if (!app) {
        applyFullScreenState(false);
        return;
    }
    const auto windows = m_s.workspace.onScreenWindowsOf(app->pid);
    const auto screens = m_s.workspace.screens();
    if (screens.empty())
        return;
    const QRectF screen = screens.front().frame;
    const bool full = std::any_of(windows.begin(), windows.end(), [&](const platform::WindowInfo& w) {
        return w.ownerPid == app->pid && w.bounds && w.bounds->width() >= screen.width() &&
               w.bounds->height() >= screen.height();
    });
    applyFullScreenState(full);
}

void FrontmostWatch::applyFullScreenState(bool isFullScreen)
{
    if (m_s.state.isFullScreenActive() == isFullScreen)
        return;
    m_s.state.setIsFullScreenActive(isFullScreen);
    if (m_s.settings.disableInFullScreenApps())
        m_s.onFullScreenMatters();
}

} // namespace qb::app
