#include "QuillBolt/settings/ModelTabModel.h"

#include "Base/io/FileIntegrity.h"
#include "QuillBolt/download/ModelFileChoice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

namespace qb::app {

namespace {

QString localized(const char* english) { return QCoreApplication::translate("QuillBolt", english); }

constexpr double kCompletionReturnSeconds = 3.0;

// Hashes on the shared thread pool and answers on the main thread.
void digestOnWorker(const QString& path, std::function<void(std::optional<QString>)> answer)
{
    QThreadPool::globalInstance()->start([path, answer = std::move(answer)]() mutable {
        const auto digest = base::FileIntegrity::sha256Hex(path);
        std::optional<QString> result = digest ? std::optional<QString>(*digest) : std::nullopt;
        QMetaObject::invokeMethod(QCoreApplication::instance(),
                                  [answer = std::move(answer), result] { answer(result); }, Qt::QueuedConnection);
    });
}

} // namespace

ModelTabModel::ModelTabModel(Dependencies deps, QObject* parent) : QObject(parent), m_deps(std::move(deps))
{
    if (m_deps.catalog.empty())
        m_deps.catalog = modelCatalog();
    m_selectedModelID = recommendedOption(m_deps.profile, m_deps.catalog).id;
    if (!m_deps.fileDigest)
        m_deps.fileDigest = digestOnWorker;
    m_modelPathObserver = m_deps.settings->observe(SettingsManager::Property::modelPath, [this] {
        checkCatalogueDigest();
        emit changed();
    });
    m_languageObserver =
        m_deps.settings->observe(SettingsManager::Property::suggestionLanguage, [this] { emit changed(); });
    connect(m_deps.downloader.get(), &ModelDownloadManager::stateChanged, this, &ModelTabModel::onDownloaderChanged);
    connect(m_deps.downloader.get(), &ModelDownloadManager::selectedModelChanged, this, &ModelTabModel::changed);
}

ModelTabModel::~ModelTabModel() = default;

void ModelTabModel::setStatus(const ModelScreenStatus& status)
{
    if (status == m_status)
        return;
    m_status = status;
    armCompletionReturn();
    checkCatalogueDigest();
    emit changed();
}

std::optional<QString> ModelTabModel::currentModelPath() const
{
    if (m_status.loadedModelPath)
        return m_status.loadedModelPath;
    if (auto resolved = m_deps.settings->resolvedModelPath())
        return resolved;
    return m_deps.settings->discoverDownloadedModel();
}

void ModelTabModel::shown()
{
    checkCatalogueDigest();
    if (const auto path = currentModelPath())
        if (const auto entry = catalogEntry(*path, m_deps.catalog))
            setSelectedModelID(entry->id);
}

// --- Current Model ------------------------------------------------------------------------------

QString ModelTabModel::nameText() const { return m_status.modelName.value_or(localized("None")); }

QString ModelTabModel::sizeText() const
{
    if (const auto path = currentModelPath()) {
        if (const auto entry = catalogEntry(*path, m_deps.catalog)) {
            // The catalogue's size is the download's; a file that merely carries its name may be
            // anything.
            const QFileInfo info(*path);
            if (!info.isFile())
                return entry->size;
            QString text = QLocale().formattedDataSize(info.size(), 2, QLocale::DataSizeSIFormat);
            if (m_digest.path == *path && m_digest.isCatalogueFile == false)
                text += localized(" — not the catalog’s %1 file").arg(entry->name);
            return text;
        }
    }
    return m_status.modelSize.value_or(QStringLiteral("—"));
}

void ModelTabModel::checkCatalogueDigest()
{
    const auto path = currentModelPath();
    const auto entry = path ? catalogEntry(*path, m_deps.catalog) : std::nullopt;
    const QFileInfo info(path.value_or(QString()));
    if (!entry || !info.isFile())
        return;
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    if (m_digest.path == *path && m_digest.size == info.size() && m_digest.modified == modified)
        return;
    m_digest = {*path, info.size(), modified, std::nullopt};
    QPointer<ModelTabModel> self = this;
    m_deps.fileDigest(*path, [self, path = *path, expected = entry->sha256, size = info.size(),
                              modified](std::optional<QString> digest) {
        if (!self || self->m_digest.path != path || self->m_digest.size != size || self->m_digest.modified != modified)
            return;
        self->m_digest.isCatalogueFile = digest ? std::optional<bool>(*digest == expected) : std::nullopt;
        emit self->changed();
    });
}

bool ModelTabModel::hasError() const { return m_status.modelError && !m_status.modelError->isEmpty(); }

QString ModelTabModel::statusText() const
{
    using H = ModelScreenHealth;
    if (m_status.isModelLoading)
        return localized("Loading...");
    switch (m_status.health) {
    case H::pausedModelUnloaded: return localized("Unloaded (paused)");
    case H::pausedModelResident: return localized("Ready (paused)");
    case H::lowMemory: return localized("Unloaded (low memory)");
    case H::modelSleeping: return localized("Sleeping — wakes when you type");
    default: break;
    }
    return m_status.isModelLoaded ? localized("Ready") : localized("Not loaded");
}

StatusColor ModelTabModel::statusColor() const
{
    using H = ModelScreenHealth;
    if (m_status.isModelLoading)
        return StatusColor::orange;
    switch (m_status.health) {
    case H::pausedModelUnloaded:
    case H::pausedModelResident:
    case H::lowMemory:
    case H::modelSleeping: return StatusColor::gray;
    default: break;
    }
    if (m_status.isModelLoaded)
        return StatusColor::green;
    return hasError() ? StatusColor::red : StatusColor::orange;
}

std::optional<QString> ModelTabModel::currentModelError() const
{
    if (hasError() && !m_status.isModelLoaded && !m_status.isModelLoading)
        return withNameAdvice(*m_status.modelError);
    return std::nullopt;
}

QString ModelTabModel::withNameAdvice(const QString& error) const
{
    if (const auto path = m_deps.settings->resolvedModelPath())
        if (const auto advice = instructionTunedNameAdvice(*path, m_deps.catalog))
            return error + QStringLiteral("\n\n") + *advice;
    return error;
}

// --- Download Model -----------------------------------------------------------------------------

void ModelTabModel::setSelectedModelID(const QString& id)
{
    if (id == m_selectedModelID)
        return;
    m_selectedModelID = id;
    ModelDownloadManager& d = downloader();
    if (d.state().isDownloading())
        d.cancelDownload();
    else if (d.state().isCompleted() || d.state().isFailed())
        d.setState(DownloadState::idle());
    emit changed();
}

const ModelOption& ModelTabModel::selectedModel() const
{
    for (const ModelOption& o : m_deps.catalog)
        if (o.id == m_selectedModelID)
            return o;
    return recommendedOption(m_deps.profile, m_deps.catalog);
}

QString ModelTabModel::recommendedID() const { return recommendedModelID(m_deps.profile).id; }
QString ModelTabModel::recommendationSentence() const { return recommendedModelID(m_deps.profile).sentence; }
std::optional<QString> ModelTabModel::fitWarning() const { return modelFitWarning(selectedModel(), m_deps.profile); }

std::optional<LanguageNote> ModelTabModel::languageNote() const
{
    const QString code = m_deps.language.resolveCode(m_deps.settings->suggestionLanguage());
    if (code == QLatin1String("en"))
        return std::nullopt;
    const QString language = m_deps.language.displayName(code);
    const QString recommended = recommendedMultilingualOption(m_deps.profile, m_deps.catalog).shortName();
    const ModelOption& selected = selectedModel();
    switch (selected.multilingualStrength) {
    case MultilingualStrength::strong: return std::nullopt;
    case MultilingualStrength::weak:
        return LanguageNote{localized("%1 is English-first and weakest for %2. We recommend %3 for writing in %2.")
                                .arg(selected.shortName(), language, recommended),
                            true};
    case MultilingualStrength::moderate: break;
    }
    return LanguageNote{localized("For %1, %2 usually gives the most natural suggestions.").arg(language, recommended),
                        false};
}

ModelTabModel::Block ModelTabModel::block() const
{
    const DownloadState& s = downloader().state();
    switch (s.kind) {
    case DownloadState::Kind::downloading: return Block::progress;
    case DownloadState::Kind::completed: return Block::completion;
    case DownloadState::Kind::failed: return Block::failure;
    case DownloadState::Kind::idle: break;
    }
    return downloadedPath(selectedModel(), m_deps.modelsFolder) ? Block::modelCard : Block::downloadButton;
}

bool ModelTabModel::selectedModelIsActive() const
{
    const auto path = currentModelPath();
    return path && QFileInfo(*path).fileName() == selectedModel().fileName;
}

QString ModelTabModel::downloadButtonText() const { return localized("Download %1").arg(selectedModel().name); }
QString ModelTabModel::progressLabel() const
{
    return localized("Downloading %1...").arg(downloader().selectedModel().name);
}
QString ModelTabModel::progressPercent() const { return progressPercentText(downloader().state().progress); }

bool ModelTabModel::completedModelIsActive() const
{
    const DownloadState& s = downloader().state();
    return s.isCompleted() && m_status.isModelLoaded
        && m_status.modelName == QFileInfo(s.text).completeBaseName();
}

ModelTabModel::Completion ModelTabModel::completion() const
{
    if (completedModelIsActive())
        return {Completion::Kind::active, localized("Download complete — model active")};
    if (m_status.isEngineSuspendedByUser)
        return {Completion::Kind::paused, localized("Downloaded — loads when QuillBolt resumes")};
    if (m_status.modelError && !m_status.isModelLoading)
        return {Completion::Kind::error, *m_status.modelError};
    return {Completion::Kind::loading, localized("Download complete — loading model…")};
}

void ModelTabModel::onDownloaderChanged()
{
    armCompletionReturn();
    emit changed();
}

// Once the downloaded model is active, the completion row shows for 3 s and then gives way to the
// model card; the wait restarts whenever the active flag changes and ends with the row.
void ModelTabModel::armCompletionReturn()
{
    const std::optional<bool> key =
        downloader().state().isCompleted() ? std::optional<bool>(completedModelIsActive()) : std::nullopt;
    if (key == m_returnKey)
        return;
    m_returnKey = key;
    m_returnTimer.cancel();
    if (key != true || !m_deps.loop)
        return;
    m_returnTimer = m_deps.loop->after(kCompletionReturnSeconds, [this] {
        if (downloader().state().isCompleted())
            downloader().setState(DownloadState::idle());
    });
}

void ModelTabModel::download() { downloader().startDownload(selectedModel()); }
void ModelTabModel::cancel() { downloader().cancelDownload(); }

void ModelTabModel::retry()
{
    ModelDownloadManager& d = downloader();
    d.setState(DownloadState::idle());
    if (d.currentDownloadURL())
        d.beginDownload(*d.currentDownloadURL());
}

void ModelTabModel::useThisModel()
{
    if (const auto path = downloadedPath(selectedModel(), m_deps.modelsFolder))
        m_deps.settings->setModelPath(*path);
}

// --- Custom Model -------------------------------------------------------------------------------

std::optional<QString> ModelTabModel::customFileName() const
{
    if (const auto path = m_deps.settings->resolvedModelPath())
        return QFileInfo(*path).fileName();
    return std::nullopt;
}

std::optional<QString> ModelTabModel::customModelWarning() const
{
    if (customFileName() && hasError() && m_status.isModelLoaded && !m_status.isModelLoading)
        return withNameAdvice(*m_status.modelError);
    return std::nullopt;
}

void ModelTabModel::chooseModelFile(const QString& path)
{
    ChosenModelCheck::Options options = m_deps.fileCheck;
    options.catalog = m_deps.catalog;
    m_fileCheck = std::make_unique<ChosenModelCheck>(path, std::move(options));
    connect(m_fileCheck.get(), &ChosenModelCheck::changed, this, &ModelTabModel::onFileCheckChanged);
    emit changed();
}

void ModelTabModel::onFileCheckChanged()
{
    if (m_fileCheck->state() == ChosenModelCheck::State::passed)
        m_deps.settings->setModelPath(m_fileCheck->path());
    emit changed();
}

std::optional<QString> ModelTabModel::fileCheckProgress() const
{
    return checkProgressLine(m_fileCheck.get());
}

std::optional<QString> ModelTabModel::refusedFileReason() const
{
    return checkRefusalLine(m_fileCheck.get(), currentModelPath());
}

void ModelTabModel::removeCustomModel()
{
    m_fileCheck.reset();
    m_deps.settings->setModelPath(std::nullopt);
    emit changed();
}

} // namespace qb::app
