// The desktop program as it ships (its binary) on the private X11 desktop, with a GLib critical made
// fatal (G_DEBUG=fatal-criticals: the first one ends the program), paused and resumed from its tray
// menu again and again while the user works on: the focus moves between mousepad, gedit, a page in
// Firefox and the Qt, GTK 3 and GTK 4 field applications, windows open and close, and text is typed
// through XTest, some of it while the program is paused. In some cycles the focus moves, the user
// goes through every window, a window opens or a window closes at the very moment of the Resume,
// while the program takes the focused element up again: the announcements of those changes reach
// the program in the middle of its first reads. After every Resume the program is alive and
// watches the focused field again: typing there brings a suggestion, drawn by the program over that
// application's window (the X server is the witness; every window has a place of its own on the
// screen). The program ends in order at the end, and nothing it wrote says CRITICAL.
//
// The tray is driven as a desktop's panel drives it: the test is the session's StatusNotifier host
// (org.kde.StatusNotifierWatcher), so the program's tray icon registers with it and exports its menu
// (com.canonical.dbusmenu); the test opens the menu, reads its items and clicks "Pause for 30
// Minutes" or "Resume" in it.
//
// QB_PAUSE_CYCLES sets how many cycles run (40 by default), for longer runs by hand;
// QB_DESKTOP_VERBOSE prints all the program wrote.
#include "Base/io/Resources.h"
#include "RealApps.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <array>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace qb::test {
namespace {

namespace realapps = test::realapps;
using realapps::RealApp;
using realapps::Target;

// The model's load and warm-up, and an application's first window, on a busy machine.
constexpr double kStartSeconds = 180;
constexpr double kWait = 30;

// The session's StatusNotifier host, as a panel runs it: tray icons register their items here.
class StatusNotifierWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)

public:
    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const { return m_items; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service)
    {
        m_items << service;
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

// One item of an exported menu: its id, its properties ("label", "enabled", ...) and its children.
struct MenuEntry {
    int id = 0;
    QVariantMap properties;
    QList<MenuEntry> children;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEntry& entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        MenuEntry c;
        qvariant_cast<QDBusArgument>(child.variant()) >> c;
        entry.children << c;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

// The program's tray menu as the panel sees it over D-Bus.
class TrayMenu {
public:
    explicit TrayMenu(QString service) : m_service(std::move(service)) {}

    // Opens the menu (the program builds its items as it opens) and clicks its enabled item whose
    // label starts with `label`, without waiting for the click to be handled. False when the menu
    // did not answer or has no such item.
    bool click(const QString& label) const
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.call(method(QStringLiteral("AboutToShow"), {0}), QDBus::Block, 10000);
        const QDBusMessage layout = bus.call(method(QStringLiteral("GetLayout"), {0, -1, QStringList()}), QDBus::Block, 10000);
        if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2)
            return false;
        MenuEntry root;
        qvariant_cast<QDBusArgument>(layout.arguments().at(1)) >> root;
        for (const MenuEntry& item : root.children) {
            if (!item.properties.value(QStringLiteral("label")).toString().startsWith(label)
                || !item.properties.value(QStringLiteral("enabled"), true).toBool())
                continue;
            return bus.send(method(QStringLiteral("Event"), {item.id, QStringLiteral("clicked"),
                                                             QVariant::fromValue(QDBusVariant(QVariant(0))), 0u}));
        }
        return false;
    }

private:
    QDBusMessage method(const QString& name, const QVariantList& arguments) const
    {
        QDBusMessage m = QDBusMessage::createMethodCall(m_service, QStringLiteral("/MenuBar"),
                                                        QStringLiteral("com.canonical.dbusmenu"), name);
        m.setArguments(arguments);
        return m;
    }

    QString m_service;
};

