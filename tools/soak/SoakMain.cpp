// qb_soak [--minutes N] [--log FILE] [--bus-restarts N] [--debug-log]
//
// A soak run of the desktop program as it is composed for the user (DesktopProgram, its engine
// over AT-SPI2 and X11, the bundled model) on a private X11 desktop with mousepad, gedit and
// Firefox. A scripted user types stories into the three applications in turn, pausing after each
// sentence; a suggestion on screen is accepted with Tab, dismissed with Escape or typed over.
// Along the way the desktop's accessibility bus is restarted twice, the window manager once, gedit
// is killed and started again, and the program is paused and resumed from its tray menu.
//
// Printed at the end: the suggestions shown in each minute, what followed each restart (the
// time from the bus answering to the next suggestion), the longest main-thread stall the
// program's watchdog measured, resident memory and open descriptors at the start, after warm-up,
// in the middle and at the end, and every warning and error line of the program's log with the
// script's steps around it. The whole log goes to --log (default /tmp/qb-soak.log).
//
// --bus-restarts N runs the bus-restart scenario alone: after a short warm-up the accessibility bus
// is restarted N times, a minute apart, with the typing going on around each. --debug-log turns the
// program's debug and timing lines on, for taking the time after a restart apart from the log.
//
// Not a test: scripts/soak builds and runs it.
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/MainThreadWatchdog.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/QuillBoltAppDelegate.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "Platform/linux/AtspiAccessibility.h"
#include "RealApps.h"
#include "StallStacks.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

using qb::test::DesktopProcess;
using qb::test::DesktopSession;
using qb::test::realapps::RealApp;
using qb::test::realapps::Target;
namespace realapps = qb::test::realapps;

const RealApp kApps[] = {
    {"mousepad", "/usr/bin/mousepad", Target::document, 60},
    {"gedit", "/usr/bin/gedit", Target::document, 60},
    {"firefox", "/usr/bin/firefox-esr", Target::textarea, 120},
};
constexpr int kKilledApp = 1; // gedit

// What the stories are made of: the bundled model's own kind of text.
const char* kSentences[] = {
    "Once upon a time there was a little girl named Lily.",
    "She loved to play in the park with her friends.",
    "One day she saw a big red ball under a tree.",
    "Tom was a happy boy who liked to run and jump.",
    "The dog barked at the cat and the cat ran away.",
    "Mom said they could go to the beach after lunch.",
    "The sun was bright and the sky was very blue.",
    "He found a shiny stone and put it in his pocket.",
    "They sat by the river and ate their apples together.",
    "The little bird sang a sweet song in the morning.",
    "She wanted to help her friend find the lost toy.",
    "At night they looked at the stars and made a wish.",
};

// --- the log: every line kept in a file, warnings and errors kept for the report ---------------

struct LogLine {
    double at; // seconds since the run began
    QByteArray text;
};

QElapsedTimer g_runClock;
std::mutex g_logMutex;
QFile g_logFile;
std::vector<LogLine> g_problems;  // [WARN, [ERROR, Qt warnings and worse
std::vector<LogLine> g_steps;     // the script's own steps, to give the problems their context
int g_stallLines = 0;
int g_stallStacks = 0; // --stall-stacks MS: the main thread's stack at every hold longer than MS
std::vector<double> g_reconnects; // when the program said it was on a new accessibility bus
std::int64_t g_recallsPainted = 0; // learned phrases the program offered (its log says each)

double runSeconds() { return g_runClock.isValid() ? double(g_runClock.elapsed()) / 1000 : 0; }

void keep(const QByteArray& line)
{
    std::lock_guard lock(g_logMutex);
    if (g_logFile.isOpen()) {
        g_logFile.write(QByteArray::number(runSeconds(), 'f', 1) + ' ' + line + (line.endsWith('\n') ? "" : "\n"));
        g_logFile.flush();
    }
    const QByteArray text = line.trimmed();
    if (text.contains("AT-SPI2: connected to the new accessibility bus"))
        g_reconnects.push_back(runSeconds());
    if (text.contains("[LEARNING] Recall painted"))
        ++g_recallsPainted;
    if (text.startsWith("[WARN") || text.startsWith("[ERROR") || text.startsWith("[QT-WARNING") || text.startsWith("[QT-CRITICAL")) {
        g_problems.push_back({runSeconds(), text});
        if (text.contains("[WATCHDOG]"))
            ++g_stallLines;
    }
}

void logSink(const QByteArray& utf8) { keep(utf8); }

void qtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const char* tag = type == QtWarningMsg ? "[QT-WARNING] " : type == QtCriticalMsg ? "[QT-CRITICAL] "
        : type == QtFatalMsg                 ? "[QT-FATAL] "
                                             : "[QT] ";
    keep(QByteArray(tag) + message.toUtf8());
}

