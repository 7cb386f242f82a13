#include "Platform/linux/X11Workspace.h"
#include "Platform/linux/X11ConnectionLoss.h"
#include "Platform/linux/X11ErrorTrap.h"
#include "Platform/linux/X11KeyboardFocus.h"
#include "Platform/linux/X11Properties.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qb::platform {

namespace {

using x11::cardinals;

QString utf8Property(Display* d, Window w, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 65536, False, AnyPropertyType, &type, &format, &count,
                           &after, &data)
            == Success
        && data && format == 8)
        out = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
    if (data)
        XFree(data);
    return out;
}

QStringList windowClasses(Display* d, Window w)
{
    XClassHint hint{};
    QStringList out;
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_name)
            out << QString::fromLocal8Bit(hint.res_name);
        if (hint.res_class)
            out << QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return out;
}

QString executableOf(int pid)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

bool processExists(int pid) { return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

} // namespace

QStringList desktopApplicationDirs()
{
    QStringList dirs;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    dirs << home + QStringLiteral("/applications");
    const QString shared = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (const QString& d : shared.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        dirs << d + QStringLiteral("/applications");
    // Flatpak's exports, for a session whose $XDG_DATA_DIRS was set without them.
    dirs << home + QStringLiteral("/flatpak/exports/share/applications")
         << QStringLiteral("/var/lib/flatpak/exports/share/applications");
    dirs.removeDuplicates();
    return dirs;
}

std::optional<QString> desktopEntryForClasses(const QStringList& classes, const QStringList& applicationDirs)
{
    if (classes.isEmpty())
        return std::nullopt;
    std::optional<QString> byName;
    for (const QString& dir : applicationDirs) {
        const QFileInfoList entries = QDir(dir).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
        for (const QFileInfo& entry : entries) {
            const QString id = entry.completeBaseName();
            QFile file(entry.filePath());
            if (file.open(QIODevice::ReadOnly)) {
                bool inMain = false;
                while (!file.atEnd()) {
                    const QString line = QString::fromUtf8(file.readLine()).trimmed();
                    if (line.startsWith(QLatin1Char('[')))
                        inMain = line == QLatin1String("[Desktop Entry]");
                    else if (inMain && line.startsWith(QLatin1String("StartupWMClass=")) && classes.contains(line.mid(15)))
                        return id;
                }
            }
            if (!byName)
                for (const QString& c : classes)
                    if (id.compare(c, Qt::CaseInsensitive) == 0 || id.endsWith(QLatin1Char('.') + c, Qt::CaseInsensitive))
                        byName = id;
        }
    }
    return byName;
}

struct X11Workspace::State : std::enable_shared_from_this<State> {
    base::MainLoop& loop;
    Display* display = nullptr;
    mutable std::mutex mutex; // guards display
    QStringList applicationDirs = desktopApplicationDirs();
    mutable std::map<QString, std::optional<QString>> entryCache; // by joined WM_CLASS, under mutex
    static constexpr size_t kKeptApplications = 256;
    mutable std::map<Window, RunningApplication> applications; // by window, under mutex

    std::mutex handlerMutex;
    std::map<int, std::function<void(const RunningApplication&)>> handlers;
    int nextHandler = 0;
    std::thread watcher;
    std::atomic<bool> stopping = false;
    int wakeFds[2] = {-1, -1};

    explicit State(base::MainLoop& l) : loop(l) {}

    // Under mutex.
    std::optional<int> pidOf(Window w) const
    {
        const auto p = cardinals(display, w, "_NET_WM_PID");
        if (p.empty() || p[0] == 0)
            return std::nullopt;
        return int(p[0]);
    }

    std::optional<QString> identifierOf(Window w, int pid) const
    {
        const QStringList classes = windowClasses(display, w);
        const QString key = classes.join(QLatin1Char('\n'));
        auto it = entryCache.find(key);
        if (it == entryCache.end())
            it = entryCache.emplace(key, desktopEntryForClasses(classes, applicationDirs)).first;
        if (it->second)
            return it->second;
        const QString exe = executableOf(pid);
        return exe.isEmpty() ? std::nullopt : std::optional<QString>(exe);
    }

    // Under mutex: the application owning window w. A window's owner and classes are set before
    // it is mapped and not changed while it is (ICCCM), so each window's is asked of the X server
    // once and kept while its process lives: a focus check on the main thread then costs the few round
    // trips of finding the focus, not five more, each of which waits on a busy X server.
    std::optional<RunningApplication> applicationFor(Window w) const
    {
        if (const auto known = applications.find(w); known != applications.end()) {
            if (processExists(known->second.pid))
                return known->second;
            applications.erase(known);
        }
        auto app = readApplicationFor(w);
        if (app) {
            if (applications.size() >= kKeptApplications)
                applications.clear(); // windows come and go; the ones in use are read again
            applications.emplace(w, *app);
        }
        return app;
    }

    std::optional<RunningApplication> readApplicationFor(Window w) const
    {
        const auto pid = pidOf(w);
        if (!pid || !processExists(*pid))
            return std::nullopt;
        RunningApplication app;
        app.pid = *pid;
        app.bundleIdentifier = identifierOf(w, *pid);
        const QStringList classes = windowClasses(display, w);
        app.localizedName = classes.size() > 1 ? classes[1] : (classes.isEmpty() ? executableOf(*pid) : classes[0]);
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(*pid));
        if (!exe.isEmpty())
            app.bundlePath = exe;
        return app;
    }

    std::vector<Window> clients() const
    {
        std::vector<Window> out;
        for (unsigned long w : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING"))
            out.push_back(Window(w));
        return out;
    }

    // Under mutex: the frame of client window w in root coordinates while it is on screen (viewable
    // and not hidden); its window-manager states in `states`.
    std::optional<QRectF> shownFrameOf(Window w, std::vector<unsigned long>& states) const
    {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, w, &attributes) || attributes.map_state != IsViewable)
            return std::nullopt;
        states = cardinals(display, w, "_NET_WM_STATE");
        const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
        if (std::find(states.begin(), states.end(), hidden) != states.end())
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return QRectF(x, y, attributes.width, attributes.height);
    }

    // Under mutex: the frame of window w in root coordinates.
    std::optional<QRectF> frameOf(Window w) const
    {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, w, &attributes))
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return QRectF(x, y, attributes.width, attributes.height);
    }

    QString titleOf(Window w) const
    {
        QString title = utf8Property(display, w, "_NET_WM_NAME");
        if (title.isEmpty()) {
            char* name = nullptr;
            if (XFetchName(display, w, &name) && name) {
                title = QString::fromLocal8Bit(name);
                XFree(name);
            }
        }
        return title;
    }

    // Under mutex: the managed window of `pid` that isFullScreen() describes; None when it has none.
    Window windowOfProcess(int pid, const QString& title, const QRectF& frame) const
    {
        std::vector<Window> own;
        for (Window w : clients())
            if (pidOf(w) == pid)
                own.push_back(w);
        if (own.empty())
            return None;
        Window chosen = own.front();
        if (own.size() > 1) {
            // A title names the window best; frames break ties between equal titles.
            auto distance = [&](Window w) {
                const auto f = frameOf(w);
                if (!f || frame.isNull())
                    return std::numeric_limits<double>::max();
                const QPointF d = f->topLeft() - frame.topLeft();
                return std::abs(d.x()) + std::abs(d.y()) + std::abs(f->width() - frame.width())
                    + std::abs(f->height() - frame.height());
            };
            double best = std::numeric_limits<double>::max();
            bool bestTitled = false;
            for (Window w : own) {
                const bool titled = !title.isEmpty() && titleOf(w) == title;
                const double d = distance(w);
                if ((titled && !bestTitled) || (titled == bestTitled && d < best)) {
                    chosen = w;
                    best = d;
                    bestTitled = titled;
                }
            }
        }
        return chosen;
    }

    // Under mutex.
    std::optional<bool> isFullScreen(int pid, const QString& title, const QRectF& frame) const
    {
        const Window chosen = windowOfProcess(pid, title, frame);
        if (chosen == None)
            return std::nullopt;
        const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        const auto states = cardinals(display, chosen, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), fullScreen) != states.end();
    }

    // Opens the watching connection and selects the root's property changes before returning, so
    // no activation after observeActivation() returns can be missed.
    Display* openWatch()
    {
        Display* d = XOpenDisplay(DisplayString(display));
        if (!d)
            return nullptr;
        x11::reportConnectionLoss(d);
        XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
        XSync(d, False);
        return d;
    }

    void watch(Display* d)
    {
        const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        std::optional<int> lastPid;
        while (!stopping) {
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
            // No timeout: the stop writes to the wake pipe.
            if (!XPending(d) && ::poll(fds, 2, -1) <= 0)
                continue;
            bool changed = false;
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == PropertyNotify && e.xproperty.atom == active)
                    changed = true;
            }
            if (!changed)
                continue;
            std::optional<RunningApplication> front;
            {
                std::lock_guard lock(mutex);
                const auto a = cardinals(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
                if (!a.empty() && a[0])
                    front = applicationFor(Window(a[0]));
            }
            if (!front || front->pid == lastPid)
                continue;
            lastPid = front->pid;
            std::weak_ptr<State> weak = shared_from_this();
            loop.post([weak, app = *front] {
                auto self = weak.lock();
                if (!self)
                    return;
                std::vector<std::function<void(const RunningApplication&)>> copy;
                {
                    std::lock_guard lock(self->handlerMutex);
                    for (auto& [id, h] : self->handlers)
                        copy.push_back(h);
                }
                for (auto& h : copy)
                    h(app);
            });
        }
        XCloseDisplay(d);
    }
};

