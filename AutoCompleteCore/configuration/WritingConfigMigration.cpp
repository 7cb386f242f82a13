#include "AutoCompleteCore/configuration/WritingConfigMigration.h"

#include "Base/text/CharacterProperties.h"

#include <QSet>

namespace qb::core::WritingConfigMigration {

namespace {

using base::text::trimmed;

struct SeedRow {
    const char16_t* suffix;
    const char16_t* name;
    const char16_t* emoji;
    const char16_t* colorID;
    std::int64_t sortIndex;
    const char16_t* prompt; // the row's texts, joined without separator
};

const SeedRow seedRows[] = {
    {u"01", u"Professional", u"\U0001F4BC", u"sky", 1,
     u"I write in a clear, professional tone, courteous and direct. "
     u"I use complete sentences and avoid slang and filler words. "
     u"Keep completions short, precise and businesslike."},
    {u"02", u"Friendly", u"\U0001F60A", u"sand", 2,
     u"I write in a warm, friendly tone, like a helpful colleague. "
     u"I use contractions and everyday words to keep things personal "
     u"and upbeat. "
     u"Keep completions short, natural and genuine."},
    {u"03", u"Concise", u"\u2702\uFE0F", u"teal", 3,
     u"I get straight to the point. I use short sentences, cut "
     u"unnecessary words and skip preambles. "
     u"Keep completions brief and direct."},
};

} // namespace

OverrideValue<QString> migratedLanguage(const QString& legacyLanguage)
{
    const QString t = trimmed(legacyLanguage);
    if (t.isEmpty() || base::text::lowercased(t) == u"auto")
        return OverrideValue<QString>::inherit();
    return OverrideValue<QString>::value(t);
}

QUuid seededStyleID(const QString& suffix)
{
    const QUuid id = QUuid::fromString(QStringLiteral("5EED0000-0000-4000-A000-0000000000") + suffix);
    return id.isNull() ? QUuid::createUuid() : id;
}

QList<WritingStyle> seededStyles(const std::optional<QString>& writerLine)
{
    const QString line = writerLine ? trimmed(*writerLine) : QString();
    const QString prefix = line.isEmpty() ? QString() : line + u' ';
    QList<WritingStyle> styles;
    for (const SeedRow& row : seedRows) {
        styles.append(WritingStyle(seededStyleID(QString::fromUtf16(row.suffix)),
                                   QString::fromUtf16(row.name), QString::fromUtf16(row.emoji),
                                   QString::fromUtf16(row.colorID),
                                   prefix + QString::fromUtf16(row.prompt), {}, {}, {}, {}, {}, {},
                                   /*isDefault*/ false, row.sortIndex, StyleOrigin::local,
                                   /*version*/ 1));
    }
    return styles;
}

Result migrate(const QString& legacyPrompt, const QString& legacyLanguage,
               const QStringList& legacySuppressedBundleIDs,
               const QHash<QString, QString>& displayNames, const std::optional<QString>& writerLine)
{
    Result result;
    result.styles.append(WritingStyle::makeDefault(legacyPrompt, migratedLanguage(legacyLanguage)));
    result.styles.append(seededStyles(writerLine));

    QSet<QString> seen;
    for (const QString& raw : legacySuppressedBundleIDs) {
        const QString bundleID = trimmed(raw);
        if (bundleID.isEmpty() || seen.contains(bundleID))
            continue;
        seen.insert(bundleID);
        // An empty or missing name becomes the identifier in the constructor.
        AppOverride o(bundleID, displayNames.value(bundleID));
        o.enableSuggestions = OverrideValue<bool>::value(false);
        result.appOverrides.append(std::move(o));
    }
    return result;
}

LegacySettings readLegacySettings(const SettingLookup& lookup)
{
    const auto stringValue = [&](const char* key) -> std::optional<QString> {
        const QVariant v = lookup(QString::fromLatin1(key));
        if (v.typeId() == QMetaType::QString)
            return v.toString();
        return std::nullopt;
    };

    LegacySettings s;
    s.userPrompt = stringValue(userPromptKey).value_or(QString());
    s.suggestionLanguage = stringValue(suggestionLanguageKey).value_or(QStringLiteral("auto"));
    const QVariant list = lookup(QString::fromLatin1(suppressedBundleIDsKey));
    if (list.typeId() == QMetaType::QStringList) {
        s.suppressedBundleIDs = list.toStringList();
    } else if (list.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : list.toList())
            if (item.typeId() == QMetaType::QString)
                s.suppressedBundleIDs.append(item.toString());
    }
    return s;
}

Result migrateFromSettings(const SettingLookup& lookup, const WriterLineBuilder& writerLine)
{
    const LegacySettings s = readLegacySettings(lookup);
    return migrate(s.userPrompt, s.suggestionLanguage, s.suppressedBundleIDs, {},
                   writerLine ? writerLine(s.suggestionLanguage) : std::nullopt);
}

} // namespace qb::core::WritingConfigMigration