void step(const QString& what)
{
    std::printf("[%7.1f s] %s\n", runSeconds(), qPrintable(what));
    std::fflush(stdout);
    {
        std::lock_guard lock(g_logMutex);
        g_steps.push_back({runSeconds(), what.toUtf8()});
    }
    qb::base::Logger::info(QStringLiteral("[SOAK] ") + what);
}

// --- waiting without holding the main thread -----------------------------------------------------

// Runs the event loop for `seconds`: the program goes on meanwhile, and the driver never sleeps
// on the main thread (a sleep would count as the program's stall).
void spin(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `condition` holds (checked every 50 ms) or `seconds` pass.
bool waitUntil(const std::function<bool()>& condition, double seconds)
{
    if (condition())
        return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.elapsed() > qint64(seconds * 1000))
            loop.quit();
    });
    poll.start(50);
    loop.exec();
    return condition();
}

// Runs `fn` on a thread of its own while the event loop goes on, and returns what it returns. The
// driver's own X11 round trips (typing through XTest, looking for windows) go through here: on the
// main thread they would hold the program's main thread too, and count as its stalls.
template <typename F>
auto offMain(F fn) -> decltype(fn())
{
    auto result = std::async(std::launch::async, std::move(fn));
    if (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                loop.quit();
        });
        poll.start(5);
        loop.exec();
    }
    return result.get();
}

// --- the process's resources --------------------------------------------------------------------

struct Resources {
    double at = 0;
    long rssKiB = 0;
    int fds = 0;
    int threads = 0;
    QByteArray load; // the machine's load average over 1, 5 and 15 minutes
    double mainThreadQueuedSeconds = 0; // how long the main thread has waited for a CPU, in all
};

Resources sampleResources()
{
    Resources r;
    r.at = runSeconds();
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                r.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
            if (line.startsWith("Threads:"))
                r.threads = line.mid(8).trimmed().toInt();
        }
    QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(::getpid()));
    if (schedstat.open(QIODevice::ReadOnly))
        r.mainThreadQueuedSeconds = schedstat.readAll().split(' ').value(1).toDouble() / 1e9;
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        r.load = loadavg.readAll().split(' ').mid(0, 3).join(' ');
    r.fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
    return r;
}

// --- X11: activating an application's window as a user switching to it would ------------------

std::vector<unsigned long> cardinals(Display* d, Window w, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data)
            == Success
        && data && format == 32)
        out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        XFree(data);
    return out;
}

// Asks the window manager to activate the application's window (as a task switcher does); the
// element that had the keyboard focus in it gets it back. False when it has no managed window.
bool activate(int pid)
{
    Display* d = XOpenDisplay(DesktopSession::shared().display().toLatin1().constData());
    if (!d)
        return false;
    const Window root = DefaultRootWindow(d);
    Window found = None;
    for (unsigned long w : cardinals(d, root, "_NET_CLIENT_LIST")) {
        const auto owner = cardinals(d, Window(w), "_NET_WM_PID");
        if (!owner.empty() && realapps::ofApplication(int(owner[0]), pid))
            found = Window(w);
    }
    if (found != None) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = found;
        e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // from a pager: honoured whatever the time
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return found != None;
}

// --- the run -----------------------------------------------------------------------------------

struct RunningApp {
    const RealApp* app;
    std::unique_ptr<DesktopProcess> process;
    int wordsSinceCleared = 0;
    int pid() const { return process ? int(process->pid()) : 0; }
};

class Soak {
public:
    Soak(double minutes, int busRestarts, QString home)
        : m_minutes(minutes), m_busRestarts(busRestarts), m_home(std::move(home))
    {
    }
    int run();

private:
    DesktopSession& s() { return DesktopSession::shared(); }
    qb::app::CoreEngineHandle* handle() const
    {
        return dynamic_cast<qb::app::CoreEngineHandle*>(m_program->host().engine());
    }
    qb::core::Engine* engine() const
    {
        auto* h = handle();
        return h ? &h->engine() : nullptr;
    }
    bool suggestionOnScreen() const;
    bool watches(const RunningApp& app) const;
    bool launch(RunningApp& app);
    bool focus(RunningApp& app);
    void sample();
    void typeSentence(RunningApp& app, std::mt19937& random);
    bool trayAction(const QString& title);
    void restartBus(int which);
    void restartWindowManager();
    void killAndRestart(RunningApp& app);
    void pauseAndResume(RunningApp& app);
    void report();

    // The program's stalls, kept apart from those of the driver's own blocking waits (the
    // desktop session's bus restart polls with short sleeps on the main thread).
    void driverBlocks(const std::function<void()>& fn)
    {
        m_programStall = std::max(m_programStall, m_program->watchdog().takeLongestStall());
        fn();
        // The watchdog sees a hold at its next tick, which comes only once the loop turns again.
        spin(0.03);
        m_driverStall = std::max(m_driverStall, m_program->watchdog().takeLongestStall());
    }

