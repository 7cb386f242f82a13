#include "QuillBolt/app/DesktopProgram.h"

#include "AutoCompleteCore/configuration/WritingConfigCodec.h"
#include "AutoCompleteCore/learning/LearningStore.h"
#include "AutoCompleteCore/usage/UsageInsightsCodec.h"
#include "Base/io/FileOps.h"
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "LlamaLLM/EarlyModelLoad.h"
#include "Platform/linux/AtspiAccessibility.h"
#include "QuillBolt/app/DesktopProgramParts.h"
#include "QuillBolt/app/DesktopStart.h"
#include "QuillBolt/app/DisplayLossEnding.h"
#include "QuillBolt/app/EarlyModelStart.h"
#include "QuillBolt/app/SingleInstance.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

namespace qb::app {

namespace {

// --- one program per user and data folder ------------------------------------------------------

// Whether the program shows a window of its own (settings, onboarding, the learning introduction):
// the tray icon's own window, menus and frameless panels do not count.
bool hasVisibleWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowFlags flags = widget->windowFlags();
        const Qt::WindowType type = widget->windowType();
        if (widget->isVisible() && (type == Qt::Window || type == Qt::Dialog)
            && !flags.testAnyFlags(Qt::FramelessWindowHint | Qt::BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus))
            return true;
    }
    return false;
}

// The desktop's own answer to reopening a program that shows windows: bring them to the front.
void raiseVisibleWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (!widget->isVisible() || (type != Qt::Window && type != Qt::Dialog))
            continue;
        if (widget->isMinimized())
            widget->showNormal();
        widget->raise();
        widget->activateWindow();
    }
}

// This process runs when it holds the program's lock; otherwise it handed its launch over to the
// copy that runs (or found it not answering) and ends with the returned exit code.
std::optional<int> claimTheProgram(const QStringList& arguments, std::unique_ptr<SingleInstance>& instance)
{
    SingleInstance::Claim claim = SingleInstance::claim(SingleInstance::defaultPaths(), arguments.mid(1));
    switch (claim.outcome) {
    case SingleInstance::Claim::Outcome::run:
        if (!claim.problem.isEmpty())
            base::Logger::warn(QStringLiteral("[LIFECYCLE] Running without the one-copy guard: ") + claim.problem);
        instance = std::move(claim.instance);
        return std::nullopt;
    case SingleInstance::Claim::Outcome::handedOver:
        base::Logger::info(QStringLiteral("[LIFECYCLE] QuillBolt is already running; it took over this launch"));
        return 0;
    case SingleInstance::Claim::Outcome::failed:
        break;
    }
    std::cerr << "quillbolt: " << claim.problem.toStdString() << '\n';
    return 1;
}

} // namespace

std::optional<QString> missingDisplayReason(const std::function<QString(const char*)>& env)
{
    if (!env("QT_QPA_PLATFORM").isEmpty() || !env("WAYLAND_DISPLAY").isEmpty())
        return std::nullopt;
    const QString display = env("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no display (DISPLAY is not set)");
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return QStringLiteral("cannot connect to the X display %1").arg(display);
    return std::nullopt;
}

QString noDisplayMessage(const QString& reason)
{
    return QStringLiteral(
               "quillbolt: %1.\n"
               "The desktop program shows its icon in the system tray of an X11 session; start it there.\n"
               "For a completion on the command line run the command-line tool instead:\n"
               "    quillbolt-complete \"Once upon a time\"\n"
               "(from a source checkout: scripts/run \"Once upon a time\"; quillbolt-complete --help for its options)\n")
        .arg(reason);
}

DesktopProgram::DesktopProgram(const QStringList& arguments, SingleInstance* instance)
    : m_parts(std::make_unique<Parts>(arguments, instance))
{
    // Before any window exists: the window system shows each window's title with the name.
    QGuiApplication::setApplicationDisplayName(kProgramName);
    m_parts->build();
}

DesktopProgram::~DesktopProgram() = default;

