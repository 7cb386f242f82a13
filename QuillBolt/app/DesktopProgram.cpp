#include "QuillBolt/app/DesktopProgram.h"

#include "Base/defaults/UserDefaults.h"
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "Base/runtime/NotificationCenter.h"
#include "Base/runtime/QtMainLoop.h"
#include "AutoCompleteCore/configuration/WritingConfigCodec.h"
#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "AutoCompleteCore/learning/LearningStore.h"
#include "AutoCompleteCore/usage/UsageInsightsCodec.h"
#include "Base/io/FileOps.h"
#include "LlamaLLM/EarlyModelLoad.h"
#include "LlamaLLM/LanguageResolver.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "LlamaLLM/ModelFormat.h"
#include "Platform/linux/AccessibilitySwitch.h"
#include "Platform/linux/AtspiAccessibility.h"
#include "Platform/linux/Cld2LanguageRecognizer.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/LinuxHardwareInfo.h"
#include "Platform/linux/LinuxProcessInfo.h"
#include "Platform/linux/LinuxLocaleServices.h"
#include "Platform/linux/LinuxUserAccount.h"
#include "Platform/linux/X11ConnectionLoss.h"
#include "Platform/linux/X11Selection.h"
#include "Platform/linux/X11Workspace.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/InterfaceLanguage.h"
#include "QuillBolt/app/MainThreadWatchdog.h"
#include "QuillBolt/app/SingleInstance.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/diagnostics/StatusTabFactory.h"
#include "QuillBolt/diagnostics/SystemReport.h"
#include "QuillBolt/diagnostics/SystemReportCopier.h"
#include "QuillBolt/download/ModelCatalog.h"
#include "QuillBolt/host/DesktopEngine.h"
#include "QuillBolt/host/DesktopHostWindows.h"
#include "QuillBolt/host/LinuxHostPlatform.h"
#include "QuillBolt/host/ModelLoadMarker.h"
#include "QuillBolt/host/ModelTabBinding.h"
#include "QuillBolt/host/QuillBoltAppDelegate.h"
#include "QuillBolt/insights/InsightsTab.h"
#include "QuillBolt/insights/UsageInsightsStore.h"
#include "QuillBolt/learning/LearningAppSource.h"
#include "QuillBolt/learning/LearningLink.h"
#include "QuillBolt/learning/LearningService.h"
#include "QuillBolt/learning/LearningTab.h"
#include "QuillBolt/onboarding/OnboardingPanel.h"
#include "QuillBolt/settings/CoreSettingsTabs.h"
#include "QuillBolt/settings/StyleNames.h"
#include "QuillBolt/settings/StyleTabFactories.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include <unistd.h>

namespace qb::app {

namespace {
// How long a quitting program waits for the model to stop.
constexpr int kTerminationDrainMs = 5000;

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

// --- the display going away ------------------------------------------------------------------------

// How long the program may take to save and stop once its display is gone, before it ends anyway.
constexpr int kDisplayLostDeadlineMs = 15000;

// Runs on the main thread, once, when the X display is gone; never returns.
std::function<void()>& displayLostEnding()
{
    static std::function<void()> ending;
    return ending;
}

bool g_endingWithoutDisplay = false;
// Set once the program is taken apart after a quit: no event loop runs any more, so a thread that
// notices the display going away ends the process itself.
std::atomic<bool> g_takingApart{false};
std::thread::id g_mainThread;

[[noreturn]] void endWithoutDisplay()
{
    bool& ending = g_endingWithoutDisplay;
    if (ending || !displayLostEnding()) {
        // Asked again from inside the ending itself (an X call it made noticed once more, and
        // must not return), or while the program starts or is taken apart: nothing more is saved.
        base::Logger::warn(ending ? QStringLiteral("[LIFECYCLE] The X display went away again while saving; ending now")
                                  : QStringLiteral("[LIFECYCLE] The X display went away; ending now"));
        std::fflush(nullptr);
        ::_exit(kDisplayLostExitStatus);
    }
    ending = true;
    displayLostEnding()();
    std::fflush(nullptr);
    ::_exit(kDisplayLostExitStatus);
}

// Qt's X11 platform says this just before it calls exit() on the main thread; the program ends in
// order instead.
QtMessageHandler g_previousMessageHandler = nullptr;
void watchForLostDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
    else
        std::cerr << message.toLocal8Bit().constData() << std::endl;
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))
        && std::this_thread::get_id() == g_mainThread)
        endWithoutDisplay();
}

