#pragma once
// The stateless text functions of learning: the norm key under which every learned phrase is
// stored, merged and looked up, and the mining of one finished composition into phrase candidates
// and lexicon words.
//
// The norm key is a stored format (the unique key of the phrases table). Any change to these rules
// needs a new rules version (LearningStore::buildRulesVersion), at which the store re-keys its
// derived tables.
//
// Lengths and classes count user-perceived characters, classed by their first code point; no
// Unicode normalisation form is applied, so keys keep the code points as written. Lowercasing is
// the default, locale-independent full mapping. All functions are pure and safe on any thread;
// their tables are built once on first use.
#include "AutoCompleteCore/learning/LearningTypes.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qb::core {

// One phrase found in a composition.
struct PhraseCandidate {
    QString text;  // display text: white space collapsed, leading openers stripped, case kept
    QString norm;  // normalize() of the same sentence or clause
    LearnedPhraseKind kind = LearnedPhraseKind::phrase; // identity for personal details
    PhraseRegion region = PhraseRegion::body;           // clause candidates are always body
    qsizetype wordCount = 0;                            // words of norm

    friend bool operator==(const PhraseCandidate&, const PhraseCandidate&) = default;
};

// A learned word: its lower-cased key and its form as written.
struct LexiconWord {
    QString word;
    QString display;

    friend bool operator==(const LexiconWord&, const LexiconWord&) = default;
};

class PhraseMiner {
public:
    PhraseMiner() = delete;

    // The secret-shape test the miner refuses text with; the engine passes its secret gate.
    using SecretTest = std::function<bool(const QString&)>;
    using IsKnownWord = std::function<bool(const QString&)>;

    static constexpr qsizetype minimumWords = 3;
    static constexpr qsizetype maximumSentenceWords = 18;
    static constexpr qsizetype maximumClauseWords = 14;
    static constexpr qsizetype shortLineWords = 8;
    static constexpr qsizetype minimumLexiconLength = 3;
    static constexpr qsizetype maximumLexiconLength = 30;

    // Collapse white space, strip leading openers and trailing closers, trim, lowercase. Interior
    // punctuation stays; the result may be empty.
    static QString normalize(const QString& text);
    // normalize() without the closer stripping and the lowercasing.
    static QString displayText(const QString& text);

    // Sentences ended by ".", "!" or "?" (with trailing closers) before white space or the end.
    static QStringList sentences(const QString& text);
    // True when the text, without trailing quotes, brackets and spaces, ends in a terminator.
    static bool endsSentence(const QString& text);
    // Splits at ", ", "; ", ": ", " — ", " – ", " - ", in that order.
    static QStringList clauses(const QString& sentence);
    // Per trimmed, non-empty line: absent for a short header line, closing for short trailing
    // lines, body otherwise.
    static std::vector<std::optional<PhraseRegion>> lineRegions(const QStringList& lines);

    static bool isIdentityPhrase(const QString& text);
    static bool hasPromptMarkup(const QString& text);
    static bool isPlaceholderText(const QString& lowercasedText);

    // The function-word set of a language tag (en, en-GB, pt_BR ...), absent for unknown ones.
    static const QSet<QString>* functionWords(const std::optional<QString>& language);
    static const QSet<QString>& allFunctionWords();
    static bool containsFunctionWord(const QString& text, const std::optional<QString>& language);

    // False for machine-like text (log lines, paths, code, label-value lines).
    static bool isMineable(const QString& text, const std::optional<QString>& language);
    // False for text that may not become a candidate (links, addresses, secrets, numbers, markup,
    // placeholders, machine-like text).
    static bool isAcceptable(const QString& text, const std::optional<QString>& language,
                             const SecretTest& looksLikeSecret);

    // Candidates in order of discovery, unique by norm.
    static std::vector<PhraseCandidate> mine(const QString& text, const std::optional<QString>& language,
                                             const SecretTest& looksLikeSecret);
    // Unknown words of 3 to 30 letters (apostrophes and hyphens allowed), in order of first
    // occurrence, unique by lower-cased key.
    static std::vector<LexiconWord> lexiconWords(const QString& text, const IsKnownWord& isKnownWord);
};

} // namespace qb::core