    double m_minutes;
    int m_busRestarts; // > 0: the bus-restart scenario alone, this many times
    QString m_home;
    std::unique_ptr<qb::app::DesktopProgram> m_program;
    std::vector<RunningApp> m_apps;
    std::unique_ptr<DesktopProcess> m_windowManager;
    std::unique_ptr<QTimer> m_sampler;

    // Suggestions shown: the engine's count of completions and the learned phrases it offered,
    // read four times a second, per minute of the run.
    qb::core::Engine* m_countedEngine = nullptr;
    std::int64_t m_lastShown = 0;
    std::int64_t m_lastRecalls = 0;
    std::int64_t m_totalShown = 0;
    std::int64_t m_totalRecalls = 0;
    std::map<int, int> m_shownPerMinute;
    double m_lastShownAt = -1;
    // Restarts and the first suggestion after each.
    struct Restart {
        QString what;
        double answeredAt;
        std::optional<double> nextSuggestionAt;
        double appsBackAt = 0; // when the applications were started again after it, if they were
        double startedAt = 0;  // when the script began it
        // Then the program watched the focused field of the application typed into next, the
        // user paused after the first sentence typed into it, and (above) a suggestion showed.
        std::optional<double> watchingAt{};
        std::optional<double> pausedAt{};
    };
    std::vector<Restart> m_restarts;
    std::vector<std::pair<QString, Resources>> m_resources;
    int m_words = 0, m_accepts = 0, m_dismissals = 0, m_typedOver = 0, m_switches = 0, m_unwatchedSwitches = 0;
    double m_programStall = 0, m_driverStall = 0;
    double m_typingEndedAt = 0;
    static constexpr double kQuietSeconds = 10;
    double m_idleTurnsPerSecond = 0;
    QStringList m_failures;
};

bool Soak::suggestionOnScreen() const
{
    qb::core::Engine* e = engine();
    if (!e)
        return false;
    auto* vc = e->inlineOverlay().viewController();
    const bool ghost = e->inlineOverlay().isVisible() && vc && !vc->ghostTextView()->currentText.isEmpty();
    const bool bubble = e->bubbleOverlay().isPanelVisible()
        && !e->controller().suggestionController().currentSuggestionText().isEmpty();
    return (ghost || bubble) && !e->controller().isDebounceArmed();
}

bool Soak::watches(const RunningApp& app) const
{
    qb::core::Engine* e = engine();
    auto* ax = e ? e->accessibilityService() : nullptr;
    return ax && realapps::ofApplication(ax->observedPid(), app.pid()) && ax->hasCurrentTextField();
}

void Soak::sample()
{
    qb::core::Engine* e = engine();
    const auto summary = e ? e->completionMetricsSummary() : std::nullopt;
    if (!summary)
        return;
    const std::int64_t shown = summary->completionsShown;
    if (e != m_countedEngine || shown < m_lastShown) { // a new engine counts from zero
        m_countedEngine = e;
        m_lastShown = 0;
    }
    std::int64_t recalls = 0;
    {
        std::lock_guard lock(g_logMutex);
        recalls = g_recallsPainted;
    }
    const std::int64_t recalled = recalls - m_lastRecalls;
    m_lastRecalls = recalls;
    m_totalRecalls += recalled;
    const std::int64_t added = shown - m_lastShown + recalled;
    m_lastShown = shown;
    if (added <= 0)
        return;
    m_totalShown += added;
    m_shownPerMinute[int(runSeconds() / 60)] += int(added);
    m_lastShownAt = runSeconds();
    for (Restart& r : m_restarts)
        if (!r.nextSuggestionAt)
            r.nextSuggestionAt = runSeconds();
}

bool Soak::launch(RunningApp& app)
{
    QString error;
    const auto recipe = realapps::launchRecipe(*app.app, m_home + QStringLiteral("/") + QLatin1String(app.app->name), &error);
    if (!recipe) {
        m_failures << QStringLiteral("%1: %2").arg(QLatin1String(app.app->name), error);
        return false;
    }
    // Starting a program forks this process, which holds the model: the driver's time, not the
    // program's (a user's applications are not started from inside the program).
    driverBlocks([&] { app.process = DesktopProcess::start(recipe->argv, recipe->environment, false, -1, &error); });
    if (!app.process || !waitUntil([&] { return !offMain([&] { return realapps::windowOf(app.pid()); }).isEmpty(); }, app.app->startSeconds)) {
        m_failures << QStringLiteral("%1 never showed a window %2").arg(QLatin1String(app.app->name), error);
        return false;
    }
    // The window settles (placed, sized, its text focused) before the user types.
    QRect frame;
    QElapsedTimer unchanged;
    unchanged.start();
    waitUntil([&] {
        const QRect now = offMain([&] { return realapps::windowOf(app.pid()); });
        if (now != frame) {
            frame = now;
            unchanged.restart();
        }
        return unchanged.elapsed() >= 1500;
    }, app.app->startSeconds);
    app.wordsSinceCleared = 0;
    return true;
}