void DesktopProgram::start()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::cerr << "quillbolt: the desktop shows no system tray yet; the icon appears when one starts\n";
    m_parts->shell->tray().show();
    m_parts->host->applicationDidFinishLaunching();
    EarlyModelStart::releaseUnclaimed(m_parts->state, m_parts->loop);
    if (const auto link = linkFromArguments(m_parts->arguments))
        m_parts->links->handle(*link);
}

void DesktopProgram::startInNextTurn(std::function<void()> started)
{
    m_parts->starting = std::make_unique<DesktopStart>(DesktopStart::Steps{
        [this] { m_parts->desktopAhead = chooseLinuxDesktop(m_parts->loop, &m_parts->notifications); },
        [this] { start(); }, std::move(started)});
}

void DesktopProgram::handleLaterLaunch(const QStringList& arguments)
{
    if (const auto link = linkFromArguments(arguments)) {
        m_parts->links->handle(*link);
        return;
    }
    if (m_parts->host->applicationShouldHandleReopen(hasVisibleWindows()))
        raiseVisibleWindows();
}

void DesktopProgram::terminate(std::function<void()> drained)
{
    m_parts->host->applicationWillTerminate(std::move(drained));
}

bool DesktopProgram::terminateWithoutEventLoop(int boundMs)
{
    bool drained = false;
    terminate([&drained] { drained = true; });
    const QDeadlineTimer deadline(boundMs);
    while (!drained && !deadline.hasExpired()) {
        m_parts->loop.runPosted();
        if (!drained)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return drained;
}

DesktopProgram::ClosedStores DesktopProgram::closeStores()
{
    ClosedStores closed;
    const auto note = [&closed](bool saved, const QString& name) { (saved ? closed.saved : closed.failed).append(name); };

    UsageInsightsStore& usage = m_parts->usage;
    usage.flushNow();
    const auto usageOnDisk = base::io::readFile(usage.fileURL());
    std::optional<core::UsageInsights> usageDecoded;
    if (usageOnDisk)
        if (auto decoded = core::UsageInsightsCodec::decode(*usageOnDisk))
            usageDecoded = *decoded;
    // A ledger that never held anything has no file, and needs none.
    const bool usageEmpty = usage.liveLedger() == core::UsageInsights();
    note(!usage.isDirty() && (usageDecoded ? *usageDecoded == usage.liveLedger() : usageEmpty && !usageOnDisk),
         QStringLiteral("the usage ledger"));

    WritingConfigStore& styles = m_parts->styles;
    styles.flushNow();
    const auto stylesOnDisk = base::io::readFile(styles.fileURL());
    note(stylesOnDisk && *stylesOnDisk == core::WritingConfigCodec::encode(styles.makeFile()),
         QStringLiteral("the writing configuration"));

    if (const auto& store = m_parts->learning.store(); store && !store->isClosed()) {
        store->close();
        if (store->fileURL() && !store->isInMemory()) {
            const QFileInfo wal(*store->fileURL() + QStringLiteral("-wal"));
            note(QFileInfo(*store->fileURL()).isFile() && (!wal.exists() || wal.size() == 0),
                 QStringLiteral("the learning store"));
        }
    }
    return closed;
}

base::MainLoop& DesktopProgram::loop() const { return m_parts->loop; }
SettingsManager& DesktopProgram::settings() const { return m_parts->settings; }
WritingConfigStore& DesktopProgram::styles() const { return m_parts->styles; }
AppState& DesktopProgram::state() const { return m_parts->state; }
DesktopShell& DesktopProgram::shell() const { return *m_parts->shell; }
DesktopHostWindows& DesktopProgram::hostWindows() const { return *m_parts->hostWindows; }
QuillBoltAppDelegate& DesktopProgram::host() const { return *m_parts->host; }
MainThreadWatchdog& DesktopProgram::watchdog() const { return m_parts->watchdog; }

int runDesktopProgram(int argc, char** argv)
{
    // Before any stored file is read: a SIGTERM during start-up still quits through the normal path.
    installTerminationSignalHandlers();
    if (const auto reason = missingDisplayReason([](const char* name) { return qEnvironmentVariable(name); })) {
        std::cerr << noDisplayMessage(*reason).toStdString();
        return 1;
    }
    // The program's lock, when nobody holds it, is taken before the toolkit is built, and the
    // chosen model starts loading at once, while the toolkit and the rest of the program are
    // built; the connection to the accessibility bus starts as soon as the toolkit is up. A launch
    // that finds the lock held loads nothing: it hands over to the running copy, or waits for it,
    // once it can talk to it (below).
    std::unique_ptr<SingleInstance> instance = SingleInstance::claimIfFree(SingleInstance::defaultPaths());
    if (instance)
        EarlyModelStart::begin();
    QApplication app(argc, argv);
    // Not before the toolkit's own X connection is made: libatspi opens one too as it connects (to
    // read the bus address from the root window), and two connections opened at once on two
    // threads race in the X libraries' process-wide state (the toolkit then fails to connect).
    // Only with a session bus to ask: without one, D-Bus would start one for the display, and the
    // toolkit's accessibility bridge does that at the same time.
    if (instance && qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        platform::AtspiAccessibility::connectEarly();
    QApplication::setApplicationName(QStringLiteral("QuillBolt"));
    QApplication::setApplicationVersion(QStringLiteral(QB_APP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quillbolt"));
    // The program lives in the tray: closing the settings window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // From here on every Xlib connection of the process reports its loss, those opened while the
    // program starts among them.
    DisplayLossEnding::install();

    if (!instance)
        if (const auto exitCode = claimTheProgram(app.arguments(), instance))
            return *exitCode;
    // The font database (fontconfig's list of every installed font) is read on a thread of its own
    // while the program is built: the tray's menu, measured as it is built, is the first to need it.
    std::jthread fontDatabase([] { QFontDatabase::families(); });
    // The icon (an SVG read and parsed) is for windows, which come later: not before the model.
    if (const auto icon = base::findResource(QStringLiteral("icons/quillbolt.svg")))
        QApplication::setWindowIcon(QIcon(*icon));

    auto program = std::make_unique<DesktopProgram>(app.arguments(), instance.get());
    // SIGTERM and SIGINT quit through the same path as the menu's Quit, so nothing is lost.
    TerminationSignals terminationSignals([] { QCoreApplication::quit(); });
    // The display going away (a logout) ends the program on the main thread: it stops its model and
    // threads, saves what it holds, and ends without returning into Qt, which has nothing left to
    // show on.
    DisplayLossEnding::arm(*program, *instance);
    // Later launches are taken once the program has started.
    program->startInNextTurn([&program, &instance] {
        instance->listen([&program](const QStringList& arguments) { program->handleLaterLaunch(arguments); });
    });

    QApplication::exec();
    // From here on a new launch waits for this copy to end instead of handing over to it, and it
    // gets the lock only with the process gone: everything the program held is free by then.
    instance->stopListening();
    instance->holdUntilExit();
    // The model's thread may be in the middle of a decode: the program ends once the engine has
    // stopped it, or after a bound, so a library that never returns cannot keep it running.
    QEventLoop draining;
    bool drained = false;
    program->terminate([&] {
        drained = true;
        draining.quit();
    });
    if (!drained) {
        QTimer::singleShot(kTerminationDrainMs, &draining, &QEventLoop::quit);
        draining.exec();
    }
    if (!drained)
        base::Logger::warn(QStringLiteral("[LIFECYCLE] Quitting while the model is still busy"));
    // A display that goes while the program is taken apart below ends the process at once.
    DisplayLossEnding::disarm();
    llm::EarlyModelLoad::discard();
    llm::EarlyModelLoad::waitUntilFreed();
    platform::AtspiAccessibility::waitForEarlyConnection();
    return 0;
}

} // namespace qb::app
