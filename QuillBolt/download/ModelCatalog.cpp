#include "QuillBolt/download/ModelCatalog.h"

#include "Base/io/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace qb::app {

namespace {

QString localized(const char* english) { return QCoreApplication::translate("QuillBolt", english); }

// The hub serves /organisation/repository/resolve/revision/file; the revision pins the published
// file the digest was taken of.
constexpr char kHub[] = "https://huggingface.co/";

struct Row {
    const char* id;
    const char* name;
    const char* size;
    const char* fileName;
    llm::ModelFormat format;
    MultilingualStrength strength;
    const char* description;
    const char* organisation;
    const char* repository;
    const char* revision;
    const char* sha256;
};

// Descriptions are translated at build time of the catalogue; the English text is the key.
constexpr Row kRows[] = {
    {"gemma3-4b-it", "Gemma 3 4B IT", "2.49 GB", "gemma-3-4b-it-Q4_K_M.gguf",
     llm::ModelFormat::gemmaInstruct, MultilingualStrength::strong,
     QT_TRANSLATE_NOOP("QuillBolt", "Best balance of speed and quality"),
     "ggml-org", "gemma-3-4b-it-GGUF", "d0976223747697cb51e056d85c532013931fe52e",
     "882e8d2db44dc554fb0ea5077cb7e4bc49e7342a1f0da57901c0802ea21a0863"},
    {"gemma4-e4b-it", "Gemma 4 E4B IT", "5.15 GB", "gemma-4-E4B_q4_0-it.gguf",
     llm::ModelFormat::gemma4Turn, MultilingualStrength::strong,
     QT_TRANSLATE_NOOP("QuillBolt", "Higher quality option for more powerful computers"),
     "google", "gemma-4-E4B-it-qat-q4_0-gguf", "7edc6763a77bbca236126a361613b834c5ea0f7a",
     "e8b6a059ba86947a44ace84d6e5679795bc41862c25c30513142588f0e9dba1d"},
    {"qwen3-1.7b-instruct", "Qwen 3 1.7B Instruct", "1.71 GB", "Qwen3-1.7B-Q8_0.gguf",
     llm::ModelFormat::chatml, MultilingualStrength::weak,
     QT_TRANSLATE_NOOP("QuillBolt", "Lightweight option for less powerful computers"),
     "Qwen", "Qwen3-1.7B-GGUF", "90862c4b9d2787eaed51d12237eafdfe7c5f6077",
     "061b54daade076b5d3362dac252678d17da8c68f07560be70818cace6590cb1a"},
};

const QString kDefaultID = QStringLiteral("gemma3-4b-it");
const QString kLightweightID = QStringLiteral("qwen3-1.7b-instruct");
const QString kLargeID = QStringLiteral("gemma4-e4b-it");

} // namespace

QString ModelOption::shortName() const
{
    for (const QString& suffix : {QStringLiteral(" IT"), QStringLiteral(" Instruct")})
        if (name.endsWith(suffix))
            return name.chopped(suffix.size());
    return name;
}

size_t qHash(const ModelOption& o, size_t seed)
{
    return qHashMulti(seed, o.id, o.name, o.size, o.downloadURL, o.fileName, o.sha256,
                      static_cast<int>(o.modelFormat), o.description, static_cast<int>(o.multilingualStrength));
}

const std::vector<ModelOption>& modelCatalog()
{
    static const std::vector<ModelOption> catalog = [] {
        std::vector<ModelOption> entries;
        for (const Row& r : kRows) {
            const QString url = QStringLiteral("%1%2/%3/resolve/%4/%5")
                                    .arg(QLatin1String(kHub), QLatin1String(r.organisation),
                                         QLatin1String(r.repository), QLatin1String(r.revision),
                                         QLatin1String(r.fileName));
            entries.push_back({QString::fromLatin1(r.id), QString::fromLatin1(r.name), QString::fromLatin1(r.size),
                               QUrl(url), QString::fromLatin1(r.fileName), QString::fromLatin1(r.sha256), r.format,
                               localized(r.description), r.strength});
        }
        return entries;
    }();
    return catalog;
}