bool Soak::focus(RunningApp& app)
{
    ++m_switches;
    for (int attempt = 0; attempt < 3; ++attempt) {
        offMain([&] { return activate(app.pid()); });
        if (waitUntil([&] { return watches(app) && offMain([&] { return realapps::inputFocusIn(app.pid()); }); }, 5)) {
            for (Restart& r : m_restarts)
                if (!r.watchingAt)
                    r.watchingAt = runSeconds();
            return true;
        }
        // A document that lost its keyboard focus gets it back from a click into its middle.
        if (!realapps::isBrowser(*app.app))
            offMain([&] {
                realapps::clickAt(realapps::windowOf(app.pid()).center());
                return true;
            });
    }
    ++m_unwatchedSwitches;
    step(QStringLiteral("the engine does not watch %1's text after the switch; typing anyway").arg(QLatin1String(app.app->name)));
    return false;
}

void Soak::typeSentence(RunningApp& app, std::mt19937& random)
{
    if (app.wordsSinceCleared > 250) {
        // A fresh page now and then, so the documents stay the size people write.
        offMain([&] {
            s().pressChordAsUser({XK_Control_L}, XK_a);
            s().pressKeyAsUser(XK_BackSpace);
            return true;
        });
        spin(0.3);
        app.wordsSinceCleared = 0;
    }
    const QString sentence = QString::fromLatin1(kSentences[random() % std::size(kSentences)]);
    for (const QString& word : sentence.split(u' ')) {
        offMain([&] {
            s().typeAsUser(word + QLatin1Char(' '));
            return true;
        });
        ++m_words;
        ++app.wordsSinceCleared;
        spin(0.12);
    }
    // The user stops after the sentence: a suggestion may show.
    for (Restart& r : m_restarts)
        if (r.watchingAt && !r.pausedAt)
            r.pausedAt = runSeconds();
    if (!waitUntil([&] { return suggestionOnScreen(); }, 2.0))
        return;
    spin(0.3); // read it
    if (!suggestionOnScreen())
        return;
    const unsigned choice = random() % 10;
    if (choice < 5) {
        offMain([&] {
            s().pressKeyAsUser(XK_Tab);
            return true;
        });
        ++m_accepts;
        spin(0.4);
    } else if (choice < 8) {
        offMain([&] {
            s().pressKeyAsUser(XK_Escape);
            return true;
        });
        ++m_dismissals;
        spin(0.2);
    } else {
        ++m_typedOver;
    }
}

bool Soak::trayAction(const QString& title)
{
    m_program->shell().tray().refresh();
    std::function<QAction*(QMenu&)> find = [&](QMenu& menu) -> QAction* {
        for (QAction* a : menu.actions()) {
            if (a->menu())
                if (QAction* inner = find(*a->menu()))
                    return inner;
            if (a->text().remove(u'&').startsWith(title))
                return a;
        }
        return nullptr;
    };
    QAction* action = find(m_program->shell().tray().menu());
    if (!action || !action->isEnabled())
        return false;
    action->trigger();
    return true;
}

void Soak::restartBus(int which)
{
    step(QStringLiteral("restarting the accessibility bus (%1 of %2)").arg(which).arg(m_busRestarts > 0 ? m_busRestarts : 2));
    const double started = runSeconds();
    bool back = false;
    driverBlocks([&] { back = s().restartAccessibilityBus(); });
    if (!back) {
        m_failures << QStringLiteral("the accessibility bus did not come back (restart %1)").arg(which);
        return;
    }
    const double answered = runSeconds();
    step(QStringLiteral("the new accessibility bus answers"));
    // GTK's and Firefox's accessibility bridges stay with the bus they started on: the
    // applications are started again, as after a session restart, to be on the new one.
    spin(2); // the bus's registry comes up after its name
    for (RunningApp& app : m_apps) {
        step(QStringLiteral("starting %1 again on the new bus").arg(QLatin1String(app.app->name)));
        driverBlocks([&] {
            app.process->stop();
            app.process.reset();
        });
        launch(app);
    }
    m_restarts.push_back({QStringLiteral("accessibility bus restart %1").arg(which), answered, std::nullopt, runSeconds(), started});
}

