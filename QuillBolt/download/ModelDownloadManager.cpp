#include "QuillBolt/download/ModelDownloadManager.h"

#include "Base/log/Logger.h"
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <mutex>
#include <thread>

namespace qb::app {

using base::Logger;

namespace {

// Like the platform's default request time-out: a transfer that receives nothing for this long
// fails as a transport error (and can be resumed).
constexpr int kIdleTimeoutMs = 60'000;
// Redirects followed for one request (the hub sends one, to its file store).
constexpr int kMaxRedirects = 10;

QString loggedDigest(const QString& digest) { return digest == QLatin1String("unreadable") ? digest : digest.left(12); }

struct ContentRange {
    qint64 first = -1;
    qint64 total = -1; // -1 when the server gives "*"
};

// "bytes <first>-<last>/<total or *>"; none for anything else.
std::optional<ContentRange> parseContentRange(const QByteArray& value)
{
    static const QRegularExpression rx(QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$)"));
    const auto m = rx.match(QString::fromLatin1(value));
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    ContentRange range;
    range.first = m.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    if (m.captured(3) != QLatin1String("*")) {
        range.total = m.captured(3).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return range;
}

// Check files being verified in this process. A transfer that finishes while an earlier one of the
// same name is still being verified gets a numbered name, so neither touches the other's bytes.
class CheckFiles {
public:
    static QString claim(const QString& path)
    {
        std::lock_guard lock(s_mutex);
        QString candidate = path;
        for (int n = 2; s_inUse.contains(candidate); ++n)
            candidate = path + QString::number(n);
        s_inUse.insert(candidate);
        return candidate;
    }
    static void release(const QString& path)
    {
        std::lock_guard lock(s_mutex);
        s_inUse.remove(path);
    }

private:
    static inline std::mutex s_mutex;
    static inline QSet<QString> s_inUse;
};

} // namespace

// The running transfer. `offset` bytes of the staging file came before this response; `received`
// counts what this response added.
struct ModelDownloadManager::Transfer {
    quint64 serial = 0;
    QUrl url;          // the URL the download began with: names the file and the resume record
    QUrl requestURL;   // where the current request goes (after redirects)
    int redirects = 0;
    QString fileName;
    QString staging;
    QString destination;
    std::optional<ModelOption> entry; // the catalogue entry whose digest the file must match
    std::unique_ptr<WritableFile> file;
    QPointer<QNetworkReply> reply;
    ResumeRecord resumeFrom;          // bytes > 0 while asking for the rest
    bool responseAccepted = false;
    bool responseRejected = false;    // status outside 200–299: the body is not written
    qint64 offset = 0;
    qint64 received = 0;
    qint64 expectedTotal = -1;        // whole-file length the server announced; -1 unknown
    qint64 responseLength = -1;       // body length this response announced; -1 unknown
    QString etag;
    QString lastModified;
    bool restarted = false;
    bool verifying = false;

    qint64 bytesOnDisk() const { return file ? file->position() : offset + received; }
};

// A verification result for the main thread.
struct ModelDownloadManager::Outcome {
    enum class Kind { fail, complete };
    quint64 serial = 0;
    Kind kind = Kind::fail;
    QString text;             // failure message or completed path
    bool clearResume = false;
};

struct ModelDownloadManager::Relay {
    std::mutex mutex;
    ModelDownloadManager* target = nullptr;