std::unique_ptr<X11Workspace> X11Workspace::open(base::MainLoop& loop, const QString& display)
{
    x11::ignoreErrorsFromNowOn();
    Display* d = XOpenDisplay(display.isEmpty() ? nullptr : display.toLocal8Bit().constData());
    if (!d)
        return nullptr;
    x11::reportConnectionLoss(d);
    auto state = std::make_shared<State>(loop);
    state->display = d;
    return std::unique_ptr<X11Workspace>(new X11Workspace(std::move(state)));
}

X11Workspace::X11Workspace(std::shared_ptr<State> state) : m_state(std::move(state)) {}

X11Workspace::~X11Workspace()
{
    m_state->stopping = true;
    if (m_state->wakeFds[1] >= 0)
        (void)::write(m_state->wakeFds[1], "x", 1);
    if (m_state->watcher.joinable())
        m_state->watcher.join();
    for (int fd : m_state->wakeFds)
        if (fd >= 0)
            ::close(fd);
    std::lock_guard lock(m_state->mutex);
    XCloseDisplay(std::exchange(m_state->display, nullptr));
}

int X11Workspace::currentProcessId() const { return int(::getpid()); }

qint64 X11Workspace::activeWindow() const
{
    std::lock_guard lock(m_state->mutex);
    const auto a = cardinals(m_state->display, DefaultRootWindow(m_state->display), "_NET_ACTIVE_WINDOW");
    return a.empty() ? 0 : qint64(a[0]);
}

