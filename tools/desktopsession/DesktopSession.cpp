#include "tools/desktopsession/DesktopSession.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <X11/Xatom.h>
#include <dbus/dbus.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qb::test {

namespace {

using namespace std::chrono_literals;

std::string text(const QString& s) { return s.toStdString(); }

// Whether the X server's root window has `property` (the accessibility bus launcher and the window
// manager announce themselves there).
bool rootHasProperty(const QString& display, const char* property)
{
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d)
        return false;
    const Atom atom = XInternAtom(d, property, True);
    bool has = false;
    if (atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &after, &data)
                == Success
            && type != None)
            has = true;
        if (data)
            XFree(data);
    }
    XCloseDisplay(d);
    return has;
}

// Whether `name` has an owner on the bus at `address`.
bool busNameOwned(const QString& address, const char* name)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_connection_open_private(address.toLatin1().constData(), &error);
    bool owned = false;
    if (c && dbus_bus_register(c, &error))
        owned = dbus_bus_name_has_owner(c, name, &error);
    dbus_error_free(&error);
    if (c) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
    return owned;
}

std::optional<QString> readReport(int fd, std::chrono::milliseconds timeout)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout.count()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            break;
        if (c == '\n')
            return QString::fromUtf8(got).trimmed();
        got.append(c);
    }
    return got.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(got).trimmed());
}

} // namespace

// --- DesktopProcess ---------------------------------------------------------------------------

DesktopProcess::~DesktopProcess() { stop(); }

std::unique_ptr<DesktopProcess> DesktopProcess::start(const QStringList& argv, const QStringList& environment, bool pipes,
                                                      int reportFd, QString* error)
{
    std::vector<std::string> args, env;
    for (const QString& a : argv)
        args.push_back(text(a));
    QStringList names;
    for (const QString& e : environment)
        names << e.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
    for (char** e = environ; *e; ++e) {
        const QString entry = QString::fromLocal8Bit(*e);
        bool replaced = false;
        for (const QString& n : names)
            replaced |= entry.startsWith(n);
        if (!replaced)
            env.emplace_back(*e);
    }
    for (const QString& e : environment)
        if (!e.endsWith(QLatin1Char('=')))
            env.push_back(text(e));
    std::vector<char*> cargs, cenv;
    for (auto& a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, report[2] = {-1, -1};
    if (pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0))
        return nullptr;
    if (reportFd >= 0 && ::pipe2(report, O_CLOEXEC) != 0)
        return nullptr;
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const bool verbose = std::getenv("QB_DESKTOP_VERBOSE") != nullptr;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(pipes ? in[0] : devNull, 0);
        ::dup2(pipes ? out[1] : devNull, 1);
        if (!verbose)
            ::dup2(devNull, 2);
        if (reportFd >= 0)
            ::dup2(report[1], reportFd);
        ::execve(cargs[0], cargs.data(), cenv.data());
        ::_exit(127);
    }
    ::close(devNull);
    if (pid < 0) {
        if (error)
            *error = QStringLiteral("fork failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    auto p = std::unique_ptr<DesktopProcess>(new DesktopProcess);
    p->m_pid = pid;
    if (pipes) {
        ::close(in[0]);
        ::close(out[1]);
        p->m_in = in[1];
        p->m_out = out[0];
    }
    if (reportFd >= 0) {
        ::close(report[1]);
        p->reportReadFd = report[0];
    }
    return p;
}

bool DesktopProcess::writeLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    return m_in >= 0 && ::write(m_in, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

std::optional<QString> DesktopProcess::readLine(std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (true) {
        if (const qsizetype nl = m_buffer.indexOf('\n'); nl >= 0) {
            const QString line = QString::fromUtf8(m_buffer.left(nl));
            m_buffer.remove(0, nl + 1);
            return line;
        }
        const qint64 left = timeout.count() - clock.elapsed();
        if (left <= 0 || m_out < 0)
            return std::nullopt;
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<qint64>(left, 100))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(buffer, n);
    }
}

void DesktopProcess::stop()
{
    for (int* fd : {&m_in, &m_out, &reportReadFd})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGCONT);
    ::kill(-m_pid, SIGTERM);
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (clock.elapsed() > 3000) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        QThread::msleep(10);
    }
    // Whatever the group started and left behind goes too; this process is their subreaper, so
    // they are reaped here rather than left as zombies.
    ::kill(-m_pid, SIGKILL);
    clock.restart();
    while (clock.elapsed() < 3000) {
        const pid_t reaped = ::waitpid(-m_pid, &status, WNOHANG);
        if (reaped < 0)
            break;
        if (reaped == 0)
            QThread::msleep(10);
    }
    m_pid = -1;
}

