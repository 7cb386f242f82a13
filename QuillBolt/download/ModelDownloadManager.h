#pragma once
// Downloads one model file into the models folder over HTTP(S), with progress, cancel and resume,
// and makes a verified file the selected model.
//
// The body streams into a staging file ("<name>.part") as it arrives. After the last byte the
// staging file is moved to "<name>.check" and checked there on a worker thread: its size against the length the server announced,
// then, for a catalogue file, its SHA-256 against the catalogue's digest. Only a file that passes
// is renamed over "<models>/<name>", so no unverified file ever sits under a model's name, not even
// while it is hashed or after a quit. The name is the sanitised last path component of the URL the
// download began with (never of a redirect target), so a resumed transfer keeps its name and check.
//
// A transfer that stops early (cancel, transport error, failed write, the manager destroyed) keeps
// its staging file and leaves a resume record (DownloadFiles.h) when the server gave a validator;
// the next begin of the same URL asks for the remaining bytes with Range/If-Range. A server that
// answers 200 instead (range ignored, or the file changed) is written from the first byte again.
//
// On success: `state` becomes completed(path), the resume files are removed, the settings store's
// modelPath is set to the path and "QuillBolt.modelDownloadCompleted" is posted with the path under
// the user-information key "object".
//
// Main thread only. Each screen owns its own instance; instances share only the models folder.
// Outcomes of the verification thread come back as queued calls that are dropped once the manager
// is gone or has moved on to another transfer.
#include "QuillBolt/download/DownloadFileOps.h"
#include "QuillBolt/download/DownloadFiles.h"
#include "QuillBolt/download/DownloadState.h"
#include "QuillBolt/download/ModelCatalog.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace qb::base {
class NotificationCenter;
}

namespace qb::app {

class SettingsManager;

inline const QString kModelDownloadCompletedNotification = QStringLiteral("QuillBolt.modelDownloadCompleted");
// The user-information key of the notification's object (the model file's path).
inline const QString kNotificationObjectKey = QStringLiteral("object");

class ModelDownloadManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloadManager)

public:
    struct Dependencies {
        QString modelsFolder;                     // modelsDirectory() in production
        SettingsManager* settings = nullptr;      // receives modelPath on completion
        base::NotificationCenter* notifications = nullptr;
        std::shared_ptr<DownloadFileOps> files;   // PosixDownloadFileOps when null
        std::vector<ModelOption> catalog;         // modelCatalog() when empty; digests and names
        std::optional<ModelOption> initialSelection; // the first catalogue entry when none
        // Told, on the main thread before the completion is announced, of a stored file whose
        // digest matched its catalogue entry; may be empty.
        std::function<void(const QString& path)> digestVerified;
    };

    explicit ModelDownloadManager(Dependencies deps, QObject* parent = nullptr);
    // A running transfer stops and leaves its resume record; a verification in progress finishes
    // on its own (a passing file is still stored) but reports to nobody.
    ~ModelDownloadManager() override;

    const DownloadState& state() const { return m_state; }
    // The screens set idle (retry, a new selection). Notifies only on a change.
    void setState(const DownloadState& state);
    const ModelOption& selectedModel() const { return m_selectedModel; }
    void setSelectedModel(const ModelOption& option);
    // The URL of the last started download; kept after it ends, for retry.
    const std::optional<QUrl>& currentDownloadURL() const { return m_currentURL; }
    const QString& modelsFolder() const { return m_deps.modelsFolder; }

    // From idle or failed: selects the entry and begins its download. Otherwise logs and ignores.
    void startDownload(const ModelOption& option);
    // Stops the transfer, keeping what arrived for a later resume, and returns to idle at once.
    // A file already being verified is still stored when it passes, but the state stays idle.
    void cancelDownload();
    // Begins downloading `url` whatever the state (the screens' retry, after setting idle),
    // resuming from a matching resume record. Leaves selectedModel and currentDownloadURL alone.
    void beginDownload(const QUrl& url);

signals:
    void stateChanged();
    void selectedModelChanged();

private:
    struct Transfer;
    struct Outcome;

    void sendRequest();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    bool acceptResponse();
    void followRedirect(const QUrl& target);
    void restartFromZero();
    void stopTransfer(bool keepForResume);
    void verifyInBackground(const QString& check);
    void deliver(const Outcome& outcome);
    void updateProgress(double fraction);
    void failDownload(const QString& message, bool clearingResumeData);
    void completeDownload(const QString& path);
    QString pathIn(const QString& name) const;

    Dependencies m_deps;
    ResumeFiles m_resume;
    DownloadState m_state;
    ModelOption m_selectedModel;
    std::optional<QUrl> m_currentURL;
    QNetworkAccessManager* m_network = nullptr;
    std::unique_ptr<Transfer> m_transfer;
    quint64 m_transferSerial = 0;
    // Lets the verification thread post back only while this manager exists.
    struct Relay;
    std::shared_ptr<Relay> m_relay;
};

} // namespace qb::app
