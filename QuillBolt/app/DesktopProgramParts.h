#pragma once
// What the desktop program is made of, and how it is built: the stores (in the XDG folders of
// the environment), the settings window's tabs, the tray, the setup assistant and the engine host,
// wired as the running program has them. Private to the desktop program.
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/DesktopStart.h"

#include "Base/defaults/UserDefaults.h"
#include "Base/io/Resources.h"
#include "Base/runtime/NotificationCenter.h"
#include "Base/runtime/QtMainLoop.h"
#include "LlamaLLM/LanguageResolver.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "Platform/linux/Cld2LanguageRecognizer.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/LinuxHardwareInfo.h"
#include "Platform/linux/LinuxProcessInfo.h"
#include "Platform/linux/LinuxLocaleServices.h"
#include "Platform/linux/LinuxUserAccount.h"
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
#include "QuillBolt/host/DesktopEngine.h"
#include "QuillBolt/host/DesktopHostWindows.h"
#include "QuillBolt/host/LinuxHostPlatform.h"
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


#include <QDir>
#include <QGuiApplication>
#include <QTranslator>

#include <map>
#include <memory>
#include <optional>

namespace qb::app {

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
    std::unique_ptr<DesktopStart> starting; // startInNextTurn()
    // The desktop the engines run on, chosen in a turn of its own before the start
    // (startInNextTurn); the factory takes it at the first engine, or chooses then.
    std::optional<DesktopForEnginesChoice> desktopAhead;

    // The engine host: owns the engine and everything that keeps it in step with the settings,
    // the memory, the permission, the frontmost application and the pause.
    SampledMemoryPressure pressure{loop, SampledMemoryPressure::procReader(), SampledMemoryPressure::procStallTrigger()};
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

} // namespace qb::app
