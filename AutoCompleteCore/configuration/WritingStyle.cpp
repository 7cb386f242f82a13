#include "AutoCompleteCore/configuration/WritingStyle.h"

namespace qb::core {

WritingStyle::WritingStyle(QUuid id, QString name, QString emoji, QString colorID, QString prompt,
                           OverrideValue<QString> language,
                           OverrideValue<SuggestionFrequency> frequency,
                           OverrideValue<std::int64_t> maxWords,
                           OverrideValue<SuggestionCadence> cadence,
                           OverrideValue<bool> continueAfterSentenceEnd,
                           OverrideValue<bool> spaceAfterAcceptedWords, bool isDefault,
                           std::int64_t sortIndex, StyleOrigin origin, std::int64_t version)
    : name(std::move(name))
    , emoji(std::move(emoji))
    , colorID(std::move(colorID))
    , prompt(std::move(prompt))
    , language(std::move(language))
    , frequency(frequency)
    , maxWords(maxWords)
    , cadence(cadence)
    , continueAfterSentenceEnd(continueAfterSentenceEnd)
    , spaceAfterAcceptedWords(spaceAfterAcceptedWords)
    , isDefault(isDefault)
    , sortIndex(sortIndex)
    , origin(origin)
    , version(version)
    , m_id(id)
{
}

const QUuid& WritingStyle::defaultStyleID()
{
    static const QUuid id = QUuid::fromString(u"00000000-0000-4000-A000-0000000000DE");
    return id;
}

const QSet<QString>& WritingStyle::legacyDefaultNames()
{
    static const QSet<QString> names{QStringLiteral("Default"), QStringLiteral("Primary")};
    return names;
}

WritingStyle WritingStyle::makeDefault(const QString& prompt, const OverrideValue<QString>& language)
{
    return WritingStyle(defaultStyleID(), defaultName.toString(), defaultEmoji.toString(),
                        defaultColorID.toString(), prompt, language, {}, {}, {}, {}, {},
                        /*isDefault*/ true, /*sortIndex*/ 0, StyleOrigin::local, /*version*/ 1);
}

std::optional<WritingStyle> WritingStyle::lookup(const QList<WritingStyle>& styles,
                                                 const std::optional<QUuid>& id)
{
    if (id) {
        for (const WritingStyle& s : styles)
            if (s.id() == *id)
                return s;
    }
    for (const WritingStyle& s : styles)
        if (s.isDefault)
            return s;
    if (!styles.isEmpty())
        return styles.front();
    return std::nullopt;
}

} // namespace qb::core
