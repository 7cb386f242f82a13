#pragma once
// The value records and enumerations of learning, shared by the engine (capture, mining, recall,
// prompt blocks), the learning store and the application. Plain values: copied freely, no
// references to services. The store binds and reads them column by column; only the three
// enumerations have a text form of their own, their stored value.
//
// Equality compares every field: texts by canonical equivalence, optionals equal when both absent
// or both present and equal, dates exactly.
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace qb::core {

// Where something was written. Stored as the scope columns of events and compositions.
struct LearningScope {
    std::optional<QString> bundleID;
    std::optional<QString> appName;
    std::optional<QString> windowTitle;
    std::optional<QString> domain;
    std::optional<QString> fieldRole;
    std::optional<QUuid> styleID;
    std::optional<QString> language;

    // The lower-case host of an http or https URL, without one leading "www."; absent for other
    // schemes, unparsable text, no host, or a host without a dot.
    static std::optional<QString> domainFromURL(const std::optional<QString>& url);

    friend bool operator==(const LearningScope&, const LearningScope&);
};

// What happened to a suggestion or recall; stored in snake case.
enum class LearningEventKind { acceptFull, acceptWord, typeThrough, dismiss, recallShown, recallAccepted, recallRejected };
QString storedValue(LearningEventKind kind);
// Strict: only the exact stored value converts.
std::optional<LearningEventKind> learningEventKindFromStored(const QString& text);

struct LearningEvent {
    LearningEventKind kind = LearningEventKind::acceptFull;
    double timestamp = 0; // seconds since 1970
    QString sessionID;
    LearningScope scope;
    std::optional<QString> textBefore;
    std::optional<QString> textInserted;
    std::optional<QString> textAfter;
    std::optional<QString> suggestion;
    std::optional<std::int64_t> phraseID;

    friend bool operator==(const LearningEvent&, const LearningEvent&);
};

// The text written in one field during one learning session, or an intermediate record of a
// session that goes on (isComplete false).
struct CompositionRecord {
    QString sessionID;
    double startedAt = 0;
    double endedAt = 0;
    LearningScope scope;
    QString text;
    std::optional<QString> typedText;
    std::int64_t acceptedChars = 0;
    std::int64_t typedChars = 0;
    bool isComplete = false;

    // typedText (untrimmed) when it holds more than white space and newlines, else text.
    QString learningText() const;

    friend bool operator==(const CompositionRecord&, const CompositionRecord&);
};

// A stored composition read back for prompt context.
struct CompositionSnippet {
    QString text;
    std::optional<QString> bundleID;
    std::optional<QString> language;
    double endedAt = 0;
    QString sessionID;

    friend bool operator==(const CompositionSnippet&, const CompositionSnippet&);
};

enum class LearnedPhraseKind { phrase, identity, unknown };
QString storedValue(LearnedPhraseKind kind);
// Strict: exactly "phrase", "identity" or "unknown".
std::optional<LearnedPhraseKind> learnedPhraseKindFromStored(const QString& text);
// Lenient read of a stored kind: anything but "phrase" and "identity" (absent, retired kinds such
// as "greeting", other capitalisation) is unknown.
LearnedPhraseKind learnedPhraseKindFromStoredLenient(const std::optional<QString>& text);

// Where in a text a phrase candidate was found.
enum class PhraseRegion { body, closing };
QString storedValue(PhraseRegion region);
std::optional<PhraseRegion> phraseRegionFromStored(const QString& text);

struct LearnedPhrase {
    std::int64_t id = 0;
    QString text;
    QString norm;
    std::optional<QString> language;
    LearnedPhraseKind kind = LearnedPhraseKind::phrase;
    std::int64_t wordCount = 0;
    std::int64_t count = 0;
    std::int64_t bodyCount = 0;
    std::int64_t acceptedCount = 0;
    std::int64_t rejectedCount = 0;
    std::int64_t rejectedRecentCount = 0;
    std::optional<double> rejectedRecentAt;
    double firstSeen = 0;
    double lastSeen = 0;
    std::int64_t distinctDays = 0;
    std::optional<QString> lastSeenDay;
    QMap<QString, std::int64_t> scopeCounts; // sightings per bundle identifier
    bool forgotten = false;

    friend bool operator==(const LearnedPhrase&, const LearnedPhrase&);
};

struct LearningStats {
    std::int64_t eventCount = 0;
    std::int64_t compositionCount = 0;
    std::int64_t phraseCount = 0;
    std::int64_t stablePhraseCount = 0;
    std::int64_t wordCount = 0;
    std::int64_t appCount = 0;
    std::optional<double> oldestEntry;
    std::int64_t fileSizeBytes = 0;
    std::int64_t schemaVersion = 0;
    std::int64_t quarantineCopyCount = 0;
    std::int64_t rulesVersion = 0;
    std::int64_t logSizeBytes = 0;
    std::int64_t orphanedSidecarCount = 0;
    std::optional<QString> lastError;

    bool isEmpty() const { return eventCount == 0 && compositionCount == 0 && phraseCount == 0; }
    bool hasStoredData() const { return !isEmpty() || quarantineCopyCount > 0; }

    friend bool operator==(const LearningStats&, const LearningStats&);
};

} // namespace qb::core