std::optional<int> X11Workspace::windowPid(qint64 window) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->pidOf(Window(window));
}

std::optional<bool> X11Workspace::isFullScreen(int pid, const QString& title, const QRectF& frame) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->isFullScreen(pid, title, frame);
}

namespace {

// A question about a window that may be asked from any thread, for as long as anyone holds it: it
// answers nothing once the workspace or its display is gone.
template <class R, class S, class F>
std::function<std::optional<R>(int, const QString&, const QRectF&)> windowQuery(std::weak_ptr<S> weak, F answer)
{
    return [weak, answer](int pid, const QString& title, const QRectF& frame) -> std::optional<R> {
        auto state = weak.lock();
        if (!state)
            return std::nullopt;
        std::lock_guard lock(state->mutex);
        if (!state->display)
            return std::nullopt;
        return answer(*state, pid, title, frame);
    };
}

} // namespace

X11Workspace::FullScreenQuery X11Workspace::fullScreenQuery() const
{
    return windowQuery<bool>(std::weak_ptr<State>(m_state), [](State& state, int pid, const QString& title, const QRectF& frame) {
        return state.isFullScreen(pid, title, frame);
    });
}

std::optional<QRectF> X11Workspace::windowFrame(int pid, const QString& title, const QRectF& frame) const
{
    std::lock_guard lock(m_state->mutex);
    const Window w = m_state->windowOfProcess(pid, title, frame);
    return w == None ? std::nullopt : m_state->frameOf(w);
}

