#include "QuillBolt/host/ModelTabBinding.h"

#include "LlamaLLM/ModelFileCheck.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/settings/ModelTab.h"

#include <QObject>

#include <vector>

namespace qb::app {

namespace {

ModelScreenHealth screenHealth(const EngineHealth& health)
{
    switch (health.kind) {
    case EngineHealth::Kind::paused:
        return health.modelUnloaded ? ModelScreenHealth::pausedModelUnloaded : ModelScreenHealth::pausedModelResident;
    case EngineHealth::Kind::modelNotLoaded: return ModelScreenHealth::modelNotLoaded;
    case EngineHealth::Kind::accessibilityRevoked: return ModelScreenHealth::accessibilityRevoked;
    case EngineHealth::Kind::modelLoading: return ModelScreenHealth::modelLoading;
    case EngineHealth::Kind::lowMemory: return ModelScreenHealth::lowMemory;
    case EngineHealth::Kind::modelSleeping: return ModelScreenHealth::modelSleeping;
    case EngineHealth::Kind::healthy: return ModelScreenHealth::healthy;
    }
    return ModelScreenHealth::modelNotLoaded;
}

// Keeps the tab's model fed for as long as the tab lives.
class StatusFeed final : public QObject {
public:
    StatusFeed(AppState& state, ModelTabModel& model, QObject* parent) : QObject(parent)
    {
        using P = AppState::Property;
        for (P p : {P::isModelLoaded, P::isModelLoading, P::modelName, P::loadedModelPath, P::modelSize, P::modelError,
                    P::isEngineSuspendedByUser, P::engineHealth})
            m_subscriptions.push_back(state.observe(p, [&state, &model] { model.setStatus(modelScreenStatus(state)); }));
        model.setStatus(modelScreenStatus(state));
    }

private:
    std::vector<base::Subscription> m_subscriptions;
};

} // namespace

ModelScreenStatus modelScreenStatus(const AppState& state)
{
    ModelScreenStatus s;
    s.isModelLoaded = state.isModelLoaded();
    s.isModelLoading = state.isModelLoading();
    s.modelName = state.modelName();
    s.loadedModelPath = state.loadedModelPath();
    s.modelSize = state.modelSize();
    s.modelError = state.modelError();
    s.isEngineSuspendedByUser = state.isEngineSuspendedByUser();
    s.health = screenHealth(state.engineHealth());
    return s;
}

SettingsTabFactory modelTabFactory(ModelTabServices services)
{
    return [s = std::move(services)]() -> QWidget* {
        ModelDownloadManager::Dependencies download;
        download.modelsFolder = s.modelsFolder;
        download.settings = &s.settings;
        download.notifications = &s.notifications;
        // A catalogue file whose digest matched is a verified model: its first load skips the check.
        download.digestVerified = [memory = s.verifiedModelsPath](const QString& path) {
            llm::ModelFileCheck::remember(memory, path);
        };
        ModelTabModel::Dependencies deps;
        deps.settings = &s.settings;
        deps.loop = &s.loop;
        deps.profile = s.profile;
        deps.language = s.language;
        deps.modelsFolder = s.modelsFolder;
        deps.downloader = std::make_unique<ModelDownloadManager>(std::move(download));
        deps.fileCheck = chosenModelCheckOptions(s.verifiedModelsPath, s.profile);
        auto* model = new ModelTabModel(std::move(deps));
        auto* tab = new ModelTab(*model);
        // The feed goes first among the tab's children so it is gone before the model it feeds.
        new StatusFeed(s.state, *model, tab);
        model->setParent(tab);
        return tab;
    };
}

} // namespace qb::app
