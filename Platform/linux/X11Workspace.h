#pragma once
// The workspace of an X11 session through EWMH: the frontmost application is the owner
// (_NET_WM_PID) of _NET_ACTIVE_WINDOW, the window list is _NET_CLIENT_LIST_STACKING (front to
// back) with titles, frames in root coordinates and a layer (0 normal, 3 kept above, 25 dock,
// 100 full-screen), screens are the RandR monitors (the root window without RandR), each with its
// part of _NET_WORKAREA. All geometry is in root coordinates, whose origin is the top-left of the
// main screen: the monitor at the root's origin comes first (the primary when none is there). Application identifiers are
// desktop-entry ids: the entry whose StartupWMClass or file name matches the window's WM_CLASS,
// else the process's executable name.
//
// Any thread: one Xlib connection behind a mutex. Activation changes are watched on a thread of
// their own (PropertyNotify on the root window) and told on the main loop.
#include "Base/runtime/MainLoop.h"
#include "Platform/Workspace.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace qb::platform {

// The desktop-entry id for a window class: the entry in `applicationDirs` whose StartupWMClass
// equals one of `classes` (instance, then class), else one whose file name (without ".desktop",
// compared case-insensitively) does; nothing when none matches.
std::optional<QString> desktopEntryForClasses(const QStringList& classes, const QStringList& applicationDirs);
// $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS entry's applications folder, then Flatpak's
// exports (per user, then system-wide) where not listed.
QStringList desktopApplicationDirs();

class X11Workspace final : public Workspace {
public:
    // Fails (nullptr) when the display cannot be opened.
    static std::unique_ptr<X11Workspace> open(base::MainLoop& loop, const QString& display = {});
    ~X11Workspace() override;

    int currentProcessId() const override;
    std::optional<RunningApplication> frontmostApplication() const override;
    std::optional<RunningApplication> runningApplication(int pid) const override;
    std::vector<RunningApplication> runningApplications(const QString& bundleIdentifier) const override;
    base::Subscription observeActivation(std::function<void(const RunningApplication&)> handler) override;
    std::vector<WindowInfo> onScreenWindows(std::optional<qint64> aboveWindow = std::nullopt) const override;
    // Only the windows' owners are asked of each client window (once a window while its process
    // lives); the rest only of the process's own.
    std::vector<WindowInfo> onScreenWindowsOf(int pid) const override;
    int screenSaverWindowLevel() const override { return 1000; }
    std::vector<ScreenInfo> screens() const override;

    // The window with keyboard focus as the window manager sees it; 0 when none.
    qint64 activeWindow() const;
    // The pid that owns a top-level window; nothing when it does not say.
    std::optional<int> windowPid(qint64 window) const;

    // Whether the window manager shows a top-level window of `pid` full-screen
    // (_NET_WM_STATE_FULLSCREEN). The window is the process's only managed window, else the one
    // titled `title`, else the one whose frame (global top-left pixels) lies nearest `frame`.
    // Nothing when the process has no managed window. Any thread.
    std::optional<bool> isFullScreen(int pid, const QString& title, const QRectF& frame) const;
    using FullScreenQuery = std::function<std::optional<bool>(int pid, const QString& title, const QRectF& frame)>;
    // isFullScreen for a holder that may outlive this workspace; it answers nothing afterwards.
    FullScreenQuery fullScreenQuery() const;

    // The frame (global top-left pixels) of the top-level window of `pid` that isFullScreen()
    // would describe; nothing when the process has no managed window. Any thread.
    std::optional<QRectF> windowFrame(int pid, const QString& title, const QRectF& frame) const;
    using WindowFrameQuery = std::function<std::optional<QRectF>(int pid, const QString& title, const QRectF& frame)>;
    // windowFrame for a holder that may outlive this workspace; it answers nothing afterwards.
    WindowFrameQuery windowFrameQuery() const;

    struct State;

private:
    explicit X11Workspace(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace qb::platform