// An Xlib call noticed that the display is gone. On the main thread the ending runs at once (that
// call must not return); another thread hands it to the main thread and then waits for the end.
void onConnectionLoss()
{
    if (std::this_thread::get_id() == g_mainThread)
        endWithoutDisplay();
    if (g_takingApart.load()) {
        std::fflush(nullptr);
        ::_exit(kDisplayLostExitStatus);
    }
    static std::atomic<bool> handedOver{false};
    if (handedOver.exchange(true))
        return;
    // Delivered by hand while the ending already runs: then it has nothing more to do.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (!g_endingWithoutDisplay)
                endWithoutDisplay();
        },
        Qt::QueuedConnection);
}

// --- the model first ---------------------------------------------------------------------------

// How long a model loaded early may wait for the engine to take it before it is freed.
constexpr int kEarlyModelUnclaimedMs = 30000;

// The model the settings choose starts loading before the toolkit and the rest of the program are
// built, with the settings the engine's model service will load it with; the service takes it
// (llm::EarlyModelLoad). Nothing starts for a model whose last load ended the program, nor for a
// file not verified before.
//
// While it loads, a note of its own (beside the host's note of a load in progress) names the
// model. A start that finds that note left behind hands it to the host as the host's own note, so
// the host learns that the last run ended while loading that model, and does not load it again.
void beginModelLoadEarly()
{
    const QString hostNote = ModelLoadMarker::standardPath();
    const QString earlyNote = hostNote + QStringLiteral(".early");
    if (QFileInfo::exists(earlyNote)) {
        if (QFileInfo::exists(hostNote) || !QFile::rename(earlyNote, hostNote))
            QFile::remove(earlyNote);
        return;
    }
    if (QFileInfo::exists(hostNote))
        return;
    base::UserDefaults stored{base::UserDefaults::standardFilePath()};
    stored.registerDefaults(SettingsManager::registeredDefaults());
    // Suggestions turned off: the engine starts without its model, so none is loaded for it.
    if (!stored.boolValue(SettingsManager::key(SettingsManager::Property::isEnabled)))
        return;
    const auto path = stored.stringValue(SettingsManager::key(SettingsManager::Property::modelPath));
    if (!path || !QFileInfo(*path).isFile())
        return;
    // Nor for a file the engine refuses by its name (not a catalogue model, nor named as an
    // instruction-tuned one).
    if (!catalogEntry(*path) && !llm::detectModelFormat(QFileInfo(*path).fileName()))
        return;
    platform::LinuxHardwareInfo hardware; // the configuration's callbacks are not kept
    core::CompletionPipeline::Options options;
    options.modelPath = *path;
    options.modelCheck.verifiedFilesPath = llm::ModelFileCheck::standardMemoryPath();
    const llm::LlamaServiceConfig config = core::CompletionPipeline::serviceConfig(options, hardware);
    if (!llm::ModelFileCheck(config.modelCheck).passesWithoutCheck(config.modelPath))
        return;
    // The note is not flushed to disk before the load begins: it has to outlive this process
    // only, should the load end it.
    auto note = std::make_shared<ModelLoadMarker>(earlyNote, QString(), ModelLoadMarker::Outlives::processCrash);
    note->loadStarting(*path);
    if (!llm::EarlyModelLoad::begin(config, [note] { note->loadEnded(); }))
        note->loadEnded();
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

QString displayLostSavedLine(const QStringList& saved, const QStringList& failed)
{
    const auto list = [](const QStringList& names) {
        if (names.size() < 2)
            return names.join(QString());
        return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
    };
    QString line = QStringLiteral("[LIFECYCLE] Ending without a display: ");
    if (!saved.isEmpty())
        line += QStringLiteral("saved ") + list(saved);
    if (!saved.isEmpty() && !failed.isEmpty())
        line += QStringLiteral("; ");
    if (!failed.isEmpty())
        line += QStringLiteral("could not save ") + list(failed);
    if (saved.isEmpty() && failed.isEmpty())
        line += QStringLiteral("nothing to save");
    return line;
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

// Everything the program is made of, in the order it is built (and the reverse of the order it
// goes): stores first, then the windows' factories and the shell, then the engine host.
struct DesktopProgram::Parts {
    QStringList arguments;
    SingleInstance* instance = nullptr;
    base::QtMainLoop loop;
    // Measures how long each turn of the main loop holds the main thread.
    MainThreadWatchdog watchdog{loop};
    LoopTurnHook turns{watchdog};
    base::NotificationCenter notifications{loop};
    base::UserDefaults defaults{base::UserDefaults::standardFilePath()};
    XdgAutostartLoginItem loginItem{XdgAutostartLoginItem::defaultAutostartFolder(),
                                    QDir(base::programDirectory()).filePath(QStringLiteral("quillbolt"))};
    SettingsManager settings{defaults, loginItem, SettingsManager::defaultModelsFolder(), catalogFiles()};
    // The stored interface language applies from this start on; every text below is built after it.
    std::unique_ptr<QTranslator> translator =
        installInterfaceTranslation(interfaceLocale(settings.appLanguage()), base::findResource);

    platform::Cld2LanguageRecognizer recognizer;
    platform::LinuxLocaleServices locale;
    llm::LanguageResolver resolver{recognizer, locale};
    platform::LinuxUserAccount account;
    WritingConfigStore styles{WritingConfigStore::defaultFolder(),
                              {loop, notifications, defaults, settings,
                               WritingConfigStore::defaultWriterLine(resolver, account), {}}};
    UsageInsightsStore usage{UsageInsightsStore::defaultFolder(), {loop, {}, {}}};

    // The program's own windows carry its desktop-file id; the host knows them by process id too.
    AppState state{base::Clock::system(), QGuiApplication::desktopFileName().isEmpty()
                                              ? std::optional<QString>(QStringLiteral("quillbolt"))
                                              : std::optional<QString>(QGuiApplication::desktopFileName())};
    DesktopAppCatalogue catalogue;
    AppSeedInstallCache installedSeeds{[this](const QString& id) { return catalogue.isInstalled(id); },
                                       base::Clock::system()};
    platform::HunspellSpellChecker spelling;
    LearningService learning{{loop, settings, styles, state, LearningService::defaultStoreLocation(),
                              LearningService::makeStoreFactory(loop, spelling, resolver), {}}};
    LearningAppSource learningForApps{learning};
    // The tabs are built only once the window opens, after the shell and the host exist.
    std::unique_ptr<DesktopShell> shell;
    ForwardingShellActions shellActions{[this]() -> ShellActions& { return *shell; }};
    std::unique_ptr<OnboardingPanel> onboarding;
    std::unique_ptr<QuillBoltLinkHandler> links;
    std::unique_ptr<QTimer> starting; // startInNextTurn()
    // The desktop the engines run on, chosen in a turn of its own before the start
    // (startInNextTurn); the factory takes it at the first engine, or chooses then.
    std::optional<DesktopForEnginesChoice> desktopAhead;

    // The engine host: owns the engine and everything that keeps it in step with the settings,
    // the memory, the permission, the frontmost application and the pause.
    SampledMemoryPressure pressure{loop, SampledMemoryPressure::procReader()};
    AccessibilityBusTrust trust;
    LogindSleepWatcher sleepWatcher;
    // The frontmost application and full-screen windows come from the window manager (EWMH);
    // without an X11 display only the screens are known.
    ScreensOnlyWorkspace screensOnly;
    std::unique_ptr<platform::X11Workspace> x11Workspace = platform::X11Workspace::open(loop);
    std::unique_ptr<DesktopHostWindows> hostWindows;
    platform::LinuxHardwareInfo hardwareInfo;
    platform::LinuxProcessInfo processInfo;
    QtReportClipboard clipboard;
    std::unique_ptr<QuillBoltAppDelegate> host;
    base::Subscription accessibilityBus;
    // A change the settings or the writing configuration could not save, shown in Status.
    base::Subscription settingsSaves;
    base::Subscription stylesSaves;
    void showSaveProblem() { state.setSettingsSaveProblem(defaults.saveProblem() ? defaults.saveProblem() : styles.saveProblem()); }

    Parts(QStringList args, SingleInstance* guard) : arguments(std::move(args)), instance(guard) {}
    ~Parts()
    {
        // The host goes first; the windows it was told about must not call it afterwards.
        if (shell)
            shell->routeThroughHost({});
        if (hostWindows) {
            hostWindows->setOnSettingsWindowClosed({});
            hostWindows->setOnReopen({});
        }
    }
    std::map<SettingsTab, SettingsTabFactory> tabFactories();
    void build();
};

std::map<SettingsTab, SettingsTabFactory> DesktopProgram::Parts::tabFactories()
{
    std::map<SettingsTab, SettingsTabFactory> tabs;
    tabs[SettingsTab::learning] = [this] {
        return new LearningTab(settings, learning, [this] { shell->openSettingsWindow(false, SettingsTab::apps); });
    };
    tabs[SettingsTab::insights] = [this] { return new InsightsTab(usage); };
    tabs[SettingsTab::model] = modelTabFactory(
        {state, settings, loop, notifications, thisMachineProfile(), modelLanguageServices(resolver), modelsDirectory(),
         llm::ModelFileCheck::standardMemoryPath()});
    addStyleTabFactories(tabs, {{styles, settings, notifications, resolver, account}, loop, state,
                                [this](SettingsTab tab) { shell->openSettingsWindow(false, tab); }});
    addCoreSettingsTabs(tabs, {settings, styles, state, shellActions, loop, notifications, catalogue, installedSeeds,
                               &learningForApps,
                               [this] {
                                   if (instance)
                                       relaunchProgram(*instance, QCoreApplication::applicationFilePath(), loop,
                                                       [this] { shell->quit(); });
                               },
                               [this] {
                                   if (SettingsWindow* window = shell->settingsWindow())
                                       window->close();
                               },
                               [] {
                                   const auto folder = base::findResource(QStringLiteral("translations"));
                                   return folder ? shippedInterfaceLanguages(*folder) : QStringList();
                               },
                               [this](const core::OverrideValue<QString>& language) {
                                   return autoGeneratedStylePrompt(
                                       language.isValue() ? std::optional<QString>(language.payload()) : std::nullopt,
                                       resolver, account);
                               }});
    // The status tab acts on the engine host, made after the shell (the tab is built later).
    addStatusTabFactory(tabs, {state, [this]() -> StatusActions& { return *host; }, loop, QStringLiteral(QB_APP_VERSION),
                               platform::a11yswitch::turnedOnHere});
    return tabs;
}

void DesktopProgram::Parts::build()
{
    if (defaults.isFileUnreadable())
        state.setUnreadableSettingsFile(base::UserDefaults::standardFilePath());
    showSaveProblem();
    settingsSaves = defaults.observeChanges([this](const QString&) {
        // The settings are changed on the main thread; a change from elsewhere shows with the next.
        if (loop.isMainThread())
            showSaveProblem();
    });
    stylesSaves = styles.observe(WritingConfigStore::Property::saveProblem, [this] { showSaveProblem(); });
    accessibilityBus = notifications.observe(kAccessibilityBusNotification, [this](const base::Notification& n) {
        state.setAccessibilityBusLost(!n.userInfo.value(QStringLiteral("available")).toBool());
    });
    onboarding = makeDesktopOnboardingPanel(
        {settings, loop, notifications, resolver, [this] { shell->quit(); },
         [this] { shell->openSettingsWindow(true, std::nullopt); },
         [this](bool modelTab) {
             shell->openSettingsWindow(false, modelTab ? std::optional(SettingsTab::model) : std::nullopt);
         }});
    shell = std::make_unique<DesktopShell>(DesktopShell::Services{
        state, settings, styles, notifications, loop, tabFactories(), {}, [this] { onboarding->show(); }});
    links = std::make_unique<QuillBoltLinkHandler>([this] { shell->openSettingsWindow(false, SettingsTab::learning); });

    platform::Workspace& workspace = x11Workspace ? static_cast<platform::Workspace&>(*x11Workspace) : screensOnly;
    hostWindows = std::make_unique<DesktopHostWindows>(*shell);
    host = std::make_unique<QuillBoltAppDelegate>(QuillBoltAppDelegate::Services{
        loop, notifications, settings, styles, state, HostLearning::bind(learning),
        [this](core::UsageEventKind kind, const QString& text, const std::optional<QString>& bundleID,
               const std::optional<QString>& appName) { usage.record(kind, text, bundleID, appName); },
        [this] { usage.flushNow(); },
        HostPlatform{pressure, trust, sleepWatcher, workspace, *hostWindows, &bootTimeSeconds, &anonymousResidentMiB,
                     [](const QString& name) -> std::optional<QString> {
                         const QByteArray key = name.toLocal8Bit();
                         if (!qEnvironmentVariableIsSet(key.constData()))
                             return std::nullopt;
                         return qEnvironmentVariable(key.constData());
                     }},
        desktopEngineFactory(loop, notifications, &defaults,
                             [this] {
                                 if (auto ahead = std::exchange(desktopAhead, std::nullopt))
                                     return std::move(*ahead);
                                 return chooseLinuxDesktop(loop, &notifications);
                             }),
        arguments, &clipboard,
        [this](const DiagnosticsHost& diagnostics) {
            return systemReportText(gatherSystemReportFacts(
                {state, settings, styles, learning, llm::HardwareProfile::current(hardwareInfo), processInfo,
                 base::Clock::system(), &diagnostics, QStringLiteral(QB_APP_VERSION), std::nullopt, &usage}));
        },
        ModelLoadMarker::standardPath(), llm::ModelFileCheck::standardMemoryPath()});
    hostWindows->setOnSettingsWindowClosed([this] { host->settingsWindowClosed(); });
    hostWindows->setOnReopen([this] { host->applicationShouldHandleReopen(false); });
    // From here on every way to the settings window (tray, shortcut, links, tabs) and the tray's
    // accessibility fix go through the host.
    shell->routeThroughHost({[this](bool selectGeneral, std::optional<SettingsTab> tab) {
                                 host->openSettingsWindow(selectGeneral, tab);
                             },
                             [this] { host->openAccessibilitySettings(); }});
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
    // A model loaded early that the engine does not load (or loads with other settings) is freed,
    // off the main thread.
    if (llm::EarlyModelLoad::isHeld()) {
        if (!m_parts->state.isModelLoading())
            llm::EarlyModelLoad::discard();
        else
            m_parts->loop.postAfter(kEarlyModelUnclaimedMs / 1000.0, [] { llm::EarlyModelLoad::discard(); });
    }
    if (const auto link = linkFromArguments(m_parts->arguments))
        m_parts->links->handle(*link);
}

void DesktopProgram::startInNextTurn(std::function<void()> started)
{
    // Zero timers, not posted calls: timers fire in the order they fall due, so what the loop has
    // due already (input, the watchdog's tick) goes first. The desktop (its X11 connections and
    // accessibility backend) is chosen in one turn, the program started in the next. The backend
    // takes over the connection to the accessibility bus begun as the toolkit came up; while that
    // is still being made (the bus's launcher and registry start on demand in a new session), the
    // loop keeps turning rather than waiting for it in the turn that chooses.
    constexpr int kConnectionCheckMs = 5;
    constexpr qint64 kConnectionWaitMs = 3000;
    auto& starting = m_parts->starting;
    starting = std::make_unique<QTimer>();
    starting->setSingleShot(true);
    QElapsedTimer since;
    since.start();
    QObject::connect(starting.get(), &QTimer::timeout, starting.get(),
                     [this, chosen = false, since, started = std::move(started)]() mutable {
        if (!chosen && platform::AtspiAccessibility::isConnectingEarly() && since.elapsed() < kConnectionWaitMs) {
            m_parts->starting->start(kConnectionCheckMs);
            return;
        }
        if (!chosen) {
            chosen = true;
            m_parts->desktopAhead = chooseLinuxDesktop(m_parts->loop, &m_parts->notifications);
            m_parts->starting->start(0);
            return;
        }
        start();
        if (started)
            started();
    });
    starting->start(0);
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
        beginModelLoadEarly();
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

    // Qt's own X connection is an Xlib display too: its loss must not end the process from Qt's
    // event thread either. From here on every Xlib connection of the process reports its loss,
    // those opened while the program starts among them.
    g_mainThread = std::this_thread::get_id();
    g_previousMessageHandler = qInstallMessageHandler(watchForLostDisplay);
    platform::x11::setConnectionLossHandler(onConnectionLoss);
    if (auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>())
        platform::x11::reportConnectionLoss(x11->display());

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
    // show on. Whichever notices first, Qt or one of the program's own X connections, starts it.
    displayLostEnding() = [&program, &instance] {
        base::Logger::warn(QStringLiteral("[LIFECYCLE] The X display went away; saving and quitting"));
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kDisplayLostDeadlineMs));
            std::fputs("quillbolt: saving took too long after the display went away; ending\n", stderr);
            ::_exit(kDisplayLostExitStatus);
        }).detach();
        instance->stopListening();
        instance->holdUntilExit();
        if (!program->terminateWithoutEventLoop(kTerminationDrainMs))
            base::Logger::warn(QStringLiteral("[LIFECYCLE] Quitting while the model is still busy"));
        // The program is not taken apart: its windows would need the display, and Qt ends the
        // process as soon as an event loop runs. What its stores hold goes to disk here instead.
        const DesktopProgram::ClosedStores closed = program->closeStores();
        const QString line = displayLostSavedLine(closed.saved, closed.failed);
        closed.failed.isEmpty() ? base::Logger::info(line) : base::Logger::warn(line);
        // The clipboard given back to the user outlives the program here too, where the display
        // only went away for this program.
        platform::X11Selection::keepAfterDisplayLoss();
    };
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
    displayLostEnding() = nullptr;
    g_takingApart.store(true);
    llm::EarlyModelLoad::discard();
    llm::EarlyModelLoad::waitUntilFreed();
    platform::AtspiAccessibility::waitForEarlyConnection();
    return 0;
}

} // namespace qb::app