void Soak::restartWindowManager()
{
    step(QStringLiteral("restarting the window manager (openbox --replace)"));
    QString error;
    driverBlocks([&] {
        m_windowManager = DesktopProcess::start({QStringLiteral("/usr/bin/openbox"), QStringLiteral("--replace"),
                                                 QStringLiteral("--sm-disable")},
                                                {}, false, -1, &error);
    });
    // Managed again once the new one has its check window up and the applications' frames back.
    const bool managed = m_windowManager && waitUntil([&] {
        for (const RunningApp& app : m_apps)
            if (offMain([&] { return realapps::windowOf(app.pid()); }).isEmpty())
                return false;
        return true;
    }, 30);
    if (!managed)
        m_failures << QStringLiteral("the applications' windows were not managed again after the window manager restart %1").arg(error);
    m_restarts.push_back({QStringLiteral("window manager restart"), runSeconds(), std::nullopt});
    step(QStringLiteral("the window manager runs again"));
}

void Soak::killAndRestart(RunningApp& app)
{
    step(QStringLiteral("killing %1 (SIGKILL)").arg(QLatin1String(app.app->name)));
    ::kill(-app.pid(), SIGKILL);
    driverBlocks([&] { app.process->stop(); });
    app.process.reset();
    spin(2);
    step(QStringLiteral("starting %1 again").arg(QLatin1String(app.app->name)));
    if (launch(app))
        m_restarts.push_back({QStringLiteral("%1 killed and started again").arg(QLatin1String(app.app->name)), runSeconds(), std::nullopt});
}

void Soak::pauseAndResume(RunningApp& app)
{
    step(QStringLiteral("pausing from the tray (Pause for 30 Minutes)"));
    if (!trayAction(QStringLiteral("Pause for 30 Minutes"))) {
        m_failures << QStringLiteral("the tray offers no Pause for 30 Minutes");
        return;
    }
    // What showed before the pause is counted before it (the count is read four times a second).
    sample();
    const std::int64_t before = m_totalShown;
    std::mt19937 random(7);
    for (int i = 0; i < 3; ++i)
        typeSentence(app, random);
    if (m_totalShown != before)
        m_failures << QStringLiteral("%1 suggestions shown while paused").arg(m_totalShown - before);
    step(QStringLiteral("resuming from the tray"));
    if (!trayAction(QStringLiteral("Resume")))
        m_failures << QStringLiteral("the tray offers no Resume while paused");
    m_restarts.push_back({QStringLiteral("resume after pause"), runSeconds(), std::nullopt});
}

