#include "QuillBolt/download/ModelDownloadPageModel.h"

#include "QuillBolt/download/ModelFileChoice.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace qb::app {

namespace {

QString localized(const char* english) { return QCoreApplication::translate("QuillBolt", english); }

} // namespace

ModelDownloadPageModel::ModelDownloadPageModel(Dependencies deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps))
{
    if (m_deps.catalog.empty())
        m_deps.catalog = modelCatalog();
    m_selectedModelID = recommendedOption(m_deps.profile, m_deps.catalog).id;
    connect(m_deps.downloader.get(), &ModelDownloadManager::stateChanged, this,
            &ModelDownloadPageModel::onDownloaderChanged);
    if (m_deps.notifications)
        m_completed = m_deps.notifications->observe(kModelDownloadCompletedNotification,
                                                    [this](const base::Notification& n) {
            const QVariant object = n.userInfo.value(kNotificationObjectKey);
            if (object.typeId() == QMetaType::QString)
                handleDownloadFinished(object.toString());
        });
    // A file of the user's own chosen elsewhere (the settings window) while the page shows.
    m_modelPathObserver = m_deps.settings->observe(SettingsManager::Property::modelPath, [this] {
        if (ownModelFile() && m_deps.setModelReady)
            m_deps.setModelReady(true);
        emit changed();
    });
    m_languageObserver =
        m_deps.settings->observe(SettingsManager::Property::suggestionLanguage, [this] { emit changed(); });
}

ModelDownloadPageModel::~ModelDownloadPageModel() = default;

std::optional<QString> ModelDownloadPageModel::currentModelPath() const
{
    if (auto resolved = m_deps.settings->resolvedModelPath())
        return resolved;
    return m_deps.settings->discoverDownloadedModel();
}

bool ModelDownloadPageModel::isSelectedModelInUse() const
{
    const auto path = currentModelPath();
    return path && QFileInfo(*path).fileName() == selectedModel().fileName;
}

void ModelDownloadPageModel::appeared()
{
    if (const auto path = currentModelPath())
        if (const auto entry = catalogEntry(*path, m_deps.catalog))
            setSelectedModelID(entry->id);
    // A file of the user's own stays the model until they pick a card.
    if (ownModelFile()) {
        if (m_deps.setModelReady)
            m_deps.setModelReady(true);
        return;
    }
    refreshModelReady();
}

std::optional<QString> ModelDownloadPageModel::ownModelFile() const
{
    const auto path = m_deps.settings->resolvedModelPath();
    if (!path || catalogEntry(*path, m_deps.catalog) || chosenModelFileProblem(*path, m_deps.catalog))
        return std::nullopt;
    return path;
}

void ModelDownloadPageModel::chooseModelFile(const QString& path)
{
    ChosenModelCheck::Options options = m_deps.fileCheck;
    options.catalog = m_deps.catalog;
    m_fileCheck = std::make_unique<ChosenModelCheck>(path, std::move(options));
    connect(m_fileCheck.get(), &ChosenModelCheck::changed, this, &ModelDownloadPageModel::onFileCheckChanged);
    emit changed();
}

void ModelDownloadPageModel::onFileCheckChanged()
{
    if (m_fileCheck->state() == ChosenModelCheck::State::passed) {
        const QString path = m_fileCheck->path();
        m_deps.settings->setModelPath(path);
        if (const auto entry = catalogEntry(path, m_deps.catalog))
            m_selectedModelID = entry->id;
        if (m_deps.setModelReady)
            m_deps.setModelReady(true);
    }
    emit changed();
}

std::optional<QString> ModelDownloadPageModel::fileCheckProgress() const
{
    return checkProgressLine(m_fileCheck.get());
}

std::optional<QString> ModelDownloadPageModel::chosenFileProblem() const
{
    return checkRefusalLine(m_fileCheck.get(), currentModelPath());
}

void ModelDownloadPageModel::refreshModelReady()
{
    bool ready = false;
    if (const auto path = downloadedPath(selectedModel(), m_deps.modelsFolder)) {
        m_deps.settings->setModelPath(*path);
        ready = true;
    } else {
        ready = isSelectedModelInUse() || ownModelFile().has_value();
    }
    if (m_deps.setModelReady)
        m_deps.setModelReady(ready);
}