// The X server's view of the program's suggestion: the frame of a mapped window of the program
// that passes the window manager by (the ghost's panel or the bubble); empty when none shows.
QRect suggestionFrame(const QString& display)
{
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d)
        return {};
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    QRect frame;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && frame.isEmpty(); ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, children[i], &a) || !a.override_redirect || a.map_state != IsViewable)
                continue;
            XClassHint hint{};
            if (!XGetClassHint(d, children[i], &hint))
                continue;
            const bool ours = QByteArray(hint.res_class ? hint.res_class : "").compare("quillbolt", Qt::CaseInsensitive) == 0
                || QByteArray(hint.res_name ? hint.res_name : "").compare("quillbolt", Qt::CaseInsensitive) == 0;
            XFree(hint.res_name);
            XFree(hint.res_class);
            if (ours)
                frame = QRect(a.x, a.y, a.width, a.height);
        }
    }
    if (children)
        XFree(children);
    XCloseDisplay(d);
    return frame;
}

// Sends the window manager a request about the managed windows of process `pid`, as a pager or a
// task bar does (EWMH client message `type` with `data`).
void askWindowManager(const QString& display, int pid, const char* type, const std::array<long, 5>& data)
{
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d)
        return;
    const auto cardinals = [d](Window w, const char* name) { return realapps::windowCardinals(d, w, name); };
    for (const unsigned long w : cardinals(DefaultRootWindow(d), "_NET_CLIENT_LIST")) {
        const auto owner = cardinals(Window(w), "_NET_WM_PID");
        if (owner.empty() || !realapps::ofApplication(int(owner[0]), pid))
            continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(w);
        event.xclient.message_type = XInternAtom(d, type, False);
        event.xclient.format = 32;
        for (size_t i = 0; i < data.size(); ++i)
            event.xclient.data.l[i] = data[i];
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

// Raises the window of process `pid` and gives it the focus.
void activateWindowOf(const QString& display, int pid)
{
    askWindowManager(display, pid, "_NET_ACTIVE_WINDOW", {2 /* from a pager */, CurrentTime, 0, 0, 0});
}

// Moves and sizes the window of process `pid` to `frame` (its client area, in root pixels).
void placeWindowOf(const QString& display, int pid, const QRect& frame)
{
    // Static gravity (the position is the client area's), position and size given, from a pager.
    const long flags = StaticGravity | (1 << 8) | (1 << 9) | (1 << 10) | (1 << 11) | (2 << 12);
    askWindowManager(display, pid, "_NET_MOVERESIZE_WINDOW", {flags, frame.x(), frame.y(), frame.width(), frame.height()});
}

// A place the user writes in: an application's window with its text, focused as a user does it.
struct Place {
    QString name;
    std::function<int()> pid;
    std::function<bool()> focus; // moves the focus there; true once the application says so
    int written = 0;              // how many phrases were typed there
};

// What happens at a Resume besides the click.
enum class AtResume {
    nothing,       // the focus moved while paused; the program resumes in the field it finds there
    focusMoves,    // the focus moves to another application as the program resumes
    windowCloses,  // a window opened while paused (and written in) closes as the program resumes
    windowOpens,   // a new application's window opens and takes the focus as the program resumes
    focusFlurry,   // the user goes through every window in quick succession as the program resumes
};

// The phrases typed, one after another, in each place: a story the bundled model continues.
const char* const kPhrases[] = {"Once upon a time", " there was a little girl", " She was very happy",
                                " One day she saw a dog", " The dog ran away", " and the sun was warm",
                                " They went to the park", " and played all day"};

class PauseResumeDesktop : public ::testing::Test {
protected:
    static DesktopSession& s() { return DesktopSession::shared(); }

    // A screen with room for every place's window side by side, before the desktop starts.
    void SetUp() override { qputenv("QB_DESKTOP_SCREEN", "1920x1080"); }

    void TearDown() override
    {
        const bool crashed = program && program->state() == QProcess::NotRunning && program->exitStatus() == QProcess::CrashExit;
        if (program && program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(10000);
        }
        for (auto& app : apps)
            app->stop();
        // The program's output: its end after a failure, all of it with QB_DESKTOP_VERBOSE.
        const bool verbose = qEnvironmentVariableIsSet("QB_DESKTOP_VERBOSE");
        if (!HasFailure() && !verbose)
            return;
        if (program)
            log += program->readAll();
        std::fprintf(stderr, "--- the program's output%s%s ---\n%s\n", verbose ? "" : " (its last 12000 bytes)",
                     crashed ? ", which ended on a signal" : "", (verbose ? log : log.right(12000)).constData());
    }

    // A real application of the table started on the private desktop, its window settled.
    int launch(const RealApp& app)
    {
        QString error;
        const auto recipe = realapps::launchRecipe(app, home.filePath(QLatin1String(app.name)), &error);
        EXPECT_TRUE(recipe) << error.toStdString();
        if (!recipe)
            return 0;
        auto process = DesktopProcess::start(recipe->argv, recipe->environment, false, -1, &error);
        EXPECT_TRUE(process) << error.toStdString();
        if (!process)
            return 0;
        const int pid = int(process->pid());
        apps.push_back(std::move(process));
        QRect frame;
        QElapsedTimer unchanged;
        unchanged.start();
        const bool settled = s().waitFor([&] {
            const QRect now = realapps::windowOf(pid);
            if (now != frame) {
                frame = now;
                unchanged.restart();
            }
            return !now.isEmpty() && unchanged.elapsed() >= 1000;
        }, app.startSeconds);
        EXPECT_TRUE(settled) << app.name << " never showed a settled window";
        return settled ? pid : 0;
    }

    // The program's output so far (standard output and error together).
    int linesWith(const QByteArray& needle)
    {
        log += program->readAll();
        return int(log.count(needle));
    }

    bool waitForLine(const QByteArray& needle, int before, double seconds)
    {
        return s().waitFor([&] { return linesWith(needle) > before || program->state() == QProcess::NotRunning; }, seconds)
            && linesWith(needle) > before;
    }

    // Clicks the menu item until the program says it acted on it (an item clicked in a menu that
    // was rebuilt meanwhile, as the frontmost application changed, is no longer there).
    bool clickUntil(const QString& label, const QByteArray& acted)
    {
        const int before = linesWith(acted);
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!menu->click(label)) {
                s().waitFor([] { return false; }, 0.5);
                continue;
            }
            if (waitForLine(acted, before, attempt < 4 ? 5 : kWait))
                return true;
            if (program->state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }

    // Moves the keyboard to `place` as a user does, again while it is not there (a window that was
    // activated just before may take the focus back as it comes up); true once the X server has it
    // there.
    static bool focusOn(Place& place)
    {
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < qint64(kWait * 1000)) {
            if (place.focus() && s().waitFor([&] { return realapps::inputFocusIn(place.pid()); }, 2))
                return true;
            s().waitFor([] { return false; }, 0.2);
        }
        return false;
    }

    // Focuses `place`, goes to the end of its text and types phrases there until the program
    // shows a suggestion over its window.
    bool writeUntilShown(Place& place, QString* problem)
    {
        if (!focusOn(place)) {
            *problem = place.name + QStringLiteral(" never had the keyboard");
            return false;
        }
        s().pressChordAsUser({XK_Control_L}, XK_End);
        const QRect window = realapps::windowOf(place.pid());
        const auto shownOver = [&] {
            const QRect frame = suggestionFrame(s().display());
            return !frame.isEmpty() && frame.intersects(window);
        };
        // Resume reads the focused field at once: what was typed while paused may bring one by itself.
        if (s().waitFor(shownOver, 2))
            return true;
        for (int i = 0; i < 4; ++i) {
            s().typeAsUser(QString::fromLatin1(kPhrases[place.written++ % std::size(kPhrases)]));
            if (s().waitFor([&] { return shownOver() || program->state() == QProcess::NotRunning; }, 10) && shownOver())
                return true;
            if (program->state() == QProcess::NotRunning)
                break;
        }
        *problem = program->state() == QProcess::NotRunning
            ? QStringLiteral("the program ended while ") + place.name + QStringLiteral(" had the focus")
            : QStringLiteral("no suggestion showed over ") + place.name + QStringLiteral("'s window");
        return false;
    }

    QTemporaryDir home;
    QByteArray log;
    std::unique_ptr<QProcess> program;
    std::optional<TrayMenu> menu;
    std::vector<std::unique_ptr<DesktopProcess>> apps;
};