// --- FieldsApp --------------------------------------------------------------------------------

namespace {
// Asks the window manager, as a pager would, to activate the window of process `pid`: a request
// from the application itself may be refused by focus-stealing prevention.
void activateWindowOf(int pid)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    const Window root = DefaultRootWindow(d);
    auto property = [&](Window w, const char* name) {
        std::vector<unsigned long> values;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, AnyPropertyType, &type, &format, &count,
                               &after, &data)
                == Success
            && data && format == 32)
            values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        if (data)
            XFree(data);
        return values;
    };
    for (const unsigned long w : property(root, "_NET_CLIENT_LIST")) {
        const auto owner = property(Window(w), "_NET_WM_PID");
        if (owner.empty() || int(owner[0]) != pid)
            continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(w);
        event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // source: a pager
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

// The process that owns the window manager's active window; 0 when none.
int activeWindowPid(const QString& display)
{
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d)
        return 0;
    auto cardinal = [&](Window w, const char* name) -> unsigned long {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        unsigned long value = 0;
        if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType, &type, &format, &count,
                               &after, &data)
                == Success
            && data && format == 32 && count == 1)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return value;
    };
    const unsigned long active = cardinal(DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
    const int pid = active ? int(cardinal(Window(active), "_NET_WM_PID")) : 0;
    XCloseDisplay(d);
    return pid;
}
} // namespace

bool FieldsApp::focus(const QString& field)
{
    activateWindowOf(pid());
    return command(QStringLiteral("focus ") + field) == QStringLiteral("ok");
}

std::optional<QString> FieldsApp::command(const QString& line)
{
    if (!m_process->writeLine(line))
        return std::nullopt;
    return m_process->readLine(20s);
}

bool FieldsApp::setText(const QString& field, const QString& value)
{
    return command(QStringLiteral("set %1 %2").arg(field, QString::fromLatin1(QUrl::toPercentEncoding(value))))
        == QStringLiteral("ok");
}

bool FieldsApp::setCursor(const QString& field, int offset)
{
    return command(QStringLiteral("cursor %1 %2").arg(field).arg(offset)) == QStringLiteral("ok");
}

std::optional<QString> FieldsApp::text(const QString& field)
{
    const auto answer = command(QStringLiteral("text ") + field);
    if (!answer || !answer->startsWith(QLatin1String("text")))
        return std::nullopt;
    return QString::fromUtf8(QByteArray::fromPercentEncoding(answer->mid(5).toLatin1()));
}

std::optional<int> FieldsApp::presses(unsigned long keysym)
{
    const auto answer = command(QStringLiteral("presses %1").arg(keysym));
    if (!answer || !answer->startsWith(QLatin1String("presses ")))
        return std::nullopt;
    return answer->mid(8).toInt();
}

std::optional<int> FieldsApp::chordedPresses(unsigned long keysym)
{
    const auto answer = command(QStringLiteral("chorded %1").arg(keysym));
    if (!answer || !answer->startsWith(QLatin1String("presses ")))
        return std::nullopt;
    return answer->mid(8).toInt();
}

// --- DesktopSession ---------------------------------------------------------------------------

DesktopSession& DesktopSession::shared()
{
    static DesktopSession session;
    return session;
}

