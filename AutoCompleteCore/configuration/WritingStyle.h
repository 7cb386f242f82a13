#pragma once
// A named writing style: a tone instruction plus optional behaviour overrides that sit between
// the global settings and the per-application overrides. Plain value; safe to pass between
// threads.
#include "AutoCompleteCore/configuration/ConfigEnums.h"
#include "AutoCompleteCore/configuration/OverrideValue.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace qb::core {

class WritingStyle {
public:
    // Memberwise, in field order; every value is stored unchanged.
    WritingStyle(QUuid id, QString name, QString emoji, QString colorID, QString prompt,
                 OverrideValue<QString> language, OverrideValue<SuggestionFrequency> frequency,
                 OverrideValue<std::int64_t> maxWords, OverrideValue<SuggestionCadence> cadence,
                 OverrideValue<bool> continueAfterSentenceEnd,
                 OverrideValue<bool> spaceAfterAcceptedWords, bool isDefault, std::int64_t sortIndex,
                 StyleOrigin origin, std::int64_t version);

    // The style's identity; fixed at construction.
    const QUuid& id() const { return m_id; }

    QString name;
    QString emoji;    // one emoji, the style's avatar
    QString colorID;  // avatar colour name ("slate", "sky", …); not validated here
    QString prompt;   // the writing instruction; may be empty
    OverrideValue<QString> language;
    OverrideValue<SuggestionFrequency> frequency;
    OverrideValue<std::int64_t> maxWords;
    OverrideValue<SuggestionCadence> cadence;
    OverrideValue<bool> continueAfterSentenceEnd;
    OverrideValue<bool> spaceAfterAcceptedWords;
    bool isDefault;
    std::int64_t sortIndex;
    StyleOrigin origin;
    std::int64_t version; // 1 for every style this system creates

    bool operator==(const WritingStyle&) const = default;

    // The reserved identifier of the default style, "00000000-0000-4000-A000-0000000000DE".
    static const QUuid& defaultStyleID();
    static constexpr QStringView defaultName = u"General";
    static constexpr QStringView defaultEmoji = u"\u270D\uFE0F";
    static constexpr QStringView defaultColorID = u"slate";
    // Names earlier versions gave the default style ("Default", "Primary"); the settings layer
    // renames a default style that still carries one to `defaultName` on load.
    static const QSet<QString>& legacyDefaultNames();

    // The default style: reserved id, "General", "✍️", "slate", the given prompt and language,
    // every other behaviour field `inherit`, default flag set, sort index 0, local, version 1.
    static WritingStyle makeDefault(const QString& prompt, const OverrideValue<QString>& language);

    // The style with `id`; else the first default-flagged style; else the first style; nothing
    // only for an empty list.
    static std::optional<WritingStyle> lookup(const QList<WritingStyle>& styles,
                                              const std::optional<QUuid>& id);

private:
    QUuid m_id;
};

} // namespace qb::core
