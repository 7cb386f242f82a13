#pragma once
// What the first-run model page shows and does, free of widgets: one card per catalogue entry
// with the recommendation and fit badges, a note for writing in other languages, and the download
// block that follows the page's own downloader.
//
// Without a network the page still leads on: the user may choose a GGUF file of their own, which
// becomes the model only when it passes the checks (ChosenModelCheck: a readable GGUF file whose
// name marks it instruction-tuned, or a catalogue file name, that the program's model check loads
// and runs in a child process); while the check runs the page says what it is doing, and a
// refused file is named with the whole reason and changes nothing: the model chosen before stays.
// A file of the user's own that is the configured model counts as a ready model.
//
// The page reports to its host through two callbacks: setModelReady (written on appearance, on
// every change of selection, on every finished download and on every chosen file) and onAutoAdvance (called once when a
// download of the selected model finishes; both the downloader's completion and the completion
// notification lead there, whichever comes first). Main thread only; every change of what is shown
// emits changed().
#include "LlamaLLM/HardwareProfile.h"
#include "QuillBolt/download/ChosenModelCheck.h"
#include "QuillBolt/download/ModelCatalog.h"
#include "QuillBolt/download/ModelDownloadManager.h"
#include "QuillBolt/stores/SettingsManager.h"

#include "Base/runtime/NotificationCenter.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb::app {

class ModelDownloadPageModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloadPageModel)

public:
    struct Dependencies {
        SettingsManager* settings = nullptr;
        base::NotificationCenter* notifications = nullptr; // the completion notification
        llm::HardwareProfile profile;
        LanguageServices language;
        QString modelsFolder;
        std::vector<ModelOption> catalog;                  // modelCatalog() when empty
        std::unique_ptr<ModelDownloadManager> downloader;  // the page's own
        std::function<void(bool)> setModelReady;
        std::function<void()> onAutoAdvance;
        // How a chosen file is checked (the catalogue is the page's).
        ChosenModelCheck::Options fileCheck;
    };

    explicit ModelDownloadPageModel(Dependencies deps, QObject* parent = nullptr);
    ~ModelDownloadPageModel() override;

    // Each time the page comes on screen: selects the entry of the current model file, if any,
    // and reports whether the selection is ready.
    void appeared();

    const QString& selectedModelID() const { return m_selectedModelID; }
    // A new selection clears a finished or failed outcome and reports readiness; picking an entry
    // whose file is already in the models folder makes it the configured model.
    void setSelectedModelID(const QString& id);
    const ModelOption& selectedModel() const;

    struct Card {
        ModelOption option;
        bool selected = false;
        bool recommended = false;           // badge "Recommended", help: recommendationSentence()
        std::optional<QString> fitWarning;  // badge "May be slow" on the selected card only
    };
    std::vector<Card> cards() const;
    // Cards ignore clicks while a download runs.
    bool cardsEnabled() const { return !downloader().state().isDownloading(); }
    QString recommendationSentence() const;
    std::optional<LanguageNote> languageNote() const;

    enum class Block { alreadyDownloaded, downloadButton, progress, complete, failure };
    Block block() const;
    QString downloadButtonText() const; // "Download <size> Model"
    QString progressPercent() const;
    ModelDownloadManager& downloader() const { return *m_deps.downloader; }

    void download();
    void cancel();
    void retry();

    // A model file the user chose: checked (fileCheckProgress() while that runs), then made the
    // model when it passes, else refused with the reason in chosenFileProblem(). A new choice
    // replaces a check still running.
    void chooseModelFile(const QString& path);
    // While a chosen file is checked: what is being done.
    std::optional<QString> fileCheckProgress() const;
    // The reason the last chosen file was refused, and that the model chosen before stays.
    std::optional<QString> chosenFileProblem() const;
    // The configured model when it is a usable file of the user's own (not a catalogue file name).
    std::optional<QString> ownModelFile() const;
    const QString& modelsFolder() const { return m_deps.modelsFolder; }

signals:
    void changed();

private:
    std::optional<QString> currentModelPath() const;
    bool isSelectedModelInUse() const;
    void refreshModelReady();
    void onDownloaderChanged();
    void handleDownloadFinished(const QString& path);
    void onFileCheckChanged();

    Dependencies m_deps;
    QString m_selectedModelID;
    bool m_didAutoAdvance = false;
    std::unique_ptr<ChosenModelCheck> m_fileCheck; // the last chosen file's
    DownloadState::Kind m_lastKind = DownloadState::Kind::idle;
    base::Subscription m_completed;
    base::Subscription m_modelPathObserver;
    base::Subscription m_languageObserver;
};

} // namespace qb::app
