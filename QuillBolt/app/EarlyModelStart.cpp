#include "QuillBolt/app/EarlyModelStart.h"

#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "Base/defaults/UserDefaults.h"
#include "Base/runtime/MainLoop.h"
#include "LlamaLLM/EarlyModelLoad.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "LlamaLLM/ModelFormat.h"
#include "Platform/linux/LinuxHardwareInfo.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/download/ModelCatalog.h"
#include "QuillBolt/host/ModelLoadMarker.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace qb::app {

void EarlyModelStart::begin()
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

void EarlyModelStart::releaseUnclaimed(const AppState& state, base::MainLoop& loop)
{
    if (!llm::EarlyModelLoad::isHeld())
        return;
    if (!state.isModelLoading())
        llm::EarlyModelLoad::discard();
    else
        loop.postAfter(kUnclaimedMs / 1000.0, [] { llm::EarlyModelLoad::discard(); });
}

} // namespace qb::app
