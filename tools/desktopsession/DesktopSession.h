#pragma once
// A private X11 desktop for tests against real applications: Xvfb on a free display, a session
// D-Bus, the accessibility bus, the openbox window manager, and the project's Qt and GTK test
// applications. Started on first use in the test process, stopped (every process group it
// started, then reaped) when the test program ends, so parallel test processes never share a
// display or a bus and nothing is left running. A process with no application object yet gets a
// GUI one on the session's display, so windows of the code under test are real X11 windows there.
#include "Base/runtime/QtMainLoop.h"
#include "Platform/linux/AtspiAccessibility.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <sys/types.h>

struct _XDisplay;

namespace qb::test {

// Presses and releases the key that makes `keysym` on the X connection `display` through XTest,
// with Shift where the keysym is the key's shifted level. False when no key of the layout makes
// it. The caller flushes the connection.
bool pressKeyWithXTest(_XDisplay* display, unsigned long keysym);

// One child process in a process group of its own, optionally with line pipes to its standard
// input and output.
class DesktopProcess {
public:
    ~DesktopProcess();
    static std::unique_ptr<DesktopProcess> start(const QStringList& argv, const QStringList& environment, bool pipes,
                                                 int reportFd = -1, QString* error = nullptr);
    pid_t pid() const { return m_pid; }
    bool writeLine(const QString& line);
    std::optional<QString> readLine(std::chrono::milliseconds timeout);
    // Reads what the child wrote on the inherited report descriptor up to the first newline.
    // Stops the whole process group: SIGTERM, then SIGKILL after a grace period; reaps the child.
    void stop();

    int reportReadFd = -1;

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    QByteArray m_buffer;
};

// The field applications speak one line protocol (see QtFieldsApp.cpp, GtkFieldsApp.c and Gtk4FieldsApp.c
// beside this file).
class FieldsApp {
public:
    explicit FieldsApp(std::unique_ptr<DesktopProcess> process) : m_process(std::move(process)) {}
    int pid() const { return int(m_process->pid()); }
    // Sends a command and returns its answer line; nothing when the app did not answer in time.
    std::optional<QString> command(const QString& line);
    // Activates the application's window and gives the field keyboard focus.
    bool focus(const QString& field);
    bool setText(const QString& field, const QString& text);
    bool setCursor(const QString& field, int offset);
    std::optional<QString> text(const QString& field);
    // How many presses of the key with X keysym `keysym` reached the application's windows.
    std::optional<int> presses(unsigned long keysym);
    // How many of those came with Control, Shift or Alt held.
    std::optional<int> chordedPresses(unsigned long keysym);
    void sendWithoutAnswer(const QString& line) { m_process->writeLine(line); }
    DesktopProcess& process() { return *m_process; }

private:
    std::unique_ptr<DesktopProcess> m_process;
};

class DesktopSession {
public:
    // The process's desktop, started on first call. Fails the calling test with the reason when
    // something could not start.
    static DesktopSession& shared();
    ~DesktopSession();

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    QString display() const { return m_display; }
    base::QtMainLoop& loop() { return *m_loop; }
    platform::AtspiAccessibility& accessibility() { return *m_accessibility; }
    FieldsApp& qtApp() { return *m_qt; }
    FieldsApp& gtkApp() { return *m_gtk; }
    // The window manager's process (a test may hold it up with SIGSTOP; it must let it go on).
    pid_t windowManagerPid() const { return m_wm ? m_wm->pid() : -1; }
    // The GTK 4 field application, started on first use (fails the calling test when it cannot).
    FieldsApp& gtk4App();

    // Starts another instance of a field application ("qt", "gtk" or "gtk4") and waits until its window
    // is on the accessibility bus. `started`, when given, is told the process id as soon as the
    // process runs, before the application has joined the bus; `environment` adds to the
    // application's ("NAME=value").
    std::unique_ptr<FieldsApp> startApp(const QString& kind, const std::function<void(int pid)>& started = {},
                                        const QStringList& environment = {});

    // Runs the Qt event loop until `condition` holds or `seconds` pass; returns the condition.
    bool waitFor(const std::function<bool()>& condition, double seconds = 20);

    // libatspi serves one AT-SPI2 backend at a time in a process, so code under test that opens
    // its own AT-SPI2 backend (the program's engine composition) has the
    // session leave it alone: called before the session starts, the session opens no AT-SPI2
    // connection of its own (accessibility() must not be used, startApp() does not wait for the
    // bus). False when the session has already started with its own.
    static bool leaveAccessibilityToCodeUnderTest();

    // Stops the accessibility bus (its launcher with the bus and the registry it started) and
    // starts it again, as a desktop does when it restarts it; true once the new one owns its name
    // on the session bus. `whileAway`, when given, runs once the old launcher has let go of its
    // name and before the new one is started.
    bool restartAccessibilityBus(const std::function<void()>& whileAway = {});

    // Another program typing, as a user would: XTest key events that carry no mark of this
    // process's own key synthesis. Printable ASCII text; keys by their X keysym.
    void typeAsUser(const QString& text);
    void pressKeyAsUser(unsigned long keysym);
    // A key pressed and released with these modifier keys (by keysym) held around it.
    void pressChordAsUser(const std::vector<unsigned long>& modifiers, unsigned long keysym);

    // Stops the process's desktop if it was started. Called by a test main before it returns, so
    // the GUI application the session made goes before the X server and before static teardown.
    static void stopShared();

    void stopAll();

    // Starts the xcompmgr compositing manager on this desktop and waits until it owns the
    // compositing selection (`_NET_WM_CM_S0`), so translucent windows are composited from then on.
    // False with the reason in `problem` when it is missing or never claimed the selection.
    // Idempotent; stopCompositor ends it (and the desktop falls back to shaped windows).
    bool startCompositor(QString* problem = nullptr);
    void stopCompositor();
    bool compositorRunning() const { return m_compositor != nullptr; }

private:
    DesktopSession();
    void begin();

    QString m_error;
    QString m_display;
    QString m_busAddress;
    std::unique_ptr<DesktopProcess> m_xvfb, m_bus, m_a11y, m_wm;
    std::unique_ptr<base::QtMainLoop> m_loop;
    std::unique_ptr<platform::AtspiAccessibility> m_accessibility;
    std::unique_ptr<FieldsApp> m_qt, m_gtk, m_gtk4;
    std::unique_ptr<DesktopProcess> m_compositor;
    static bool s_accessibilityLeft;
    // Made by the session on its display when the process had no application object yet.
    std::unique_ptr<QCoreApplication> m_application;
};

} // namespace qb::test
