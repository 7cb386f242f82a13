#include "QuillBolt/host/DesktopEngine.h"

#include "AutoCompleteCore/context/ContextInspectorManager.h"
#include "AutoCompleteCore/overlay/ProcessOverlays.h"
#include "Base/defaults/UserDefaults.h"
#include "Base/io/Paths.h"
#include "Base/log/Logger.h"
#include "Base/runtime/NotificationCenter.h"
#include "Base/runtime/SerialQueue.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "Platform/linux/AtspiAccessibility.h"
#include "Platform/linux/Cld2LanguageRecognizer.h"
#include "Platform/linux/DesktopBackendChooser.h"
#include "Platform/linux/FontconfigFontCatalog.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/IcuSentenceTokenizer.h"
#include "Platform/linux/LinuxFileProbe.h"
#include "Platform/linux/LinuxHardwareInfo.h"
#include "Platform/linux/LinuxLocaleServices.h"
#include "Platform/linux/LinuxUserAccount.h"
#include "Platform/linux/QtOverlaySystemEvents.h"
#include "Platform/linux/QtOverlayWindowing.h"
#include "Platform/linux/X11ScreenPixels.h"
#include "Platform/linux/X11ShownWindows.h"
#include "Platform/linux/QtTextMeasurer.h"

#include <cstdlib>

namespace qb::app {

namespace {

// Qt's accessibility bridge (it shows this program's own windows to assistive tools) may subscribe
// to the registry's signals over its accessibility-bus connection just as that bus goes away (a
// restart of the bus). QtDBus 6.4 then asks, on its own thread, for the registry's owner with a call
// that could not be sent and hands libdbus the missing call to wait on; libdbus's argument checks
// end the process there by default. With those checks not fatal, libdbus refuses the argument and
// QtDBus answers the question as it does for any lost connection (an error reply), so the program
// lives through the restart. Set while the program loads, before any thread can read the
// environment; a value the user set is kept.
[[maybe_unused]] const bool g_dbusChecksNotFatal = ::setenv("DBUS_FATAL_WARNINGS", "0", 0) == 0;

// The Linux desktop every engine of this run is made over: the backend is chosen once, and it and
// the services around it live as long as the factory or any engine made from it.
class LinuxDesktop final : public DesktopForEngines {
public:
    explicit LinuxDesktop(std::unique_ptr<platform::LinuxDesktopBackend> chosen) : backend(std::move(chosen))
    {
        services.languageRecognizer = std::make_shared<platform::Cld2LanguageRecognizer>();
        services.localeServices = std::make_shared<platform::LinuxLocaleServices>();
        services.userAccount = std::make_shared<platform::LinuxUserAccount>();
        services.hardwareInfo = std::make_shared<platform::LinuxHardwareInfo>();
        services.sentenceTokenizer = std::make_shared<platform::IcuSentenceTokenizer>();
        spellChecker = platform::HunspellSpellChecker::ofSystem(base::io::cacheRoot());
        services.spellChecker = spellChecker;
    }

