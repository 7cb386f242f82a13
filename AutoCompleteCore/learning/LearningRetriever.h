#pragma once
// The two learned prompt blocks: recent compositions that share vocabulary with what is being
// written (recent context) and the phrases the user writes again and again (writer voice), with
// the query terms for the composition search. Pure functions, safe on any thread; lengths are
// user-perceived characters.
#include "AutoCompleteCore/learning/LearningTypes.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::core {

// Block hash: the count and then each text fed to one hasher; 0 for an empty list. Only tells
// blocks apart within one run of the program.
std::int64_t learnedBlockHash(const QStringList& texts);

struct RecentContextBlock {
    QStringList compositions;
    std::int64_t hash = 0;

    static const RecentContextBlock& empty();
    bool isEmpty() const { return compositions.isEmpty(); }
    friend bool operator==(const RecentContextBlock&, const RecentContextBlock&) = default;
};

struct WriterVoiceBlock {
    QStringList phrases;
    std::int64_t hash = 0;

    static const WriterVoiceBlock& empty();
    friend bool operator==(const WriterVoiceBlock&, const WriterVoiceBlock&) = default;
};

class LearningRetriever {
public:
    LearningRetriever() = delete;

    static constexpr qsizetype recentMaxItems = 3;
    static constexpr qsizetype recentMaxChars = 600;
    static constexpr double recentMinAge = 60.0;
    static constexpr qsizetype queryTailChars = 300;
    static constexpr qsizetype containmentMinChars = 20;
    static constexpr qsizetype minItemRoom = 24;
    static constexpr qsizetype voiceMaxPhrases = 8;
    static constexpr qsizetype voiceMaxChars = 400;
    static constexpr qsizetype voiceMinWords = 4;
    static constexpr qsizetype voiceMaxWords = 12;
    static constexpr qsizetype itemOverhead = 3;

    static const QSet<QString>& stopWords();

    // Lower-case words of at least 4 characters from the text's last 300 characters, stop words
    // left out, each once at its last occurrence; the last `limit` of them.
    static QStringList queryTerms(const QString& text, qsizetype limit);
    static RecentContextBlock recentContextBlock(const std::vector<CompositionSnippet>& snippets,
                                                 const QString& currentText, const std::optional<QString>& sessionID,
                                                 const std::optional<QString>& language,
                                                 const std::optional<QString>& bundleID, double now,
                                                 qsizetype itemLimit, qsizetype budget);
    // The body sentences of a composition that may be shown as context, joined; absent when none.
    static std::optional<QString> snippetText(const QString& text, const std::optional<QString>& language);
    // The text cut to `room` characters at a sentence end, else at a word with "…"; absent when
    // the result would be under 24 characters.
    static std::optional<QString> truncate(const QString& text, qsizetype room);
    static WriterVoiceBlock writerVoiceBlock(const std::vector<LearnedPhrase>& phrases,
                                             const std::optional<QString>& bundleID,
                                             const std::optional<QString>& language, double now, qsizetype limit,
                                             qsizetype budget);
    static bool isVoicePhrase(const LearnedPhrase& phrase);
};

} // namespace qb::core