TEST_F(PauseResumeDesktop, EveryResumeFromTheTrayWatchesTheFocusedFieldAgainWithoutAGLibCritical)
{
    ASSERT_TRUE(s().ok()) << s().error().toStdString();
    ASSERT_TRUE(home.isValid());
    const auto bundled = base::findResource(base::kBundledModelResource);
    ASSERT_TRUE(bundled) << "the bundled model is missing from the build tree";

    // The panel's host first: a tray icon looks for it as it is made.
    StatusNotifierWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                       | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

    // The real applications, each a place to write in: an editor's document, a browser page's
    // textarea (it keeps the page's focus; the window's activation brings the keyboard there).
    const RealApp kApps[] = {
        {"mousepad", "/usr/bin/mousepad", Target::document, 60},
        {"gedit", "/usr/bin/gedit", Target::document, 60},
        {"firefox", "/usr/bin/firefox-esr", Target::textarea, 120},
    };
    std::vector<std::pair<const RealApp*, int>> launched;
    for (const RealApp& app : kApps) {
        ASSERT_EQ(::access(app.program, X_OK), 0) << app.program << " is missing (run scripts/bootstrap)";
        const int pid = launch(app);
        ASSERT_GT(pid, 0);
        launched.emplace_back(&app, pid);
    }

    FieldsApp& qtApp = s().qtApp();
    FieldsApp& gtkApp = s().gtkApp();
    FieldsApp& gtk4App = s().gtk4App();
    ASSERT_TRUE(s().ok()) << s().error().toStdString();
    // An application's window brought to the front, then (in an editor) a click into its document.
    const auto focusIn = [](int pid, bool click) {
        return [pid, click] {
            activateWindowOf(s().display(), pid);
            if (!s().waitFor([&] { return realapps::inputFocusIn(pid); }, 2))
                return false;
            const QRect window = realapps::windowOf(pid);
            if (window.isEmpty())
                return false;
            if (click)
                realapps::clickAt(window.center());
            return true;
        };
    };
    std::vector<Place> places;
    for (const auto& [app, pid] : launched)
        places.push_back({QString::fromLatin1(app->name), [pid = pid] { return pid; }, focusIn(pid, !realapps::isBrowser(*app))});
    places.push_back({QStringLiteral("the Qt field application"), [&] { return qtApp.pid(); },
                      [&] { return qtApp.focus(QStringLiteral("multi")); }});
    places.push_back({QStringLiteral("the GTK field application"), [&] { return gtkApp.pid(); },
                      [&] { return gtkApp.focus(QStringLiteral("multi")); }});
    // GTK 4 announces no focus for its fields: the program finds them by searching the window.
    places.push_back({QStringLiteral("the GTK 4 field application"), [&] { return gtk4App.pid(); },
                      [&] { return gtk4App.focus(QStringLiteral("multi")); }});

    // Each place's window in a cell of its own on the screen, so that where a suggestion is drawn
    // tells which application's field the program watches.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int columns = places.size() <= 4 ? 2 : 3, rows = int(places.size() + columns - 1) / columns;
    for (size_t i = 0; i < places.size(); ++i) {
        const QRect cell(screen.x() + int(i % columns) * screen.width() / columns, screen.y() + int(i / columns) * screen.height() / rows,
                         screen.width() / columns, screen.height() / rows);
        const QRect wanted = cell.adjusted(8, 32, -8, -8);
        placeWindowOf(s().display(), places[i].pid(), wanted);
        ASSERT_TRUE(s().waitFor([&] { return cell.contains(realapps::windowOf(places[i].pid())); }, kWait))
            << places[i].name.toStdString() << "'s window did not move into its place: it is at "
            << realapps::windowOf(places[i].pid()).x() << "," << realapps::windowOf(places[i].pid()).y() << " "
            << realapps::windowOf(places[i].pid()).width() << "x" << realapps::windowOf(places[i].pid()).height();
    }

    // The bundled model chosen (its file's name says its chat template), the first-run windows
    // already seen; every folder of the program's in the test's home.
    for (const char* folder : {"models", "config/QuillBolt", "data", "cache", "runtime"})
        ASSERT_TRUE(QDir(home.path()).mkpath(QLatin1String(folder)));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString model = home.filePath(QStringLiteral("models/stories260K-chat.gguf"));
    ASSERT_TRUE(QFile::copy(*bundled, model));
    QFile defaults(home.filePath(QStringLiteral("config/QuillBolt/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(QJsonDocument(QJsonObject{{QStringLiteral("quillbolt.modelPath"), model},
                                             {QStringLiteral("quillbolt.hasCompletedOnboarding"), true},
                                             {QStringLiteral("quillbolt.learning.introShown"), true}})
                       .toJson());
    defaults.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("G_DEBUG"), QStringLiteral("fatal-criticals"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
    program = std::make_unique<QProcess>();
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::MergedChannels);
    program->start(QStringLiteral(QB_DESKTOP_PROGRAM), {});
    ASSERT_TRUE(program->waitForStarted(10000));
    for (const QByteArray& line : {QByteArray("[LLM] Model loaded successfully"), QByteArray("[KEY] Key tap ")})
        ASSERT_TRUE(waitForLine(line, 0, kStartSeconds)) << "the program never said " << line.constData();
    ASSERT_TRUE(s().waitFor([&] { return !watcher.registeredStatusNotifierItems().isEmpty(); }, kWait))
        << "the program's tray icon never registered with the panel";
    menu.emplace(watcher.registeredStatusNotifierItems().constFirst());

    const QByteArray suspended("[LIFECYCLE] Engine suspended live");
    const QByteArray resumed("[LIFECYCLE] Engine resumed live");
    const QString kNewApps[] = {QStringLiteral("gtk"), QStringLiteral("qt"), QStringLiteral("gtk4")};
    const AtResume kinds[] = {AtResume::nothing, AtResume::focusMoves, AtResume::windowCloses, AtResume::windowOpens,
                              AtResume::focusFlurry};
    const int cycles = qEnvironmentVariableIntValue("QB_PAUSE_CYCLES") > 0 ? qEnvironmentVariableIntValue("QB_PAUSE_CYCLES") : 40;
    QString problem;
    ASSERT_TRUE(writeUntilShown(places[0], &problem)) << "before the first pause: " << problem.toStdString();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const AtResume kind = kinds[cycle % std::size(kinds)];
        // Every place is left for every other one over the cycles.
        const size_t round = size_t(cycle) / places.size();
        const size_t fromIndex = (size_t(cycle) + round) % places.size();
        Place& from = places[fromIndex];
        Place& to = places[(fromIndex + 1 + round % (places.size() - 1)) % places.size()];
        SCOPED_TRACE(QStringLiteral("cycle %1: from %2 to %3, kind %4").arg(cycle).arg(from.name, to.name).arg(int(kind)).toStdString());

        ASSERT_TRUE(clickUntil(QStringLiteral("Pause for 30 Minutes"), suspended))
            << (program->state() == QProcess::NotRunning ? "the program ended" : "the program did not pause");
        ASSERT_TRUE(s().waitFor([&] { return suggestionFrame(s().display()).isEmpty(); }, kWait))
            << "a suggestion stayed on screen while paused";
        // The user writes on while the program is paused.
        ASSERT_TRUE(focusOn(from)) << from.name.toStdString() << " never had the keyboard";
        s().typeAsUser(QStringLiteral(" and"));
        std::unique_ptr<FieldsApp> opened;
        std::optional<Place> newPlace;
        switch (kind) {
        case AtResume::nothing:
            ASSERT_TRUE(focusOn(to)) << to.name.toStdString() << " never had the keyboard";
            break;
        case AtResume::windowCloses:
            opened = s().startApp(kNewApps[size_t(cycle) % std::size(kNewApps)]);
            ASSERT_TRUE(opened) << s().error().toStdString();
            ASSERT_TRUE(opened->focus(QStringLiteral("multi")));
            s().typeAsUser(QStringLiteral("Once upon a time"));
            break;
        case AtResume::focusMoves:
        case AtResume::windowOpens:
        case AtResume::focusFlurry:
            break;
        }

        const int resumesBefore = linesWith(resumed);
        QElapsedTimer sinceResume;
        sinceResume.start();
        ASSERT_TRUE(menu->click(QStringLiteral("Resume"))) << "no Resume in the tray menu";
        // At the very moment of the Resume.
        switch (kind) {
        case AtResume::nothing:
            break;
        case AtResume::focusMoves:
            ASSERT_TRUE(focusOn(to)) << to.name.toStdString() << " never had the keyboard";
            break;
        case AtResume::focusFlurry:
            for (int pass = 0; pass < 3; ++pass)
                for (const Place& place : places)
                    activateWindowOf(s().display(), place.pid());
            ASSERT_TRUE(focusOn(to)) << to.name.toStdString() << " never had the keyboard";
            break;
        case AtResume::windowCloses:
            opened->process().stop();
            opened.reset();
            ASSERT_TRUE(focusOn(to)) << to.name.toStdString() << " never had the keyboard";
            break;
        case AtResume::windowOpens: {
            opened = s().startApp(kNewApps[size_t(cycle + 1) % std::size(kNewApps)]);
            ASSERT_TRUE(opened) << s().error().toStdString();
            FieldsApp* app = opened.get();
            newPlace = Place{QStringLiteral("a new field application's window"), [app] { return app->pid(); },
                             [app] { return app->focus(QStringLiteral("multi")); }};
            break;
        }
        }
        if (!waitForLine(resumed, resumesBefore, 5)) {
            // The menu was rebuilt under the click: the user opens it again.
            ASSERT_TRUE(clickUntil(QStringLiteral("Resume"), resumed))
                << (program->state() == QProcess::NotRunning ? "the program ended" : "the program did not resume");
        }
        ASSERT_EQ(program->state(), QProcess::Running) << "the program ended at the Resume";
        Place& watched = newPlace ? *newPlace : to;
        ASSERT_TRUE(writeUntilShown(watched, &problem)) << problem.toStdString();
        std::printf("[ measured ] cycle %d: a suggestion over %s %.2f s after the Resume\n", cycle,
                    watched.name.toUtf8().constData(), double(sinceResume.elapsed()) / 1000);
        ASSERT_FALSE(log.contains("CRITICAL")) << "a GLib critical at this Resume";
        if (opened)
            opened->process().stop();
    }

    // The program ends in order, with nothing critical said on the way.
    program->terminate();
    ASSERT_TRUE(program->waitForFinished(60000)) << "the program did not end on SIGTERM";
    log += program->readAll();
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_FALSE(log.contains("CRITICAL")) << "the program's output has a critical";
}

} // namespace
} // namespace qb::test

// Xlib's Bool macro would rename QMetaType::Bool in the meta-object code.
#undef Bool
#include "PauseResumeDesktopTest.moc"