ModelRecommendation recommendedModelID(const llm::HardwareProfile& profile)
{
    switch (profile.recommendedTier()) {
    case llm::RecommendedModelTier::lightweight:
        return {kLightweightID,
                localized("Recommended for your x86-64 computer — fastest for real-time autocomplete")};
    case llm::RecommendedModelTier::balanced:
        return {kDefaultID, localized("Recommended for your computer — the best balance of speed and quality")};
    case llm::RecommendedModelTier::highQuality:
        break;
    }
    return {kLargeID,
            localized("Recommended for your computer — enough memory to run the higher-quality model smoothly")};
}

const ModelOption& defaultOption(std::span<const ModelOption> catalog)
{
    for (const ModelOption& o : catalog)
        if (o.id == kDefaultID)
            return o;
    return catalog.front();
}

const ModelOption& recommendedOption(const llm::HardwareProfile& profile, std::span<const ModelOption> catalog)
{
    const QString id = recommendedModelID(profile).id;
    for (const ModelOption& o : catalog)
        if (o.id == id)
            return o;
    return catalog.front();
}

const ModelOption& recommendedMultilingualOption(const llm::HardwareProfile& profile,
                                                 std::span<const ModelOption> catalog)
{
    const ModelOption& recommended = recommendedOption(profile, catalog);
    if (recommended.multilingualStrength == MultilingualStrength::strong)
        return recommended;
    for (const ModelOption& o : catalog)
        if (o.multilingualStrength == MultilingualStrength::strong)
            return o;
    return recommended;
}

std::optional<ModelOption> catalogEntry(const QString& modelPath, std::span<const ModelOption> catalog)
{
    const QString name = QFileInfo(modelPath).fileName();
    for (const ModelOption& o : catalog)
        if (o.fileName == name)
            return o;
    return std::nullopt;
}

std::optional<QString> modelFitWarning(const ModelOption& option, const llm::HardwareProfile& profile)
{
    if (!profile.isArm64()) {
        if (option.id != kLightweightID)
            return localized("This model may run slowly on your x86-64 computer. For real-time suggestions, "
                             "the lightweight model is recommended.");
        return std::nullopt;
    }
    if (profile.recommendedTier() == llm::RecommendedModelTier::highQuality)
        return std::nullopt;
    if (option.id == kLargeID)
        return localized("This is a large model and may strain computers with limited memory. "
                         "The recommended model is a better fit for yours.");
    return std::nullopt;
}

QString modelsDirectory() { return SettingsManager::defaultModelsFolder(); }

std::optional<QString> downloadedPath(const ModelOption& option, const QString& modelsFolder)
{
    const QString path = QDir(modelsFolder).filePath(option.fileName);
    if (QFileInfo::exists(path))
        return path;
    return std::nullopt;
}

const QString& digestMismatchMessage()
{
    static const QString text = localized("The downloaded file doesn't match the verified release. Please try "
                                          "again — and check for a QuillBolt update if it keeps happening.");
    return text;
}

ModelCatalogFiles catalogFiles(std::span<const ModelOption> catalog)
{
    ModelCatalogFiles files{defaultOption(catalog).fileName, {}};
    for (const ModelOption& o : catalog)
        files.fileNames.append(o.fileName);
    return files;
}

QSet<QString> catalogDigests(std::span<const ModelOption> catalog)
{
    QSet<QString> digests;
    for (const ModelOption& o : catalog)
        digests.insert(o.sha256);
    return digests;
}

LanguageServices modelLanguageServices(const llm::LanguageResolver& resolver)
{
    const llm::LanguageResolver* r = &resolver;
    return {[r](const QString& setting) { return r->resolve(std::nullopt, std::nullopt, setting).code; },
            [r](const QString& code) { return r->displayName(code); }};
}

} // namespace qb::app