int Soak::run()
{
    g_runClock.start();
    step(QStringLiteral("starting the private desktop"));
    if (!s().ok()) {
        std::printf("the private desktop did not start: %s\n", qPrintable(s().error()));
        return 2;
    }
    const QString model = qb::base::findResource(qb::base::kBundledModelResource).value_or(QString());
    if (model.isEmpty()) {
        std::printf("the bundled model is missing from the build tree\n");
        return 2;
    }
    for (const RealApp& app : kApps)
        if (::access(app.program, X_OK) != 0) {
            std::printf("%s is missing (run scripts/bootstrap)\n", app.program);
            return 2;
        }

    // The file's name says which chat template the model takes, as a downloaded model's does.
    const QString chosen = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("stories260K-chat.gguf"));
    if (!QFile::copy(model, chosen)) {
        std::printf("cannot copy the bundled model to %s\n", qPrintable(chosen));
        return 2;
    }
    step(QStringLiteral("starting the program with the bundled model"));
    // As the program itself does: the accessibility bus is asked for while the rest is built.
    qb::platform::AtspiAccessibility::connectEarly();
    m_program = std::make_unique<qb::app::DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    m_program->settings().setHasCompletedOnboarding(true);
    m_program->settings().setLearningIntroShown(true);
    m_program->settings().setModelPath(chosen);
    // As the program itself starts: in the event loop's next turn.
    m_program->startInNextTurn();
    if (g_stallStacks > 0)
        soak::startStallStacks(g_stallStacks);
    if (!waitUntil([&] { return handle() && handle()->isModelLoaded() && engine()->accessibilityService(); }, 180)) {
        std::printf("the program's engine did not load the model\n");
        return 2;
    }
    m_sampler = std::make_unique<QTimer>();
    QObject::connect(m_sampler.get(), &QTimer::timeout, [this] { sample(); });
    m_sampler->start(250);

    for (const RealApp& app : kApps) {
        step(QStringLiteral("launching %1").arg(QLatin1String(app.name)));
        m_apps.push_back({&app, nullptr});
        if (!launch(m_apps.back())) {
            report();
            return 1;
        }
    }
    m_resources.push_back({QStringLiteral("start"), sampleResources()});

    size_t current = 0; // the application typed into
    // The events of the run, at fractions of its length.
    struct Event {
        double at;
        std::function<void()> run;
        bool done = false;
    };
    double total = m_minutes * 60;
    std::vector<Event> events;
    if (m_busRestarts > 0) {
        // The bus restarts alone: a warm-up, then one a minute, each followed by typing.
        constexpr double kWarmUp = 40, kEvery = 60;
        total = kWarmUp + kEvery * m_busRestarts;
        events.push_back({kWarmUp / 2, [&] { m_resources.push_back({QStringLiteral("after warm-up"), sampleResources()}); }});
        for (int i = 1; i <= m_busRestarts; ++i)
            events.push_back({kWarmUp + kEvery * (i - 1), [&, i] { restartBus(i); }});
    } else {
        const double warmUp = std::min(120.0, total * 0.15);
        events = {
            {warmUp, [&] { m_resources.push_back({QStringLiteral("after warm-up"), sampleResources()}); }},
            {total * 0.20, [&] { pauseAndResume(m_apps[current]); }},
            {total * 0.30, [&] { restartBus(1); }},
            {total * 0.45, [&] { restartWindowManager(); }},
            {total * 0.50, [&] { m_resources.push_back({QStringLiteral("middle"), sampleResources()}); }},
            {total * 0.60, [&] { killAndRestart(m_apps[kKilledApp]); }},
            {total * 0.75, [&] { restartBus(2); }},
        };
    }

    std::mt19937 random(2026);
    int sentencesHere = 0;
    step(QStringLiteral("typing"));
    focus(m_apps[current]);
    while (runSeconds() < total) {
        for (Event& e : events)
            if (!e.done && runSeconds() >= e.at) {
                e.done = true;
                e.run();
                focus(m_apps[current]);
            }
        typeSentence(m_apps[current], random);
        if (++sentencesHere >= 4) { // a focus switch every few sentences
            sentencesHere = 0;
            current = (current + 1) % m_apps.size();
            focus(m_apps[current]);
        }
    }
    sample();
    m_typingEndedAt = runSeconds();
    m_resources.push_back({QStringLiteral("end"), sampleResources()});
    // Once the user stops, the program goes quiet: the main loop turns seldom (the driver's own
    // waiting below, a check every 50 ms, turns it too).
    step(QStringLiteral("the user stops typing"));
    waitUntil([] { return false; }, 5);
    const std::uint64_t turnsBefore = m_program->watchdog().turns();
    waitUntil([] { return false; }, kQuietSeconds);
    m_idleTurnsPerSecond = double(m_program->watchdog().turns() - turnsBefore) / kQuietSeconds;
    m_programStall = std::max(m_programStall, m_program->watchdog().takeLongestStall());
    step(QStringLiteral("done; quitting the program"));

    bool drained = false;
    m_program->terminate([&drained] { drained = true; });
    if (!waitUntil([&] { return drained; }, 30))
        m_failures << QStringLiteral("the engine did not drain at quit");
    report();
    m_sampler.reset();
    m_program.reset();
    QCoreApplication::processEvents();
    for (RunningApp& app : m_apps)
        app.process.reset();
    m_windowManager.reset();
    return m_failures.isEmpty() ? 0 : 1;
}