X11Workspace::WindowFrameQuery X11Workspace::windowFrameQuery() const
{
    return windowQuery<QRectF>(std::weak_ptr<State>(m_state),
                               [](State& state, int pid, const QString& title, const QRectF& frame) -> std::optional<QRectF> {
                                   const Window w = state.windowOfProcess(pid, title, frame);
                                   return w == None ? std::nullopt : state.frameOf(w);
                               });
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() const
{
    std::lock_guard lock(m_state->mutex);
    const auto a = cardinals(m_state->display, DefaultRootWindow(m_state->display), "_NET_ACTIVE_WINDOW");
    const Window active = a.empty() ? None : Window(a[0]);
    if (const Window keys = x11::keyboardClient(m_state->display, active); keys != None)
        if (auto app = m_state->applicationFor(keys))
            return app;
    if (active == None)
        return std::nullopt;
    return m_state->applicationFor(active);
}

std::optional<RunningApplication> X11Workspace::runningApplication(int pid) const
{
    if (!processExists(pid))
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    for (Window w : m_state->clients()) {
        const auto known = m_state->applications.find(w);
        if ((known != m_state->applications.end() ? std::optional(known->second.pid) : m_state->pidOf(w)) == pid)
            if (auto app = m_state->applicationFor(w))
                return app;
    }
    RunningApplication app;
    app.pid = pid;
    const QString exe = executableOf(pid);
    if (!exe.isEmpty()) {
        app.bundleIdentifier = exe;
        app.localizedName = exe;
    }
    return app;
}

std::vector<RunningApplication> X11Workspace::runningApplications(const QString& bundleIdentifier) const
{
    std::vector<RunningApplication> out;
    std::lock_guard lock(m_state->mutex);
    for (Window w : m_state->clients()) {
        auto app = m_state->applicationFor(w);
        if (app && app->bundleIdentifier == bundleIdentifier
            && std::none_of(out.begin(), out.end(), [&](const auto& a) { return a.pid == app->pid; }))
            out.push_back(*app);
    }
    return out;
}

base::Subscription X11Workspace::observeActivation(std::function<void(const RunningApplication&)> handler)
{
    int id = 0;
    {
        std::lock_guard lock(m_state->handlerMutex);
        id = m_state->nextHandler++;
        m_state->handlers[id] = std::move(handler);
    }
    if (!m_state->watcher.joinable()) {
        Display* d = m_state->openWatch();
        if (d && ::pipe(m_state->wakeFds) == 0)
            m_state->watcher = std::thread([s = m_state.get(), d] {
                pthread_setname_np(pthread_self(), "qb.workspace");
                s->watch(d);
            });
        else if (d)
            XCloseDisplay(d);
    }
    std::weak_ptr<State> weak = m_state;
    return base::Subscription([weak, id] {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->handlerMutex);
            s->handlers.erase(id);
        }
    });
}

namespace {

// The root's children, bottom to top: the server's real stacking order. Managed windows sit inside
// their window manager's frames; unmanaged ones (override-redirect overlays) are children themselves.
std::vector<Window> topLevels(Display* d)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children)
        out.assign(children, children + count);
    if (children)
        XFree(children);
    return out;
}

// The root's child that holds `w` (w itself when it is one); 0 when it is not on this screen.
Window topLevelOf(Display* d, Window w)
{
    const Window root = DefaultRootWindow(d);
    for (int depth = 0; w != 0 && depth < 64; ++depth) {
        Window r = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return w;
        w = parent;
    }
    return 0;
}

} // namespace

