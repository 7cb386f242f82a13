#pragma once
// Builds the first writing configuration from the flat settings of earlier versions (one
// free-text prompt, one language, a list of applications with suggestions off): the default
// style carrying the old prompt and language, three ready-made styles, and one override per
// switched-off application. Pure; never fails.
#include "AutoCompleteCore/configuration/AppOverride.h"
#include "AutoCompleteCore/configuration/WritingStyle.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <optional>

namespace qb::core::WritingConfigMigration {

struct Result {
    QList<WritingStyle> styles;
    QList<AppOverride> appOverrides;

    bool operator==(const Result&) const = default;
};

// `legacyPrompt` is kept unchanged (not trimmed). Suppressed identifiers are trimmed of white
// space and line breaks, blanks and repeats skipped; each becomes an override with suggestions
// `value` false and the display name from `displayNames` (the identifier when it has none).
// `writerLine` starts every seeded style's prompt (see seededStyles).
Result migrate(const QString& legacyPrompt, const QString& legacyLanguage,
               const QStringList& legacySuppressedBundleIDs,
               const QHash<QString, QString>& displayNames, const std::optional<QString>& writerLine);

// Trimmed; blank or "auto" in any letter case gives `inherit`, anything else a value with its
// letter case kept.
OverrideValue<QString> migratedLanguage(const QString& legacyLanguage);

// The three seeded styles (a professional, a friendly and a concise tone), sort indexes 1-3.
// Each prompt starts with the trimmed writer line and one space, or with nothing when the line
// is absent or blank.
QList<WritingStyle> seededStyles(const std::optional<QString>& writerLine);

// "5EED0000-0000-4000-A000-0000000000" + `suffix` ("01", "02", "03"); a random UUID when that
// text is not a UUID.
QUuid seededStyleID(const QString& suffix);

// --- Reading the flat settings -----------------------------------------------------------------

// The flat settings keys the migration reads.
inline constexpr const char* userPromptKey = "quillbolt.userPrompt";
inline constexpr const char* suggestionLanguageKey = "quillbolt.suggestionLanguage";
inline constexpr const char* suppressedBundleIDsKey = "quillbolt.suppressedBundleIDs";

// A settings lookup: the stored value for a key, or an invalid QVariant when the key is unset.
using SettingLookup = std::function<QVariant(const QString& key)>;

// The default writer line (the user's full name in the writer's language) for a legacy language
// setting; supplied by the prompt layer. May return nothing.
using WriterLineBuilder = std::function<std::optional<QString>(const QString& legacyLanguage)>;

struct LegacySettings {
    QString userPrompt;            // "" when unset
    QString suggestionLanguage;    // "auto" when unset
    QStringList suppressedBundleIDs; // empty when unset
};

// Reads the three flat settings; a value that is unset or of another type reads as unset, and
// non-string entries of the identifier list are skipped.
LegacySettings readLegacySettings(const SettingLookup& lookup);

// migrate() over the flat settings, with no display names and the writer line the builder gives
// for the legacy language (none when no builder is given).
Result migrateFromSettings(const SettingLookup& lookup, const WriterLineBuilder& writerLine);

} // namespace qb::core::WritingConfigMigration
