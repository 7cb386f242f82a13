#pragma once
// Checks that read one model output together with the text before the caret and decide whether
// the output is commentary about the text, a chat reply, the model's "no suggestion" marker, an
// address to the writer by name, or a copy of text the writer can already see.
//
// Pure functions over constant tables and regular expressions built once on first use; none of
// them logs (callers log what they decide). Any thread: the inference queue and the main thread
// call them. Every position and count is in user-perceived characters.
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace qb::platform {
class UserAccount;
}

namespace qb::core::SuggestionOutputGuards {

// Folds case and diacritics without a locale and splits at every character that is neither a
// letter nor a number, keeping the non-empty pieces: "O'Neil-Smith" → o, neil, smith.
QStringList nameTokens(const QString& text);

// The writer as name tokens of the account's full name. An empty identity switches the
// writer-address test off.
struct WriterIdentity {
    QStringList fullNameTokens;

    WriterIdentity() = default;
    explicit WriterIdentity(const QString& fullName) : fullNameTokens(nameTokens(fullName)) {}
    bool isEmpty() const { return fullNameTokens.isEmpty(); }
    bool operator==(const WriterIdentity&) const = default;

    // The process-wide identity, built from `account` by the first call and never refreshed
    // (later calls return it whatever account they pass). Thread-safe first use.
    static const WriterIdentity& current(const platform::UserAccount& account);
};

// What to do with an output that may address the writer by name.
struct WriterAddressOutcome {
    enum class Kind { keep, suppress, trim };
    Kind kind = Kind::keep;
    QString replacement; // for `trim`: the output without the writer's name at its end

    static WriterAddressOutcome keep() { return {}; }
    static WriterAddressOutcome suppress() { return {Kind::suppress, {}}; }
    static WriterAddressOutcome trim(QString text) { return {Kind::trim, std::move(text)}; }
    bool operator==(const WriterAddressOutcome&) const = default;
};

// The 32 lower-case sign-off phrases ("best regards", "cheers", "thank you", …).
const QStringList& signOffPhrases();

// Removes whitespace, "(" and "[" from the front; the flag is true when a bracket was removed.
std::pair<QString, bool> stripLeadingBrackets(const QString& text);

// The output talks about the text instead of continuing it ("This message describes…",
// "(No continuation needed.)").
bool isMetaCommentary(const QString& output, const QString& textBefore);

// The output carries the model's no-suggestion marker, even mangled ("[ no suggestion]").
bool containsNoSuggestionMarker(const QString& output);

// The text before the caret invites a reply (a question, or a request in its last sentence) and
// the output is shaped like a chat reply ("Sure, will do.").
bool isReplyShapedAssent(const QString& output, const QString& textBefore);

// keep, suppress (the output is the writer's full name, or only punctuation is left without it)
// or trim (the writer's name used as a vocative at the end of the output is removed).
WriterAddressOutcome writerAddressOutcome(const QString& output, const QString& textBefore,
                                          const WriterIdentity& identity);

// True when `text` holds `runLength` consecutive words that also occur, in the same order and
// adjacent, in `reference` (words: lower-cased runs of letters, marks and numbers).
bool containsVerbatimRun(const QString& text, const QString& reference, qsizetype runLength);
// An absent or empty reference gives false.
bool containsVerbatimRun(const QString& text, const std::optional<QString>& reference, qsizetype runLength);

// The text's last 48 characters end with a sign-off or an introducer ("my name is", "hi", "dear").
bool endsWithIntroducer(const QString& text);

} // namespace qb::core::SuggestionOutputGuards
