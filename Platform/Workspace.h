#pragma once
// The workspace: running applications, the frontmost one and its changes, the on-screen window
// list and the screens. Geometry is in global points, origin at the top left of the main screen,
// y growing downwards. Main thread unless stated.
#include "Base/runtime/NotificationCenter.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qb::platform {

struct RunningApplication {
    int pid = 0;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;
    std::optional<QString> bundlePath; // the application bundle on disk
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// One on-screen window as the window server describes it. Optional fields may be missing from a
// description.
struct WindowInfo {
    qint64 windowNumber = 0;
    std::optional<int> ownerPid;
    std::optional<QString> ownerName;
    std::optional<QRectF> bounds;
    std::optional<double> alpha;
    std::optional<int> layer;
    QString title;
};

struct ScreenInfo {
    QRectF frame;
    QRectF visibleFrame; // without menu bar and dock
    double scale = 1;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    // Any thread.
    virtual int currentProcessId() const = 0;
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // Any thread; nothing for a process that has ended.
    virtual std::optional<RunningApplication> runningApplication(int pid) const = 0;
    virtual std::vector<RunningApplication> runningApplications(const QString& bundleIdentifier) const = 0;
    // Called on the main loop with the newly activated application.
    virtual base::Subscription observeActivation(std::function<void(const RunningApplication&)> handler) = 0;

    // On-screen windows, front to back. With `aboveWindow`, only those in front of that window.
    virtual std::vector<WindowInfo> onScreenWindows(std::optional<qint64> aboveWindow = std::nullopt) const = 0;
    // One process's on-screen windows, front to back, with their number, owner and bounds only (a
    // full-screen test's question). By default taken from onScreenWindows.
    virtual std::vector<WindowInfo> onScreenWindowsOf(int pid) const
    {
        std::vector<WindowInfo> out;
        for (WindowInfo& w : onScreenWindows())
            if (w.ownerPid == pid)
                out.push_back(std::move(w));
        return out;
    }
    // The layer of the screen saver; windows at or above it are not ordinary content.
    virtual int screenSaverWindowLevel() const = 0;
    // Screens; the first is the main screen.
    virtual std::vector<ScreenInfo> screens() const = 0;
};

} // namespace qb::platform