    void post(Outcome outcome)
    {
        std::lock_guard lock(mutex);
        if (!target)
            return;
        // A queued call whose receiver is destroyed before it runs is discarded by Qt.
        QMetaObject::invokeMethod(target, [t = target, outcome] { t->deliver(outcome); }, Qt::QueuedConnection);
    }
};

ModelDownloadManager::ModelDownloadManager(Dependencies deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_resume(m_deps.modelsFolder, *(m_deps.files ? m_deps.files
                                                   : (m_deps.files = std::make_shared<PosixDownloadFileOps>()))),
      m_relay(std::make_shared<Relay>())
{
    if (m_deps.catalog.empty())
        m_deps.catalog = modelCatalog();
    m_selectedModel = m_deps.initialSelection.value_or(m_deps.catalog.front());
    m_network = new QNetworkAccessManager(this);
    m_relay->target = this;
}

ModelDownloadManager::~ModelDownloadManager()
{
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->target = nullptr;
    }
    stopTransfer(/*keepForResume=*/true);
}

void ModelDownloadManager::setState(const DownloadState& state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void ModelDownloadManager::setSelectedModel(const ModelOption& option)
{
    if (option == m_selectedModel)
        return;
    m_selectedModel = option;
    emit selectedModelChanged();
}

QString ModelDownloadManager::pathIn(const QString& name) const { return QDir(m_deps.modelsFolder).filePath(name); }

void ModelDownloadManager::startDownload(const ModelOption& option)
{
    if (!m_state.isIdle() && !m_state.isFailed()) {
        Logger::info(QStringLiteral("[DOWNLOAD] startDownload ignored — state is ") + m_state.description());
        return;
    }
    setSelectedModel(option);
    m_currentURL = option.downloadURL;
    Logger::info(QStringLiteral("[DOWNLOAD] Starting download: %1 (%2) → %3").arg(option.name, option.size, option.fileName));
    Logger::info(QStringLiteral("[DOWNLOAD] URL: ") + option.downloadURL.toString(QUrl::FullyEncoded));
    beginDownload(option.downloadURL);
}

void ModelDownloadManager::beginDownload(const QUrl& url)
{
    // A transfer of an earlier begin is dropped without a trace; only cancel and failures keep
    // resume records.
    stopTransfer(/*keepForResume=*/false);
    DownloadFileOps& files = *m_deps.files;
    if (auto made = files.ensureDirectory(m_deps.modelsFolder); !made) {
        setState(DownloadState::failed(QStringLiteral("Could not create models directory: ") + made.error().message));
        return;
    }

    auto t = std::make_unique<Transfer>();
    t->serial = ++m_transferSerial;
    t->url = url;
    t->requestURL = url;
    t->fileName = downloadFileName(url);
    t->staging = pathIn(stagingFileName(t->fileName));
    t->destination = pathIn(t->fileName);
    t->entry = catalogEntry(t->destination, m_deps.catalog);

    std::optional<ResumeRecord> record = m_resume.take(url);
    const qint64 keep = record ? record->bytes : 0;
    auto opened = files.openForWriting(t->staging, keep);
    if (!opened) {
        Logger::error(QStringLiteral("[DOWNLOAD] Failed to save model: ") + opened.error().message);
        setState(DownloadState::failed(QStringLiteral("Failed to save model: ") + opened.error().message));
        return;
    }
    t->file = std::move(*opened);
    if (record && record->bytes > 0 && t->file->position() == record->bytes && !record->validator().isEmpty()) {
        Logger::info(QStringLiteral("[DOWNLOAD] Resuming with saved resume data"));
        t->resumeFrom = *record;
        t->offset = record->bytes;
        // Until the server answers, the kept bytes are vouched for by the old validator.
        t->etag = record->etag;
        t->lastModified = record->lastModified;
    } else if (t->file->position() != 0) {
        if (auto cut = t->file->truncate(0); !cut) {
            setState(DownloadState::failed(QStringLiteral("Failed to save model: ") + cut.error().message));
            return;
        }
    }
    m_transfer = std::move(t);
    setState(DownloadState::downloading(0));
    sendRequest();
}

void ModelDownloadManager::sendRequest()
{
    Transfer& t = *m_transfer;
    QNetworkRequest request(t.requestURL);
    // Redirects are followed here, one reply per response, so a reply's headers are always those of
    // one response, and Range/If-Range travel to the redirect target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kIdleTimeoutMs);
    // The body is stored byte for byte: no transparent decompression, so sizes and ranges are
    // those of the file itself.
    request.setRawHeader("Accept-Encoding", "identity");
    if (t.offset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(t.offset) + '-');
        request.setRawHeader("If-Range", t.resumeFrom.validator().toLatin1());
    }
    QNetworkReply* reply = m_network->get(request);
    t.reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &ModelDownloadManager::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &ModelDownloadManager::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ModelDownloadManager::onFinished);
}

void ModelDownloadManager::onMetaData()
{
    if (m_transfer && sender() == m_transfer->reply && !m_transfer->responseAccepted && !m_transfer->responseRejected
        && m_transfer->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        acceptResponse();
}

// Decides, once the final response's headers are in, where its body goes. Returns false when the
// reply was replaced (a restart from the first byte).
bool ModelDownloadManager::acceptResponse()
{
    Transfer& t = *m_transfer;
    QNetworkReply* reply = t.reply;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Not an HTTP response (a file URL): taken as a whole body.
    const int status = statusValue.isValid() ? statusValue.toInt() : 200;
    if (status >= 300 && status <= 399 && reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return true; // a redirect: the response it leads to decides
    if (status < 200 || status > 299) {
        t.responseRejected = true;
        return true;
    }
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).isValid()
        ? reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
        : -1;
    if (status == 206) {
        const auto range = parseContentRange(reply->rawHeader("Content-Range"));
        if (!range || range->first != t.offset) {
            Logger::warn(QStringLiteral("[DOWNLOAD] Server sent another range than asked for — restarting from the first byte"));
            restartFromZero();
            return false;
        }
        t.expectedTotal = range->total >= 0 ? range->total : (length >= 0 ? t.offset + length : -1);
    } else {
        if (t.offset > 0) {
            Logger::info(QStringLiteral("[DOWNLOAD] Server sent the whole file — restarting from the first byte"));
            if (auto cut = t.file->truncate(0); !cut) {
                Logger::error(QStringLiteral("[DOWNLOAD] Failed to save model: ") + cut.error().message);
                stopTransfer(false);
                failDownload(QStringLiteral("Failed to save model: ") + cut.error().message, false);
                return false;
            }
            t.offset = 0;
        }
        t.expectedTotal = length;
    }
    t.responseLength = length;
    const QString etag = QString::fromLatin1(reply->rawHeader("ETag"));
    t.etag = etag.startsWith(QLatin1String("W/")) ? QString() : etag; // If-Range needs a strong one
    t.lastModified = QString::fromLatin1(reply->rawHeader("Last-Modified"));
    t.responseAccepted = true;
    return true;
}

void ModelDownloadManager::followRedirect(const QUrl& target)
{
    Transfer& t = *m_transfer;
    const QString refused = ++t.redirects > kMaxRedirects ? QStringLiteral("too many redirects")
        : (t.requestURL.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"))
        ? QStringLiteral("redirected to an insecure address")
        : (target.scheme() != QLatin1String("https") && target.scheme() != QLatin1String("http"))
        ? QStringLiteral("redirected to an unsupported address")
        : QString();
    if (!refused.isEmpty()) {
        Logger::error(QStringLiteral("[DOWNLOAD] Redirect refused: %1 (%2)").arg(refused, target.toString()));
        stopTransfer(/*keepForResume=*/true);
        failDownload(QStringLiteral("Download failed: ") + refused, false);
        return;
    }
    t.reply->disconnect(this);
    t.reply->deleteLater();
    t.requestURL = target;
    sendRequest();
}

void ModelDownloadManager::restartFromZero()
{
    Transfer& t = *m_transfer;
    if (t.reply) {
        t.reply->disconnect(this);
        t.reply->abort();
        t.reply->deleteLater();
    }
    if (t.restarted) {
        stopTransfer(false);
        failDownload(QStringLiteral("Download failed: the server sent an unusable range"), true);
        return;
    }
    t.restarted = true;
    t.requestURL = t.url;
    t.redirects = 0;
    t.offset = 0;
    t.received = 0;
    t.resumeFrom = {};
    if (auto cut = t.file->truncate(0); !cut) {
        stopTransfer(false);
        failDownload(QStringLiteral("Failed to save model: ") + cut.error().message, false);
        return;
    }
    sendRequest();
}

void ModelDownloadManager::onReadyRead()
{
    if (!m_transfer || sender() != m_transfer->reply)
        return;
    Transfer& t = *m_transfer;
    if (!t.responseAccepted && !t.responseRejected && !acceptResponse())
        return;
    const QByteArray data = t.reply->readAll();
    if (t.responseRejected || !t.responseAccepted || data.isEmpty())
        return;
    if (auto written = t.file->write(data); !written) {
        Logger::error(QStringLiteral("[DOWNLOAD] Failed to save model: ") + written.error().message);
        stopTransfer(/*keepForResume=*/true);
        failDownload(QStringLiteral("Failed to save model: ") + written.error().message, false);
        return;
    }
    t.received += data.size();
    if (t.expectedTotal > 0)
        updateProgress(static_cast<double>(t.offset + t.received) / static_cast<double>(t.expectedTotal));
}

void ModelDownloadManager::onFinished()
{
    if (!m_transfer || sender() != m_transfer->reply)
        return;
    Transfer& t = *m_transfer;
    QNetworkReply* reply = t.reply;
    if (reply->error() == QNetworkReply::NoError && !t.responseAccepted && !t.responseRejected && !acceptResponse())
        return;
    if (reply->bytesAvailable() > 0 && reply->error() == QNetworkReply::NoError)
        onReadyRead();
    if (!m_transfer || m_transfer->reply != reply)
        return; // the last chunk failed to write and ended the transfer

    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (reply->error() == QNetworkReply::NoError && target.isValid() && statusValue.toInt() >= 300
        && statusValue.toInt() <= 399) {
        followRedirect(reply->url().resolved(target.toUrl()));
        return;
    }
    if (statusValue.isValid() && (statusValue.toInt() < 200 || statusValue.toInt() > 299)) {
        const QString code = QString::number(statusValue.toInt());
        Logger::error(QStringLiteral("[DOWNLOAD] Server returned HTTP %1 — not a valid model file").arg(code));
        stopTransfer(false);
        failDownload(QStringLiteral("Download failed: server returned HTTP ") + code, false);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString message = reply->errorString();
        stopTransfer(/*keepForResume=*/true);
        failDownload(message, false);
        return;
    }

    reply->disconnect(this);
    reply->deleteLater();
    t.reply = nullptr;
    if (t.responseLength >= 0 && t.received < t.responseLength) {
        // The connection ended inside the body: what arrived is sound and is kept for a resume.
        Logger::error(QStringLiteral("[DOWNLOAD] Connection ended after %1 of %2 bytes — keeping them to resume")
                          .arg(t.received)
                          .arg(t.responseLength));
        stopTransfer(/*keepForResume=*/true);
        failDownload(QStringLiteral("Download incomplete — please try again."), false);
        return;
    }
    const qint64 size = t.bytesOnDisk();
    t.file.reset(); // closed before it is checked and renamed
    if (t.expectedTotal > 0 && size < t.expectedTotal) {
        Logger::error(QStringLiteral("[DOWNLOAD] Truncated download: %1 of %2 expected bytes — discarding")
                          .arg(size)
                          .arg(t.expectedTotal));
        m_deps.files->remove(t.staging);
        m_transfer.reset();
        failDownload(QStringLiteral("Download incomplete — please try again."), true);
        return;
    }
    const QString check = CheckFiles::claim(pathIn(checkFileName(t.fileName)));
    if (auto aside = m_deps.files->rename(t.staging, check); !aside) {
        CheckFiles::release(check);
        Logger::error(QStringLiteral("[DOWNLOAD] Failed to save model: ") + aside.error().message);
        m_transfer.reset();
        failDownload(QStringLiteral("Failed to save model: ") + aside.error().message, false);
        return;
    }
    verifyInBackground(check);
}

// The digest and the rename run off the main thread: hashing a model takes seconds to minutes.
// The thread owns copies of what it needs, so it may outlive the manager (a passing file is then
// still stored, and the result reaches nobody).
void ModelDownloadManager::verifyInBackground(const QString& check)
{
    Transfer& t = *m_transfer;
    t.verifying = true;
    std::thread([files = m_deps.files, relay = m_relay, serial = t.serial, staging = check,
                 destination = t.destination, fileName = t.fileName, entry = t.entry] {
        struct Release {
            QString path;
            ~Release() { CheckFiles::release(path); }
        } release{staging};
        if (entry) {
            const auto computed = files->sha256Hex(staging);
            const QString digest = computed ? *computed : QStringLiteral("unreadable");
            if (digest != entry->sha256) {
                Logger::error(QStringLiteral("[DOWNLOAD] Digest mismatch for %1: got %2…, expected %3… — discarding")
                                  .arg(fileName, loggedDigest(digest), entry->sha256.left(12)));
                files->remove(staging);
                relay->post({serial, Outcome::Kind::fail, digestMismatchMessage(), true});
                return;
            }
            Logger::info(QStringLiteral("[DOWNLOAD] Digest verified for %1 (%2…)").arg(fileName, digest.left(12)));
        }
        if (auto moved = files->replace(staging, destination); !moved) {
            Logger::error(QStringLiteral("[DOWNLOAD] Failed to save model: ") + moved.error().message);
            files->remove(staging);
            relay->post({serial, Outcome::Kind::fail, QStringLiteral("Failed to save model: ") + moved.error().message,
                         false});
            return;
        }
        Logger::info(QStringLiteral("[DOWNLOAD] File moved to: %1 (size: %2 bytes)")
                         .arg(destination)
                         .arg(files->fileSize(destination).value_or(0)));
        relay->post({serial, Outcome::Kind::complete, destination, false});
    }).detach();
}

void ModelDownloadManager::deliver(const Outcome& outcome)
{
    const bool current = m_transfer && m_transfer->serial == outcome.serial;
    if (outcome.kind == Outcome::Kind::complete) {
        if (!current || !m_state.isDownloading()) {
            Logger::warn(QStringLiteral("[DOWNLOAD] Completion ignored — state is no longer .downloading"));
            return;
        }
        const bool digestChecked = m_transfer->entry.has_value();
        m_transfer.reset();
        if (digestChecked && m_deps.digestVerified)
            m_deps.digestVerified(outcome.text);
        completeDownload(outcome.text);
        return;
    }
    if (!current)
        return;
    m_transfer.reset();
    failDownload(outcome.text, outcome.clearResume);
}

void ModelDownloadManager::stopTransfer(bool keepForResume)
{
    if (!m_transfer)
        return;
    std::unique_ptr<Transfer> t = std::move(m_transfer);
    if (t->reply) {
        t->reply->disconnect(this);
        t->reply->abort();
        t->reply->deleteLater();
    }
    if (t->verifying)
        return; // the verification thread owns the staging file now
    const qint64 kept = t->bytesOnDisk();
    t->file.reset();
    const ResumeRecord record{t->url, kept, t->etag, t->lastModified};
    if (keepForResume && !t->responseRejected && kept > 0 && !record.validator().isEmpty())
        m_resume.save(record);
    else // bytes no later request can continue from (none, refused, or without a validator)
        m_deps.files->remove(t->staging);
}

void ModelDownloadManager::cancelDownload()
{
    stopTransfer(/*keepForResume=*/true);
    setState(DownloadState::idle());
}

void ModelDownloadManager::updateProgress(double fraction)
{
    if (m_state.isDownloading())
        setState(DownloadState::downloading(fraction));
}

void ModelDownloadManager::failDownload(const QString& message, bool clearingResumeData)
{
    if (!m_state.isDownloading())
        return;
    if (clearingResumeData)
        m_resume.clear();
    setState(DownloadState::failed(message));
}

void ModelDownloadManager::completeDownload(const QString& path)
{
    m_resume.clear();
    setState(DownloadState::completed(path));
    Logger::info(QStringLiteral("[DOWNLOAD] Setting SettingsManager.modelPath = ") + path);
    if (m_deps.settings) {
        m_deps.settings->setModelPath(path);
        QString resolved = m_deps.settings->resolvedModelPath().value_or(
            m_deps.settings->discoverDownloadedModel().value_or(QStringLiteral("(none)")));
        Logger::info(QStringLiteral("[DOWNLOAD] resolvedModelPath = ") + resolved);
    }
    Logger::info(QStringLiteral("[DOWNLOAD] Posting .modelDownloadCompleted notification"));
    if (m_deps.notifications)
        m_deps.notifications->post(kModelDownloadCompletedNotification, {{kNotificationObjectKey, path}});
}

QString DownloadState::description() const
{
    switch (kind) {
    case Kind::idle: return QStringLiteral("idle");
    case Kind::downloading: {
        QString number = QString::number(progress, 'g', 17);
        // The shortest text that reads back as the same value, with ".0" on whole numbers.
        for (int digits = 1; digits <= 17; ++digits) {
            const QString candidate = QString::number(progress, 'g', digits);
            if (candidate.toDouble() == progress) {
                number = candidate;
                break;
            }
        }
        if (!number.contains(u'.') && !number.contains(u'e') && !number.contains(u'n'))
            number += QStringLiteral(".0");
        return QStringLiteral("downloading(progress: %1)").arg(number);
    }
    case Kind::completed: return QStringLiteral("completed(path: \"%1\")").arg(text);
    case Kind::failed: break;
    }
    return QStringLiteral("failed(message: \"%1\")").arg(text);
}

QString progressPercentText(double progress)
{
    const double percent = progress * 100.0;
    const qint64 whole = std::isfinite(percent) ? static_cast<qint64>(percent) : 0;
    return QString::number(whole) + u'%';
}

} // namespace qb::app