    core::Engine::Platform platformFor(base::MainLoop& loop) override
    {
        core::Engine::Platform p;
        p.loop = &loop;
        p.accessibility = backend->accessibility.get();
        p.eventTaps = backend->eventTaps.get();
        p.keys = backend->keySynthesis.get();
        p.pasteboard = backend->pasteboard.get();
        p.workspace = backend->workspace.get();
        p.files = &files;
        p.fonts = &fonts;
        p.fontRegistration = &fonts;
        p.measurer = &measurer;
        p.windowing = &windowing;
        p.screenPixels = [pixels = screenPixels](const QRect& rect) { return pixels->grab(rect); };
        p.shownByApplication = [shown = shownWindows](const QRect& rect, qint32 pid) { return shown->shownBy(pid, rect); };
        p.systemEvents = &systemEvents;
        p.pipelineServices = services;
        p.spellChecker = spellChecker.get();
        // The accessibility interface takes calls from any thread: the watcher's looks wait for
        // the applications here, never on the main thread.
        p.accessibilityLooks = [weak = std::weak_ptr(looks)](std::function<void()> job) {
            if (const auto queue = weak.lock())
                queue->async(std::move(job));
        };
        return p;
    }

private:
    std::unique_ptr<platform::LinuxDesktopBackend> backend;
    // Declared after the backend: it ends first, its queued looks run while the backend is there.
    std::shared_ptr<base::SerialQueue> looks =
        std::make_shared<base::SerialQueue>(QStringLiteral("ai.quillbolt.accessibility.look"), base::QueuePriority::userInitiated);
    platform::LinuxFileProbe files;
    platform::FontconfigFontCatalog fonts;
    platform::QtTextMeasurer measurer;
    platform::QtOverlayWindowing windowing;
    std::shared_ptr<platform::X11ScreenPixels> screenPixels = std::make_shared<platform::X11ScreenPixels>();
    std::shared_ptr<platform::X11ShownWindows> shownWindows = std::make_shared<platform::X11ShownWindows>();
    platform::QtOverlaySystemEvents systemEvents;
    core::CompletionPipeline::Services services;
    std::shared_ptr<const platform::SpellChecker> spellChecker;
};

// What the factory keeps for the whole process; the overlay objects go before the desktop whose
// windowing they use.
struct ProcessState {
    bool chosen = false;
    std::shared_ptr<DesktopForEngines> desktop;
    QString problem;
    std::unique_ptr<core::ProcessOverlays> overlays;
};

} // namespace

EngineFactory engineFactoryOver(base::MainLoop& loop, std::function<DesktopForEnginesChoice()> chooseDesktop,
                                std::function<bool(const QString& key)> boolDefault)
{
    auto state = std::make_shared<ProcessState>();
    return [&loop, state, chooseDesktop = std::move(chooseDesktop),
            boolDefault = std::move(boolDefault)](const EngineCreation& creation) -> std::shared_ptr<EngineHandle> {
        if (!state->chosen) {
            state->chosen = true;
            auto choice = chooseDesktop();
            state->desktop = std::move(choice.desktop);
            state->problem = choice.problem;
        }
        if (!state->desktop) {
            base::Logger::warn(QStringLiteral("[LIFECYCLE] No engine: %1").arg(state->problem));
            return nullptr;
        }
        core::Engine::Platform platform = state->desktop->platformFor(loop);
        if (!state->overlays)
            state->overlays = std::make_unique<core::ProcessOverlays>(loop, *platform.windowing, platform.workspace);
        platform.overlays = state->overlays.get();
        if (creation.contextInspectorEnabled)
            platform.inspector = &core::ContextInspectorManager::shared();
        EngineCreation c = creation;
        c.latchAuthorityDisabled = boolDefault && boolDefault(QStringLiteral("SlowSurfaceSuppressionDisabled"));
        // Model files that passed once are remembered across starts, so a start does not hash
        // and check the model again.
        c.verifiedModelsPath = llm::ModelFileCheck::standardMemoryPath();
        c.cacheFolder = base::io::cacheRoot();
        return CoreEngineHandle::create(std::move(platform), c, state);
    };
}

DesktopForEnginesChoice chooseLinuxDesktop(base::MainLoop& loop, base::NotificationCenter* notifications)
{
    auto made = platform::chooseDesktopBackend(loop);
    if (!made.backend)
        return {nullptr, made.problem};
    // The handler is called on the main loop only while the backend lives, and the backend goes
    // with the factory, before the program's notification center.
    if (made.backend->atspi && notifications)
        made.backend->atspi->setBusStateHandler([notifications](bool available) {
            notifications->post(kAccessibilityBusNotification, {{QStringLiteral("available"), available}});
        });
    return {std::make_shared<LinuxDesktop>(std::move(made.backend)), QString()};
}

EngineFactory desktopEngineFactory(base::MainLoop& loop, base::NotificationCenter& notifications,
                                   const base::UserDefaults* defaults, std::function<DesktopForEnginesChoice()> chooseDesktop)
{
    auto choose = chooseDesktop ? std::move(chooseDesktop)
                                : [&loop, &notifications] { return chooseLinuxDesktop(loop, &notifications); };
    std::function<bool(const QString&)> boolDefault;
    if (defaults)
        boolDefault = [defaults](const QString& key) { return defaults->boolValue(key); };
    return engineFactoryOver(loop, std::move(choose), std::move(boolDefault));
}

} // namespace qb::app