namespace {
bool g_sharedStarted = false;
} // namespace

DesktopSession::DesktopSession()
{
    g_sharedStarted = true;
    begin();
}

void DesktopSession::stopShared()
{
    if (g_sharedStarted)
        shared().stopAll();
}

DesktopSession::~DesktopSession() { stopAll(); }

bool DesktopSession::waitFor(const std::function<bool()>& condition, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > qint64(seconds * 1000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

void DesktopSession::begin()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const QStringList programs{QStringLiteral("/usr/bin/Xvfb"), QStringLiteral("/usr/bin/dbus-daemon"),
                               QStringLiteral("/usr/libexec/at-spi-bus-launcher"), QStringLiteral("/usr/bin/openbox"),
                               QStringLiteral(QB_QT_FIELDS_APP), QStringLiteral(QB_GTK_FIELDS_APP)};
    for (const QString& p : programs)
        if (::access(p.toLocal8Bit().constData(), X_OK) != 0) {
            m_error = p + QStringLiteral(" is missing (run scripts/bootstrap)");
            return;
        }
    // QB_DESKTOP_SCREEN ("1024x600") gives a test process a screen of another size.
    const QString size = qEnvironmentVariable("QB_DESKTOP_SCREEN", QStringLiteral("1280x800"));
    m_xvfb = DesktopProcess::start({programs[0], QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                    QStringLiteral("0"), size + QStringLiteral("x24"), QStringLiteral("-nolisten"),
                                    QStringLiteral("tcp")},
                                   {}, false, 3, &m_error);
    const auto number = m_xvfb ? readReport(m_xvfb->reportReadFd, 20s) : std::nullopt;
    if (!number) {
        m_error = QStringLiteral("Xvfb did not report a display");
        return;
    }
    m_display = QLatin1Char(':') + *number;
    // The server resets whenever its last client leaves and hangs up on a client that connects
    // during the reset; until the window manager is connected for good, the session's short
    // property reads (and the bus launcher's) could leave it without clients just as openbox
    // connects, and openbox then ends with "Failed to open the display". A connection held until
    // the window manager runs keeps the server from resetting in that time.
    const std::unique_ptr<Display, int (*)(Display*)> keepServer(XOpenDisplay(m_display.toLatin1().constData()),
                                                                 XCloseDisplay);
    m_bus = DesktopProcess::start({programs[1], QStringLiteral("--session"), QStringLiteral("--nofork"),
                                   QStringLiteral("--print-address=3")},
                                  {}, false, 3, &m_error);
    const auto address = m_bus ? readReport(m_bus->reportReadFd, 20s) : std::nullopt;
    if (!address) {
        m_error = QStringLiteral("the session bus did not start");
        return;
    }
    m_busAddress = *address;
    ::setenv("DISPLAY", m_display.toLatin1().constData(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toLatin1().constData(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");
    ::unsetenv("WAYLAND_DISPLAY");
    // Without a session's runtime folder, GLib falls back to the user's cache folder, and every
    // application's accessibility socket (and the bus launcher's) would be left there for good.
    // The desktop's programs get a private one instead, removed when this process ends.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        static QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/qb-desktop-runtime-XXXXXX"));
        if (runtime.isValid()) {
            QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData(), 1);
        }
    }
    m_a11y = DesktopProcess::start({programs[2], QStringLiteral("--launch-immediately")}, {}, false, -1, &m_error);
    if (!m_a11y || !waitFor([&] { return busNameOwned(m_busAddress, "org.a11y.Bus"); })) {
        m_error = QStringLiteral("the accessibility bus did not start");
        return;
    }
    // Should openbox still give up at start (exit status 1), it is started again, after a pause
    // that grows with each attempt.
    bool managed = false;
    std::optional<int> endStatus;
    for (int attempt = 0; attempt < 8 && !managed; ++attempt) {
        if (attempt > 0)
            QThread::msleep(100 * attempt);
        endStatus.reset();
        m_wm = DesktopProcess::start({programs[3], QStringLiteral("--sm-disable")}, {}, false, -1, &m_error);
        managed = m_wm && waitFor([&] {
            int status = 0;
            if (::waitpid(m_wm->pid(), &status, WNOHANG) == m_wm->pid())
                endStatus = status;
            return endStatus || rootHasProperty(m_display, "_NET_SUPPORTING_WM_CHECK");
        }) && !endStatus;
    }
    if (!managed) {
        m_error = QStringLiteral("the window manager did not start (%1)")
                      .arg(endStatus ? QStringLiteral("it ended with status %1").arg(*endStatus)
                                     : QStringLiteral("still running"));
        return;
    }
    if (!QCoreApplication::instance()) {
        // The code under test shows its windows (the ghost-text overlays) on this display, as
        // X11 windows other clients can see.
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "qb_desktop_session";
        static char* argv[] = {name, nullptr};
        m_application = std::make_unique<QApplication>(argc, argv);
    }
    m_loop = std::make_unique<base::QtMainLoop>();
    if (!s_accessibilityLeft)
        m_accessibility = std::make_unique<platform::AtspiAccessibility>(*m_loop);
    if (m_accessibility && !m_accessibility->isProcessTrusted(false)) {
        m_error = QStringLiteral("could not connect to the accessibility bus");
        return;
    }
    m_qt = startApp(QStringLiteral("qt"));
    m_gtk = m_qt ? startApp(QStringLiteral("gtk")) : nullptr;
}

bool DesktopSession::restartAccessibilityBus(const std::function<void()>& whileAway)
{
    if (m_a11y)
        m_a11y->stop();
    m_a11y.reset();
    if (!waitFor([&] { return !busNameOwned(m_busAddress, "org.a11y.Bus"); }, 10))
        return false;
    if (whileAway)
        whileAway();
    QString error;
    m_a11y = DesktopProcess::start({QStringLiteral("/usr/libexec/at-spi-bus-launcher"), QStringLiteral("--launch-immediately")},
                                   {}, false, -1, &error);
    return m_a11y && waitFor([&] { return busNameOwned(m_busAddress, "org.a11y.Bus"); });
}

std::unique_ptr<FieldsApp> DesktopSession::startApp(const QString& kind, const std::function<void(int pid)>& started,
                                                    const QStringList& environment)
{
    const QString program = kind == QLatin1String("qt") ? QStringLiteral(QB_QT_FIELDS_APP)
        : kind == QLatin1String("gtk4")                   ? QStringLiteral(QB_GTK4_FIELDS_APP)
                                                          : QStringLiteral(QB_GTK_FIELDS_APP);
    auto process = DesktopProcess::start({program},
                                         QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"),
                                                     QStringLiteral("QT_ACCESSIBILITY=1"), QStringLiteral("GDK_BACKEND=x11"),
                                                     QStringLiteral("QT_SCALE_FACTOR=1"), QStringLiteral("GDK_SCALE=1")}
                                             + environment,
                                         true, -1, &m_error);
    if (process && started)
        started(int(process->pid()));
    if (!process || process->readLine(20s) != QStringLiteral("ready")) {
        m_error = kind + QStringLiteral(" test application did not start");
        return nullptr;
    }
    auto app = std::make_unique<FieldsApp>(std::move(process));
    // The window manager gives a new window the focus a moment after it is shown; once it has,
    // a later focus request of a test is not overtaken by it.
    waitFor([&] { return activeWindowPid(m_display) == app->pid(); }, 5);
    if (!m_accessibility)
        return app; // the code under test waits for the bus itself
    const auto element = m_accessibility->applicationElement(app->pid());
    const bool onBus = waitFor([&] {
        const auto windows = m_accessibility->attributeValue(element, QStringLiteral("AXWindows"));
        return windows && windows->toList() && !windows->toList()->empty();
    });
    if (!onBus) {
        m_error = kind + QStringLiteral(" test application never appeared on the accessibility bus");
        return nullptr;
    }
    return app;
}

FieldsApp& DesktopSession::gtk4App()
{
    if (!m_gtk4)
        m_gtk4 = startApp(QStringLiteral("gtk4"));
    if (!m_gtk4)
        throw std::runtime_error("the GTK 4 test application did not start: " + text(m_error));
    return *m_gtk4;
}

bool DesktopSession::s_accessibilityLeft = false;

bool DesktopSession::leaveAccessibilityToCodeUnderTest()
{
    if (g_sharedStarted)
        return s_accessibilityLeft;
    s_accessibilityLeft = true;
    return true;
}

bool pressKeyWithXTest(Display* d, unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(d, KeySym(keysym));
    if (code == 0)
        return false;
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != KeySym(keysym)
        && XkbKeycodeToKeysym(d, code, 0, 1) == KeySym(keysym);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
    return true;
}

void DesktopSession::typeAsUser(const QString& text)
{
    Display* d = XOpenDisplay(m_display.toLatin1().constData());
    if (!d)
        return;
    for (const QChar c : text)
        pressKeyWithXTest(d, c.unicode()); // printable ASCII keysyms are their code points
    XSync(d, False);
    XCloseDisplay(d);
}

void DesktopSession::pressKeyAsUser(unsigned long keysym)
{
    Display* d = XOpenDisplay(m_display.toLatin1().constData());
    if (!d)
        return;
    pressKeyWithXTest(d, keysym);
    XSync(d, False);
    XCloseDisplay(d);
}

void DesktopSession::pressChordAsUser(const std::vector<unsigned long>& modifiers, unsigned long keysym)
{
    Display* d = XOpenDisplay(m_display.toLatin1().constData());
    if (!d)
        return;
    for (unsigned long m : modifiers)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, KeySym(m)), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, KeySym(keysym)), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, KeySym(keysym)), False, CurrentTime);
    for (unsigned long m : modifiers)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, KeySym(m)), False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

