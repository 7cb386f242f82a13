#include "AutoCompleteCore/learning/LearningTypes.h"

#include "Base/text/Canonical.h"
#include "Base/text/CharacterProperties.h"

#include <QUrl>

#include <array>
#include <utility>

namespace qb::core {

namespace {

bool sameText(const QString& a, const QString& b)
{
    return base::text::canonicallyEqual(a, b);
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

template <class E, std::size_t N>
std::optional<E> fromTable(const std::array<std::pair<E, const char*>, N>& table, const QString& text)
{
    for (const auto& [value, stored] : table) {
        if (text == QLatin1String(stored))
            return value;
    }
    return std::nullopt;
}

template <class E, std::size_t N>
QString toText(const std::array<std::pair<E, const char*>, N>& table, E value)
{
    for (const auto& [v, stored] : table) {
        if (v == value)
            return QLatin1String(stored);
    }
    return {};
}

constexpr std::array<std::pair<LearningEventKind, const char*>, 7> kEventKinds{{
    {LearningEventKind::acceptFull, "accept_full"},
    {LearningEventKind::acceptWord, "accept_word"},
    {LearningEventKind::typeThrough, "type_through"},
    {LearningEventKind::dismiss, "dismiss"},
    {LearningEventKind::recallShown, "recall_shown"},
    {LearningEventKind::recallAccepted, "recall_accepted"},
    {LearningEventKind::recallRejected, "recall_rejected"},
}};

constexpr std::array<std::pair<LearnedPhraseKind, const char*>, 3> kPhraseKinds{{
    {LearnedPhraseKind::phrase, "phrase"},
    {LearnedPhraseKind::identity, "identity"},
    {LearnedPhraseKind::unknown, "unknown"},
}};

constexpr std::array<std::pair<PhraseRegion, const char*>, 2> kRegions{{
    {PhraseRegion::body, "body"},
    {PhraseRegion::closing, "closing"},
}};

} // namespace

std::optional<QString> LearningScope::domainFromURL(const std::optional<QString>& url)
{
    if (!url)
        return std::nullopt;
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    QString host = base::text::lowercased(parsed.host());
    if (host.isEmpty() || !host.contains(QLatin1Char('.')))
        return std::nullopt;
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host;
}

bool operator==(const LearningScope& a, const LearningScope& b)
{
    return sameText(a.bundleID, b.bundleID) && sameText(a.appName, b.appName)
        && sameText(a.windowTitle, b.windowTitle) && sameText(a.domain, b.domain)
        && sameText(a.fieldRole, b.fieldRole) && a.styleID == b.styleID
        && sameText(a.language, b.language);
}

QString storedValue(LearningEventKind kind) { return toText(kEventKinds, kind); }

std::optional<LearningEventKind> learningEventKindFromStored(const QString& text)
{
    return fromTable(kEventKinds, text);
}

bool operator==(const LearningEvent& a, const LearningEvent& b)
{
    return a.kind == b.kind && a.timestamp == b.timestamp && sameText(a.sessionID, b.sessionID)
        && a.scope == b.scope && sameText(a.textBefore, b.textBefore)
        && sameText(a.textInserted, b.textInserted) && sameText(a.textAfter, b.textAfter)
        && sameText(a.suggestion, b.suggestion) && a.phraseID == b.phraseID;
}

QString CompositionRecord::learningText() const
{
    if (typedText && !base::text::trimmed(*typedText, base::text::TrimSet::whitespaceAndNewlines).isEmpty())
        return *typedText;
    return text;
}

bool operator==(const CompositionRecord& a, const CompositionRecord& b)
{
    return sameText(a.sessionID, b.sessionID) && a.startedAt == b.startedAt && a.endedAt == b.endedAt
        && a.scope == b.scope && sameText(a.text, b.text) && sameText(a.typedText, b.typedText)
        && a.acceptedChars == b.acceptedChars && a.typedChars == b.typedChars
        && a.isComplete == b.isComplete;
}

bool operator==(const CompositionSnippet& a, const CompositionSnippet& b)
{
    return sameText(a.text, b.text) && sameText(a.bundleID, b.bundleID)
        && sameText(a.language, b.language) && a.endedAt == b.endedAt
        && sameText(a.sessionID, b.sessionID);
}

QString storedValue(LearnedPhraseKind kind) { return toText(kPhraseKinds, kind); }

std::optional<LearnedPhraseKind> learnedPhraseKindFromStored(const QString& text)
{
    return fromTable(kPhraseKinds, text);
}

LearnedPhraseKind learnedPhraseKindFromStoredLenient(const std::optional<QString>& text)
{
    if (text == QStringLiteral("phrase"))
        return LearnedPhraseKind::phrase;
    if (text == QStringLiteral("identity"))
        return LearnedPhraseKind::identity;
    return LearnedPhraseKind::unknown;
}

QString storedValue(PhraseRegion region) { return toText(kRegions, region); }

std::optional<PhraseRegion> phraseRegionFromStored(const QString& text)
{
    return fromTable(kRegions, text);
}

bool operator==(const LearnedPhrase& a, const LearnedPhrase& b)
{
    return a.id == b.id && sameText(a.text, b.text) && sameText(a.norm, b.norm)
        && sameText(a.language, b.language) && a.kind == b.kind && a.wordCount == b.wordCount
        && a.count == b.count && a.bodyCount == b.bodyCount && a.acceptedCount == b.acceptedCount
        && a.rejectedCount == b.rejectedCount && a.rejectedRecentCount == b.rejectedRecentCount
        && a.rejectedRecentAt == b.rejectedRecentAt && a.firstSeen == b.firstSeen
        && a.lastSeen == b.lastSeen && a.distinctDays == b.distinctDays
        && sameText(a.lastSeenDay, b.lastSeenDay) && a.scopeCounts == b.scopeCounts
        && a.forgotten == b.forgotten;
}

bool operator==(const LearningStats& a, const LearningStats& b)
{
    return a.eventCount == b.eventCount && a.compositionCount == b.compositionCount
        && a.phraseCount == b.phraseCount && a.stablePhraseCount == b.stablePhraseCount
        && a.wordCount == b.wordCount && a.appCount == b.appCount && a.oldestEntry == b.oldestEntry
        && a.fileSizeBytes == b.fileSizeBytes && a.schemaVersion == b.schemaVersion
        && a.quarantineCopyCount == b.quarantineCopyCount && a.rulesVersion == b.rulesVersion
        && a.logSizeBytes == b.logSizeBytes && a.orphanedSidecarCount == b.orphanedSidecarCount
        && sameText(a.lastError, b.lastError);
}

} // namespace qb::core