void Soak::report()
{
    std::printf("\n===== soak report: %.1f minutes =====\n", runSeconds() / 60);
    std::printf("typed %d words; %d accepted with Tab, %d dismissed with Escape, %d typed over; %d focus switches "
                "(%d where the engine did not watch the text within 15 s)\n",
                m_words, m_accepts, m_dismissals, m_typedOver, m_switches, m_unwatchedSwitches);
    std::printf("\nsuggestions shown per minute (total %lld: %lld completions, %lld learned phrases):\n",
                static_cast<long long>(m_totalShown), static_cast<long long>(m_totalShown - m_totalRecalls),
                static_cast<long long>(m_totalRecalls));
    // The minutes the user typed through (a last one cut short by the end is left out).
    const int minutes = int(m_typingEndedAt / 60);
    QStringList zeroMinutes;
    for (int m = 0; m < minutes; ++m) {
        const int n = m_shownPerMinute.count(m) ? m_shownPerMinute[m] : 0;
        std::printf("  minute %2d: %3d\n", m + 1, n);
        if (n == 0)
            zeroMinutes << QString::number(m + 1);
    }
    std::printf("\nrestarts and the next suggestion:\n");
    for (const Restart& r : m_restarts) {
        QString next = QStringLiteral("never");
        if (r.nextSuggestionAt) {
            next = QStringLiteral("%1 s later").arg(*r.nextSuggestionAt - r.answeredAt, 0, 'f', 1);
            if (r.appsBackAt > 0)
                next += QStringLiteral(" (%1 s after the applications were back, %2 s after it)")
                            .arg(*r.nextSuggestionAt - r.appsBackAt, 0, 'f', 1)
                            .arg(r.appsBackAt - r.answeredAt, 0, 'f', 1);
        }
        std::printf("  %-34s at %7.1f s: next suggestion %s\n", qPrintable(r.what), r.answeredAt, qPrintable(next));
        if (r.startedAt > 0) {
            // The program's own part: it reconnects to the new bus, reads the focused field of an
            // application that is back, and suggests once the user pauses. The user's typing and
            // the applications' own start are not its part.
            std::optional<double> reconnected;
            {
                std::lock_guard lock(g_logMutex);
                for (double at : g_reconnects)
                    if (at >= r.startedAt) {
                        reconnected = at;
                        break;
                    }
            }
            std::printf("      the program reconnected %s; it watched the focused field %s after the applications "
                        "were back; the user paused %s later; the suggestion came %s after the pause\n",
                        reconnected ? qPrintable(QStringLiteral("%1 s after the bus answered").arg(*reconnected - r.answeredAt, 0, 'f', 1))
                                    : "(no line says so)",
                        r.watchingAt ? qPrintable(QStringLiteral("%1 s").arg(*r.watchingAt - r.appsBackAt, 0, 'f', 1)) : "never",
                        r.watchingAt && r.pausedAt ? qPrintable(QStringLiteral("%1 s").arg(*r.pausedAt - *r.watchingAt, 0, 'f', 1)) : "-",
                        r.pausedAt && r.nextSuggestionAt && *r.nextSuggestionAt >= *r.pausedAt
                            ? qPrintable(QStringLiteral("%1 s").arg(*r.nextSuggestionAt - *r.pausedAt, 0, 'f', 1))
                            : "-");
            if (r.watchingAt && r.pausedAt && r.nextSuggestionAt) {
                const double programs = std::max(0.0, *r.watchingAt - r.appsBackAt) + std::max(0.0, *r.nextSuggestionAt - *r.pausedAt)
                    + (reconnected ? std::max(0.0, *reconnected - r.answeredAt - (r.appsBackAt - r.answeredAt)) : 0.0);
                std::printf("      the program's share (its reconnection past the applications' return, its first "
                            "read, its first suggestion): %.1f s\n", programs);
                if (programs > 2)
                    m_failures << QStringLiteral("the program took %1 s to suggest again after the %2").arg(programs, 0, 'f', 1).arg(r.what);
            }
        }
    }
    const double longest = m_program ? m_program->watchdog().longestStall() : 0;
    std::printf("\nmain-thread stalls (the program's watchdog, every turn of the main loop):\n"
                "  longest outside the driver's own blocking waits: %.0f ms\n"
                "  longest during them (the bus restarts):          %.0f ms\n"
                "  longest overall:                                 %.0f ms; %d stall lines over the 50 ms threshold\n"
                "  longest less the time the thread was queued for a CPU in it: %.0f ms\n",
                m_programStall * 1000, m_driverStall * 1000, longest * 1000, g_stallLines,
                (m_program ? m_program->watchdog().longestStallLessCpuWait() : 0) * 1000);
    std::printf("  after the last key the main loop turned %.1f times a second (the driver's own waiting included)\n",
                m_idleTurnsPerSecond);
    std::printf("\nresources of the process (program, driver and the program's threads):\n");
    for (const auto& [when, r] : m_resources)
        std::printf("  %-14s %7.1f s: RSS %7.1f MB, %4d open fds, %3d threads; machine load %s; main thread queued "
                    "for a CPU %.1f s so far\n",
                    qPrintable(when), r.at, double(r.rssKiB) / 1024, r.fds, r.threads, r.load.constData(),
                    r.mainThreadQueuedSeconds);
    auto find = [&](const char* name) -> const Resources* {
        for (const auto& [when, r] : m_resources)
            if (when == QLatin1String(name))
                return &r;
        return nullptr;
    };
    if (const Resources *warm = find("after warm-up"), *end = find("end"); warm && end)
        std::printf("  growth after warm-up: RSS %+.1f MB, fds %+d\n", double(end->rssKiB - warm->rssKiB) / 1024,
                    end->fds - warm->fds);

    std::printf("\nwarning and error lines of the program (%zu; every one is in the log), with the script's last step before each:\n",
                g_problems.size());
    {
        std::lock_guard lock(g_logMutex);
        QByteArray lastStep;
        size_t s = 0;
        // A hold is the machine's when the thread spent most of it queued for a CPU; otherwise
        // the program's: its own work (on a CPU) or a blocking call (neither running nor queued).
        struct Stall {
            int ms, running, queued, blocked;
            QByteArray where;
            const char* kind() const
            {
                if (queued < 0)
                    return "unknown";
                if (queued >= running + blocked)
                    return "machine load";
                return running >= blocked ? "program: running" : "program: blocked";
            }
        };
        std::map<QByteArray, std::map<int, int>> stallBands; // by kind, then the band's upper bound in ms
        std::vector<Stall> stalls;
        for (const LogLine& line : g_problems) {
            while (s < g_steps.size() && g_steps[s].at <= line.at)
                lastStep = g_steps[s++].text;
            const QByteArray where = QByteArray::number(line.at, 'f', 1) + " s (after: " + lastStep + ")";
            const int marker = line.text.indexOf("stalled ");
            if (line.text.contains("[WATCHDOG]") && marker >= 0) {
                Stall stall{line.text.mid(marker + 8).split(' ').value(0).toInt(), -1, -1, -1, where};
                auto number = [&](const char* after) {
                    const int at = line.text.indexOf(after);
                    return at < 0 ? -1 : line.text.mid(at + int(qstrlen(after))).split(' ').value(0).toInt();
                };
                stall.running = number("on a CPU ");
                stall.queued = number("queued for a CPU ");
                stall.blocked = number("blocked ");
                const int ms = stall.ms;
                ++stallBands[stall.kind()][ms <= 100 ? 100 : ms <= 250 ? 250 : ms <= 500 ? 500 : 1000000];
                stalls.push_back(stall);
                continue;
            }
            std::printf("  %7.1f s  %s\n             (after: %s)\n", line.at, line.text.constData(), lastStep.constData());
        }
        std::printf("  [WATCHDOG] stall lines: %zu\n", stalls.size());
        for (const auto& [kind, bands] : stallBands) {
            std::printf("    %-17s", kind.constData());
            for (const auto& [upTo, n] : bands)
                std::printf(" %s: %d;", upTo == 1000000 ? "over 500 ms" : qPrintable(QStringLiteral("up to %1 ms").arg(upTo)), n);
            std::printf("\n");
        }
        std::printf("  the longest of each kind, with the script's step before each:\n");
        std::sort(stalls.begin(), stalls.end(), [](const Stall& a, const Stall& b) { return a.ms > b.ms; });
        for (const char* kind : {"program: running", "program: blocked", "machine load", "unknown"}) {
            int shown = 0;
            for (const Stall& st : stalls)
                if (qstrcmp(st.kind(), kind) == 0 && shown++ < 8)
                    std::printf("    %5d ms (%s; on a CPU %d, queued %d, blocked %d ms) at %s\n", st.ms, kind, st.running,
                                st.queued, st.blocked, st.where.constData());
        }
    }
    if (!zeroMinutes.isEmpty())
        m_failures << QStringLiteral("no suggestion in minute(s) %1").arg(zeroMinutes.join(QStringLiteral(", ")));
    for (const Restart& r : m_restarts)
        if (!r.nextSuggestionAt)
            m_failures << QStringLiteral("no suggestion after the %1").arg(r.what);
    std::printf("\n%s\n", m_failures.isEmpty() ? "no failures" : "failures:");
    for (const QString& f : m_failures)
        std::printf("  %s\n", qPrintable(f));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    double minutes = 30;
    int busRestarts = 0;
    QString logPath = QStringLiteral("/tmp/qb-soak.log");
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--minutes") && i + 1 < argc)
            minutes = QString::fromLocal8Bit(argv[++i]).toDouble();
        else if (arg == QLatin1String("--log") && i + 1 < argc)
            logPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == QLatin1String("--stall-stacks") && i + 1 < argc)
            g_stallStacks = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (arg == QLatin1String("--bus-restarts") && i + 1 < argc)
            busRestarts = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (arg == QLatin1String("--debug-log")) {
            qb::base::Logger::debugEnabled = true;
            qb::base::Logger::timingEnabled = true;
        } else {
            std::fprintf(stderr, "usage: qb_soak [--minutes N] [--log FILE] [--bus-restarts N] [--debug-log] [--stall-stacks MS]\n");
            return 2;
        }
    }
    if (minutes <= 0 || busRestarts < 0) {
        std::fprintf(stderr, "qb_soak: --minutes must be positive, --bus-restarts not negative\n");
        return 2;
    }
    g_logFile.setFileName(logPath);
    if (!g_logFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "qb_soak: cannot write %s\n", qPrintable(logPath));
        return 2;
    }
    // Nothing of the user's is read or written: settings, stores and the applications' profiles
    // live in a temporary home.
    QTemporaryDir home;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
        const QString dir = home.filePath(QLatin1String(name));
        QDir().mkpath(dir);
        qputenv(name, dir.toLocal8Bit());
    }
    // A session's runtime folder, as a log-in gives one (the user's alone).
    const QString runtime = home.filePath(QStringLiteral("XDG_RUNTIME_DIR"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qb::base::Logger::setSinkForTesting(&logSink);
    qInstallMessageHandler(qtMessages);
    // The program's engine holds the process's one AT-SPI2 connection.
    DesktopSession::leaveAccessibilityToCodeUnderTest();
    int status = 0;
    {
        Soak soak(minutes, busRestarts, home.filePath(QStringLiteral("apps")));
        status = soak.run();
    }
    DesktopSession::stopShared();
    qb::base::Logger::setSinkForTesting(nullptr);
    std::printf("full log: %s\n", qPrintable(logPath));
    return status;
}