std::vector<WindowInfo> X11Workspace::onScreenWindows(std::optional<qint64> aboveWindow) const
{
    std::lock_guard lock(m_state->mutex);
    Display* d = m_state->display;
    std::vector<Window> stacking = m_state->clients(); // bottom to top
    std::vector<WindowInfo> out;
    // The window manager's stacking list holds only the windows it manages, so a window it does
    // not manage (the ghost-text overlay) is placed in the server's own order; one that is on no
    // screen has nothing in front of it.
    std::optional<std::size_t> aboveLevel;
    std::vector<Window> levels;
    if (aboveWindow) {
        levels = topLevels(d);
        const Window top = topLevelOf(d, Window(*aboveWindow));
        const auto at = std::find(levels.begin(), levels.end(), top);
        if (top == 0 || at == levels.end())
            return out;
        aboveLevel = std::size_t(at - levels.begin());
    }
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    const Atom fullScreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const Window w = *it;
        if (aboveLevel) {
            const auto at = std::find(levels.begin(), levels.end(), topLevelOf(d, w));
            if (at == levels.end() || std::size_t(at - levels.begin()) <= *aboveLevel)
                continue;
        }
        std::vector<unsigned long> states;
        const auto frame = m_state->shownFrameOf(w, states);
        if (!frame)
            continue;
        WindowInfo info;
        info.windowNumber = qint64(w);
        info.ownerPid = m_state->pidOf(w);
        const QStringList classes = windowClasses(d, w);
        if (!classes.isEmpty())
            info.ownerName = classes.last();
        info.bounds = *frame;
        info.alpha = 1.0;
        const auto types = cardinals(d, w, "_NET_WM_WINDOW_TYPE");
        int layer = 0;
        if (std::find(types.begin(), types.end(), dock) != types.end())
            layer = 25;
        else if (std::find(states.begin(), states.end(), fullScreen) != states.end())
            layer = 100;
        else if (std::find(states.begin(), states.end(), above) != states.end())
            layer = 3;
        info.layer = layer;
        info.title = m_state->titleOf(w);
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<WindowInfo> X11Workspace::onScreenWindowsOf(int pid) const
{
    std::lock_guard lock(m_state->mutex);
    const std::vector<Window> stacking = m_state->clients(); // bottom to top
    std::vector<WindowInfo> out;
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const Window w = *it;
        const auto known = m_state->applications.find(w);
        if ((known != m_state->applications.end() ? std::optional(known->second.pid) : m_state->pidOf(w)) != pid)
            continue;
        std::vector<unsigned long> states;
        const auto frame = m_state->shownFrameOf(w, states);
        if (!frame)
            continue;
        WindowInfo info;
        info.windowNumber = qint64(w);
        info.ownerPid = pid;
        info.bounds = *frame;
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<ScreenInfo> X11Workspace::screens() const
{
    std::lock_guard lock(m_state->mutex);
    Display* d = m_state->display;
    const Window root = DefaultRootWindow(d);
    const int screen = DefaultScreen(d);
    std::vector<QRectF> frames;
    std::optional<size_t> primary;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(d, &eventBase, &errorBase) && XRRQueryVersion(d, &major, &minor)
        && (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        if (XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count)) {
            for (int i = 0; i < count; ++i) {
                const XRRMonitorInfo& m = monitors[i];
                if (m.width <= 0 || m.height <= 0)
                    continue;
                if (m.primary && !primary)
                    primary = frames.size();
                frames.emplace_back(m.x, m.y, m.width, m.height);
            }
            XRRFreeMonitors(monitors);
        }
    }
    if (frames.empty())
        frames.emplace_back(0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen));
    // The main screen comes first. Coordinates are the root window's, so the screen whose top-left
    // is the root's origin is the one the coordinate space starts at; without one, the primary.
    std::optional<size_t> main;
    for (size_t i = 0; i < frames.size() && !main; ++i)
        if (frames[i].topLeft() == QPointF(0, 0))
            main = i;
    if (!main)
        main = primary;
    if (main && *main > 0)
        std::rotate(frames.begin(), frames.begin() + qsizetype(*main), frames.begin() + qsizetype(*main) + 1);
    // The work area is one rectangle for the whole root (without docks and panels); each screen
    // keeps its part of it.
    const auto area = cardinals(d, root, "_NET_WORKAREA");
    const std::optional<QRectF> workArea = area.size() >= 4
        ? std::optional<QRectF>(QRectF(long(area[0]), long(area[1]), long(area[2]), long(area[3])))
        : std::nullopt;
    std::vector<ScreenInfo> out;
    for (const QRectF& frame : frames) {
        ScreenInfo info;
        info.frame = frame;
        const QRectF visible = workArea ? frame.intersected(*workArea) : frame;
        info.visibleFrame = visible.isEmpty() ? frame : visible;
        out.push_back(info);
    }
    return out;
}

} // namespace qb::platform