void DesktopSession::stopAll()
{
    m_compositor.reset();
    m_qt.reset();
    m_gtk.reset();
    m_gtk4.reset();
    m_accessibility.reset();
    m_loop.reset();
    m_application.reset(); // before its X server goes
    for (auto* p : {&m_wm, &m_a11y, &m_bus, &m_xvfb})
        p->reset();
}

namespace {
// Whether a client owns the screen's compositing-manager selection.
bool compositingSelectionOwned(const QString& display)
{
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d)
        return false;
    const bool owned = XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
    XCloseDisplay(d);
    return owned;
}
} // namespace

bool DesktopSession::startCompositor(QString* problem)
{
    const auto fail = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return false;
    };
    if (!ok())
        return fail(m_error);
    if (m_compositor)
        return true;
    const QString program = QStringLiteral("/usr/bin/xcompmgr");
    if (::access(program.toLocal8Bit().constData(), X_OK) != 0)
        return fail(program + QStringLiteral(" is missing (run scripts/bootstrap)"));
    QString error;
    // -n: plain compositing without shadows, so only the windows themselves show.
    auto process = DesktopProcess::start({program, QStringLiteral("-n")}, {}, false, -1, &error);
    if (!process)
        return fail(QStringLiteral("xcompmgr did not start: ") + error);
    const pid_t pid = process->pid();
    const bool owned = waitFor([&] { return compositingSelectionOwned(m_display) || ::waitpid(pid, nullptr, WNOHANG) != 0; })
        && compositingSelectionOwned(m_display);
    if (!owned)
        return fail(QStringLiteral("xcompmgr never claimed the compositing selection"));
    m_compositor = std::move(process);
    return true;
}

void DesktopSession::stopCompositor()
{
    if (!m_compositor)
        return;
    m_compositor.reset();
    // Until the selection is released, windows still take compositing for granted.
    waitFor([&] { return !compositingSelectionOwned(m_display); }, 5);
}

} // namespace qb::test
