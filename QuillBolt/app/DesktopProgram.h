#pragma once
// The desktop program: the stores, the interface language, the tray icon with its menu and the
// settings window, run on the Qt event loop until the user quits. Without a display it explains
// how to reach the command-line completion instead. One program runs per user and data folder: a
// later launch hands over to it (SingleInstance) and exits.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qb::base { class MainLoop; }

namespace qb::app {

class AppState;
class DesktopHostWindows;
class DesktopShell;
class MainThreadWatchdog;
class QuillBoltAppDelegate;
class SettingsManager;
class SingleInstance;
class WritingConfigStore;

// The program's composition: the stores (in the XDG folders of the environment), the settings
// window's tabs, the tray, the setup assistant and the engine host, wired as the running program
// has them. Made once a QApplication exists; main thread only. Tests make it under the offscreen
// platform or on the private desktop.
class DesktopProgram {
public:
    // `arguments` as the program got them ("--open-settings", a quillbolt:// link). `instance` is
    // the one-program guard this process holds (none: "Relaunch Now" does nothing); it outlives
    // the program.
    explicit DesktopProgram(const QStringList& arguments, SingleInstance* instance = nullptr);
    ~DesktopProgram();
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    // Shows the tray icon, starts the host (engine, watchers, delayed panels) and follows a link
    // given on the command line.
    void start();
    // start() in a turn of the event loop after the one that composed the program, then `started`:
    // the loop gets between the two, and neither holds the main thread as long as both would.
    void startInNextTurn(std::function<void()> started = {});
    // A later launch handed its arguments over: it follows the link it was given, or reopens.
    void handleLaterLaunch(const QStringList& arguments);
    // The host's termination path; `drained` runs once the engine's model work has stopped.
    void terminate(std::function<void()> drained);
    // terminate() where no event loop may run (the display went away: Qt's loop would end the
    // process): the replies the engine's stop waits for are delivered by hand, and only those
    // posted to the program's main loop (the windows' own queued work would need the display).
    // Returns whether the engine stopped within `boundMs`.
    bool terminateWithoutEventLoop(int boundMs);
    // The display went away and the program is not taken apart (its windows would need the
    // display): what its stores hold goes to disk now, as at their destruction. The usage ledger
    // and the writing configuration are written, and the learning store is closed, its
    // write-ahead log folded back into the file; the settings are written at every change. After
    // terminate(); nothing is recorded afterwards. Each store counts as saved only once read back
    // from disk: the ledger and the configuration as written, the learning store's file without
    // a write-ahead log left beside it.
    struct ClosedStores {
        QStringList saved;  // "the usage ledger", "the writing configuration", "the learning store"
        QStringList failed; // the same names
    };
    ClosedStores closeStores();

    base::MainLoop& loop() const;
    SettingsManager& settings() const;
    WritingConfigStore& styles() const;
    AppState& state() const;
    DesktopShell& shell() const;
    DesktopHostWindows& hostWindows() const;
    QuillBoltAppDelegate& host() const;
    MainThreadWatchdog& watchdog() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// Why no window system can be reached, or nothing when one can: an explicit QT_QPA_PLATFORM or a
// Wayland display is trusted; otherwise DISPLAY must name an X server that accepts a connection.
// `env` reads an environment variable (empty when unset).
std::optional<QString> missingDisplayReason(const std::function<QString(const char*)>& env);

// The message printed when there is no display: the reason, then how to start the command-line
// tool.
QString noDisplayMessage(const QString& reason);

// The exit status of a program whose X display went away (a logout), whatever it could save: not
// a quit the user asked for, so a service manager tells the two apart. Sysexits' "service
// unavailable".
inline constexpr int kDisplayLostExitStatus = 69;

// How long a quitting program waits for the model to stop.
inline constexpr int kTerminationDrainMs = 5000;

// Runs the program; returns its exit code.
int runDesktopProgram(int argc, char** argv);

} // namespace qb::app
