#pragma once
// What the settings window's Model tab shows and does, free of widgets: the current model and its
// state, the catalogue picker with recommendation, fit and language notes, the download block that
// follows the tab's own downloader, and the custom-model file.
//
// The tab's only lasting output is the settings store's modelPath; the host notices the change and
// restarts the engine. Everything about the running model comes from the host through
// setStatus(). Main thread only; every change of what is shown emits changed().
#include "LlamaLLM/HardwareProfile.h"
#include "QuillBolt/download/ChosenModelCheck.h"
#include "QuillBolt/download/ModelCatalog.h"
#include "QuillBolt/download/ModelDownloadManager.h"
#include "QuillBolt/stores/SettingsManager.h"

#include "Base/runtime/MainLoop.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb::app {

// The engine's health as the host derives it from its application state, first match: accessibility
// revoked, loading, paused (with or without the model resident), low memory, sleeping, healthy,
// not loaded.
enum class ModelScreenHealth {
    pausedModelUnloaded, pausedModelResident, modelNotLoaded, accessibilityRevoked, modelLoading, lowMemory,
    modelSleeping, healthy,
};

// The application state the model screens read; the host fills it and hands over every change.
struct ModelScreenStatus {
    bool isModelLoaded = false;
    bool isModelLoading = false;
    std::optional<QString> modelName;       // the loaded file's name without its extension
    std::optional<QString> loadedModelPath;
    std::optional<QString> modelSize;       // the host's size text for a file outside the catalogue
    std::optional<QString> modelError;      // the last model problem, for the user
    bool isEngineSuspendedByUser = false;
    ModelScreenHealth health = ModelScreenHealth::modelNotLoaded;
    bool operator==(const ModelScreenStatus&) const = default;
};

enum class StatusColor { green, orange, red, gray };

class ModelTabModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelTabModel)

public:
    struct Dependencies {
        SettingsManager* settings = nullptr;
        base::MainLoop* loop = nullptr;        // the completion row's 3 s return to the card
        llm::HardwareProfile profile;
        LanguageServices language;
        QString modelsFolder;
        std::vector<ModelOption> catalog;      // modelCatalog() when empty
        std::unique_ptr<ModelDownloadManager> downloader; // the tab's own
        // SHA-256 of a file as lower-case hex, or nothing when it cannot be read, answered on the
        // main thread, possibly later. Empty: computed on a worker thread.
        std::function<void(const QString& path, std::function<void(std::optional<QString>)> answer)> fileDigest;
        // How a chosen file is checked (the catalogue is the tab's).
        ChosenModelCheck::Options fileCheck;
    };

    explicit ModelTabModel(Dependencies deps, QObject* parent = nullptr);
    ~ModelTabModel() override;

    // --- Inputs -------------------------------------------------------------------------------
    void setStatus(const ModelScreenStatus& status);
    const ModelScreenStatus& status() const { return m_status; }
    // Each time the tab comes on screen: selects the entry of the current model file, if any.
    void shown();

    // --- Current Model ------------------------------------------------------------------------
    QString nameText() const;
    // A file named as a catalogue entry: its own size on disk, noted as not the catalogue's file
    // once its digest turns out different. Other files: the host's size text.
    QString sizeText() const;
    QString statusText() const;
    StatusColor statusColor() const;
    // The detail of the "Model not loaded" error callout, when it shows; for a configured file
    // refused by its name, followed by what the name was searched for.
    std::optional<QString> currentModelError() const;
    // loadedModelPath, else the resolved setting, else a downloaded catalogue model.
    std::optional<QString> currentModelPath() const;

    // --- Download Model -----------------------------------------------------------------------
    const std::vector<ModelOption>& catalog() const { return m_deps.catalog; }
    const QString& selectedModelID() const { return m_selectedModelID; }
    // Picking another entry cancels a running download, or clears a finished or failed outcome.
    void setSelectedModelID(const QString& id);
    const ModelOption& selectedModel() const;
    QString recommendedID() const;
    QString recommendationSentence() const;
    std::optional<QString> fitWarning() const;
    std::optional<LanguageNote> languageNote() const;

    enum class Block { modelCard, downloadButton, progress, completion, failure };
    Block block() const;
    ModelDownloadManager& downloader() const { return *m_deps.downloader; }
    // modelCard: whether the selected entry's file is the model in use.
    bool selectedModelIsActive() const;
    QString downloadButtonText() const;  // "Download <name>"
    QString progressLabel() const;       // "Downloading <name>..."
    QString progressPercent() const;
    struct Completion {
        enum class Kind { active, paused, error, loading } kind;
        QString text;
    };
    Completion completion() const;

    void download();
    void cancel();
    void retry();
    void useThisModel();

    // --- Custom Model -------------------------------------------------------------------------
    // The file row's name when the setting resolves to an existing file.
    std::optional<QString> customFileName() const;
    // The detail of the "Custom model not loaded" warning, shown in place of the status row; for a
    // file refused by its name, followed by what the name was searched for.
    std::optional<QString> customModelWarning() const;
    bool removeVisible() const { return customFileName().has_value(); }
    // A chosen file is checked first (ChosenModelCheck; fileCheckProgress() while that runs) and
    // stored only when it passes. One that cannot serve (unreadable, not a GGUF file, not
    // instruction-tuned by its name, or refused by the model check) is not stored: the model in
    // use stays chosen, and the whole reason, with that the model in use stays, is kept here for
    // the tab until the next choice. A new choice replaces a check still running.
    void chooseModelFile(const QString& path);
    std::optional<QString> fileCheckProgress() const;
    std::optional<QString> refusedFileReason() const;
    void removeCustomModel();

signals:
    void changed();

private:
    bool hasError() const;
    // The host's model error, followed by the name advice when the configured file is refused by
    // its name.
    QString withNameAdvice(const QString& error) const;
    bool completedModelIsActive() const;
    void onDownloaderChanged();
    void armCompletionReturn();
    // Starts the digest check of the current file when it carries a catalogue name and was not
    // checked as it is now on disk.
    void checkCatalogueDigest();
    void onFileCheckChanged();

    // The last digest check: the file as it was on disk, and whether it is the catalogue's file
    // (none while the check runs or when the file could not be read).
    struct DigestCheck {
        QString path;
        qint64 size = -1;
        qint64 modified = 0;
        std::optional<bool> isCatalogueFile;
    };

    Dependencies m_deps;
    ModelScreenStatus m_status;
    QString m_selectedModelID;
    base::Subscription m_modelPathObserver;
    base::Subscription m_languageObserver;
    base::Timer m_returnTimer;
    std::optional<bool> m_returnKey; // the active flag the running return was armed for
    DigestCheck m_digest;
    std::unique_ptr<ChosenModelCheck> m_fileCheck; // the last chosen file's
};

} // namespace qb::app
