#pragma once
// The fixed catalogue of downloadable models and the pure rules built on it: the default entry,
// the recommendation for a hardware profile, the entry for writing in other languages, the entry a
// file on disk belongs to, the fit warning and where downloaded models live.
//
// Everything here is free of state apart from the catalogue, which is built once on first use
// (its descriptions localised in the locale current then). Any thread.
#include "LlamaLLM/HardwareProfile.h"
#include "LlamaLLM/LanguageResolver.h"
#include "LlamaLLM/ModelFormat.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qb::app {

enum class MultilingualStrength { strong, moderate, weak };

struct ModelOption {
    QString id;                 // stable key, lower case
    QString name;               // display name
    QString size;               // download size as display text; shown, never parsed
    QUrl downloadURL;           // pinned HTTPS location whose last path component is fileName
    QString fileName;           // name in the models folder; also matches a file to its entry
    QString sha256;             // digest of the complete file, 64 lower-case hex digits
    llm::ModelFormat modelFormat = llm::ModelFormat::gemmaInstruct;
    QString description;        // localised one-line description
    MultilingualStrength multilingualStrength = MultilingualStrength::strong;

    // Every field takes part, so entries differing only in description are different values.
    bool operator==(const ModelOption&) const = default;

    // The name without a trailing " IT", else without a trailing " Instruct"; whole otherwise.
    QString shortName() const;
};

size_t qHash(const ModelOption& option, size_t seed = 0);

// The three entries, in catalogue order.
const std::vector<ModelOption>& modelCatalog();

struct ModelRecommendation {
    QString id;
    QString sentence; // localised at each call
};

// By the profile's tier: lightweight → the Qwen entry, balanced → Gemma 3, highQuality → Gemma 4.
ModelRecommendation recommendedModelID(const llm::HardwareProfile& profile);

// The entry with id "gemma3-4b-it", else the first entry.
const ModelOption& defaultOption(std::span<const ModelOption> catalog = modelCatalog());
// The entry recommendedModelID names for the profile, else the first entry.
const ModelOption& recommendedOption(const llm::HardwareProfile& profile,
                                     std::span<const ModelOption> catalog = modelCatalog());
// The recommended entry when it writes other languages strongly, else the first strong entry,
// else the recommended entry.
const ModelOption& recommendedMultilingualOption(const llm::HardwareProfile& profile,
                                                 std::span<const ModelOption> catalog = modelCatalog());
// The entry whose fileName equals the path's last component (case-sensitive; the folder is
// ignored), or none.
std::optional<ModelOption> catalogEntry(const QString& modelPath,
                                        std::span<const ModelOption> catalog = modelCatalog());

// A localised warning that the model may not suit this machine, or none: on x86_64 for every
// entry but the lightweight one; on a highQuality machine never; elsewhere for "gemma4-e4b-it".
std::optional<QString> modelFitWarning(const ModelOption& option, const llm::HardwareProfile& profile);

// A note on the model choice for someone writing in a language other than English.
struct LanguageNote {
    QString text;
    bool isWarning = false; // warning: orange triangle, primary text; information: globe, secondary
    bool operator==(const LanguageNote&) const = default;
};

// The resolved code of the writing language for a suggestion-language setting ("auto", a code or
// "system") with an empty sample, and the display name of a code.
struct LanguageServices {
    std::function<QString(const QString& setting)> resolveCode;
    std::function<QString(const QString& code)> displayName;
};

// The language services over the resolver the rest of the program uses: "auto" is the system
// language as the resolver reads it (a POSIX locale is English), a chosen language its base code.
// The resolver outlives the services.
LanguageServices modelLanguageServices(const llm::LanguageResolver& resolver);

// "<dataRoot>/Models". Not created here; the downloader creates it before writing.
QString modelsDirectory();
// "<modelsFolder>/<fileName>" when anything exists there (a partial file or a folder counts);
// size and digest are not looked at.
std::optional<QString> downloadedPath(const ModelOption& option, const QString& modelsFolder);

// The text of a finished download whose digest differs from the catalogue's.
const QString& digestMismatchMessage();

// The catalogue's file names as model discovery in the settings store takes them.
ModelCatalogFiles catalogFiles(std::span<const ModelOption> catalog = modelCatalog());
// The catalogue's digests: files the model check may open without its helper process, since the
// downloader verified them against these values.
QSet<QString> catalogDigests(std::span<const ModelOption> catalog = modelCatalog());

} // namespace qb::app
