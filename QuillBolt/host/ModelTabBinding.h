#pragma once
// The settings window's Model tab as the host builds it: the tab's own downloader and model, fed
// with the application state's model fields whenever they change. Main thread only.
#include "LlamaLLM/HardwareProfile.h"
#include "QuillBolt/download/ModelCatalog.h"
#include "QuillBolt/settings/ModelTabModel.h"
#include "QuillBolt/settings/SettingsWindow.h"

namespace qb::base { class MainLoop; class NotificationCenter; }

namespace qb::app {

class AppState;
class SettingsManager;

// The model fields of the application state with its engine health, as the model screens read them.
ModelScreenStatus modelScreenStatus(const AppState& state);

struct ModelTabServices {
    AppState& state;
    SettingsManager& settings;
    base::MainLoop& loop;
    base::NotificationCenter& notifications;
    llm::HardwareProfile profile;
    LanguageServices language;
    QString modelsFolder;
    // The memory of verified model files a downloaded catalogue model is entered in; empty: none.
    QString verifiedModelsPath;
};

SettingsTabFactory modelTabFactory(ModelTabServices services);

} // namespace qb::app