void ModelDownloadPageModel::setSelectedModelID(const QString& id)
{
    if (id == m_selectedModelID)
        return;
    m_selectedModelID = id;
    if (!downloader().state().isIdle())
        downloader().setState(DownloadState::idle());
    m_didAutoAdvance = false;
    refreshModelReady();
    emit changed();
}

const ModelOption& ModelDownloadPageModel::selectedModel() const
{
    for (const ModelOption& o : m_deps.catalog)
        if (o.id == m_selectedModelID)
            return o;
    return recommendedOption(m_deps.profile, m_deps.catalog);
}

std::vector<ModelDownloadPageModel::Card> ModelDownloadPageModel::cards() const
{
    const QString recommended = recommendedModelID(m_deps.profile).id;
    std::vector<Card> cards;
    for (const ModelOption& o : m_deps.catalog) {
        const bool selected = o.id == m_selectedModelID;
        cards.push_back({o, selected, o.id == recommended,
                         selected ? modelFitWarning(o, m_deps.profile) : std::nullopt});
    }
    return cards;
}

QString ModelDownloadPageModel::recommendationSentence() const { return recommendedModelID(m_deps.profile).sentence; }

std::optional<LanguageNote> ModelDownloadPageModel::languageNote() const
{
    const QString code = m_deps.language.resolveCode(m_deps.settings->suggestionLanguage());
    if (code == QLatin1String("en"))
        return std::nullopt;
    const QString language = m_deps.language.displayName(code);
    const QString best = recommendedMultilingualOption(m_deps.profile, m_deps.catalog).shortName();
    const ModelOption& selected = selectedModel();
    switch (selected.multilingualStrength) {
    case MultilingualStrength::strong:
        return LanguageNote{localized("Writing in %1? %2 handles it best — we suggest keeping the recommended model.")
                                .arg(language, best),
                            false};
    case MultilingualStrength::weak:
        return LanguageNote{localized("%1 is English-first and weakest for %2. We recommend %3 for writing in %2.")
                                .arg(selected.shortName(), language, best),
                            true};
    case MultilingualStrength::moderate: break;
    }
    return LanguageNote{localized("For %1, %2 usually gives the most natural suggestions.").arg(language, best), false};
}

ModelDownloadPageModel::Block ModelDownloadPageModel::block() const
{
    switch (downloader().state().kind) {
    case DownloadState::Kind::downloading: return Block::progress;
    case DownloadState::Kind::completed: return Block::complete;
    case DownloadState::Kind::failed: return Block::failure;
    case DownloadState::Kind::idle: break;
    }
    return downloadedPath(selectedModel(), m_deps.modelsFolder) ? Block::alreadyDownloaded : Block::downloadButton;
}

QString ModelDownloadPageModel::downloadButtonText() const
{
    return localized("Download %1 Model").arg(selectedModel().size);
}

QString ModelDownloadPageModel::progressPercent() const { return progressPercentText(downloader().state().progress); }

void ModelDownloadPageModel::download() { downloader().startDownload(selectedModel()); }
void ModelDownloadPageModel::cancel() { downloader().cancelDownload(); }

void ModelDownloadPageModel::retry()
{
    ModelDownloadManager& d = downloader();
    d.setState(DownloadState::idle());
    if (d.currentDownloadURL())
        d.beginDownload(*d.currentDownloadURL());
}

void ModelDownloadPageModel::onDownloaderChanged()
{
    const DownloadState state = downloader().state();
    const bool kindChanged = state.kind != m_lastKind;
    m_lastKind = state.kind;
    if (kindChanged) {
        if (state.isCompleted())
            handleDownloadFinished(state.text);
        else if (state.isFailed() || state.isIdle())
            m_didAutoAdvance = false;
    }
    emit changed();
}

void ModelDownloadPageModel::handleDownloadFinished(const QString& path)
{
    m_deps.settings->setModelPath(path);
    const bool matches = QFileInfo(path).fileName() == selectedModel().fileName;
    if (m_deps.setModelReady)
        m_deps.setModelReady(matches);
    if (matches && !m_didAutoAdvance) {
        m_didAutoAdvance = true;
        if (m_deps.onAutoAdvance)
            m_deps.onAutoAdvance();
    }
    emit changed();
}

} // namespace qb::app
