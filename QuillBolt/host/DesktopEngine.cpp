#include "QuillBolt/host/DesktopEngine.h"

#include "Base/log/Logger.h"
#include "LlamaLLM/ModelFileCheck.h"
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
#include "Platform/linux/QtTextMeasurer.h"
#include "QuillBolt/host/CoreEngineHandle.h"

namespace qb::app {

namespace {

// The desktop every engine of this run is made over: the backend is chosen once, and it and the
// services around it live as long as the factory or any engine made from it.
struct LinuxDesktop {
    std::unique_ptr<platform::LinuxDesktopBackend> backend;
    platform::LinuxFileProbe files;
    platform::FontconfigFontCatalog fonts;
    platform::QtTextMeasurer measurer;
    platform::QtOverlayWindowing windowing;
    platform::QtOverlaySystemEvents systemEvents;
    core::CompletionPipeline::Services services;
    std::shared_ptr<const platform::SpellChecker> spellChecker;

    explicit LinuxDesktop(std::unique_ptr<platform::LinuxDesktopBackend> chosen) : backend(std::move(chosen))
    {
        services.languageRecognizer = std::make_shared<platform::Cld2LanguageRecognizer>();
        services.localeServices = std::make_shared<platform::LinuxLocaleServices>();
        services.userAccount = std::make_shared<platform::LinuxUserAccount>();
        services.hardwareInfo = std::make_shared<platform::LinuxHardwareInfo>();
        services.sentenceTokenizer = std::make_shared<platform::IcuSentenceTokenizer>();
        spellChecker = std::make_shared<platform::HunspellSpellChecker>();
        services.spellChecker = spellChecker;
    }

    core::Engine::Platform platformFor(base::MainLoop& loop)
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
        p.systemEvents = &systemEvents;
        p.pipelineServices = services;
        p.spellChecker = spellChecker.get();
        return p;
    }
};

struct DesktopChoice {
    bool chosen = false;
    std::shared_ptr<LinuxDesktop> desktop;
    QString problem;
};

} // namespace

EngineFactory desktopEngineFactory(base::MainLoop& loop, base::NotificationCenter&)
{
    auto choice = std::make_shared<DesktopChoice>();
    return [&loop, choice](const EngineCreation& creation) -> std::shared_ptr<EngineHandle> {
        if (!choice->chosen) {
            choice->chosen = true;
            auto made = platform::chooseDesktopBackend(loop);
            if (made.backend)
                choice->desktop = std::make_shared<LinuxDesktop>(std::move(made.backend));
            else
                choice->problem = made.problem;
        }
        if (!choice->desktop) {
            base::Logger::warn(QStringLiteral("[LIFECYCLE] No engine: %1").arg(choice->problem));
            return nullptr;
        }
        // Model files that passed once are remembered across starts, so a start does not hash
        // and check the model again.
        EngineCreation remembering = creation;
        remembering.verifiedModelsPath = llm::ModelFileCheck::standardMemoryPath();
        return CoreEngineHandle::create(choice->desktop->platformFor(loop), remembering, choice->desktop);
    };
}

} // namespace qb::app
