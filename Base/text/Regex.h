#pragma once
// ICU regular expressions, compiled once. A Regex is immutable after construction and may be
// used from several threads at once (each call makes its own matcher). A pattern that fails to
// compile is logged as an error (with ICU's reason) when it is compiled, which cachedRegex does once
// per process; the Regex is then invalid and every operation behaves as "no match" (replacements
// return the text unchanged). Nothing here throws.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include <unicode/uversion.h> // declares the versioned ICU namespace that `icu` aliases

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace qb::base::text {

enum RegexOption : unsigned {
    regexNone = 0,
    regexCaseInsensitive = 1u << 0,
    regexMultiline = 1u << 1,       // ^ and $ at line ends
    regexDotAll = 1u << 2,          // . matches line ends
    regexUnicodeWordBoundaries = 1u << 3,
};

struct RegexMatch {
    qsizetype start = 0; // UTF-16 offsets into the searched text
    qsizetype end = 0;
    // Capture groups 0...n as UTF-16 [start, end); a group that did not take part is (-1, -1).
    std::vector<std::pair<qsizetype, qsizetype>> groups;
    QString text;                    // the whole match
    QString captured(int group, const QString& subject) const;
};

class Regex {
public:
    explicit Regex(const QString& pattern, unsigned options = regexNone);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool isValid() const { return m_pattern != nullptr; }
    const QString& pattern() const { return m_source; }

    // A match anywhere in the text.
    bool contains(const QString& text) const;
    // The whole text matches.
    bool matchesWhole(const QString& text) const;
    // The first match starting at or after UTF-16 `from` (negative counts as 0; past the end gives
    // none). Lookbehind still sees the text before `from`.
    std::optional<RegexMatch> firstMatch(const QString& text, qsizetype from = 0) const;
    // Non-overlapping matches left to right; an empty match is followed by a search one position on.
    std::vector<RegexMatch> allMatches(const QString& text) const;
    qsizetype countMatches(const QString& text) const;
    // Replaces every match; the template uses ICU syntax ($1, \$ for a dollar sign). A template
    // naming a group the pattern lacks is logged as an error and the text is returned unchanged.
    QString replaceAll(const QString& text, const QString& replacementTemplate) const;
    QString replaceFirst(const QString& text, const QString& replacementTemplate) const;

private:
    QString m_source;
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

// The process-wide cache: the same (pattern, options) gives the same compiled Regex for the life
// of the process (entries are never freed, so the reference stays valid). Thread-safe; the first
// call for a key compiles under the cache's lock.
const Regex& cachedRegex(const QString& pattern, unsigned options = regexNone);

// Patterns a module compiles with cachedRegex on its requests, declared ahead (at static
// initialisation: `const bool declared = declareRegexes([] { ... });` in the module's source) so
// that compileDeclaredRegexes() can compile them beside the model's load instead of on the first
// request. Returns true. Thread-safe.
bool declareRegexes(void (*compileThem)());
// Runs every declared compile, once per process: later and concurrent calls return when it is
// done. Thread-safe.
void compileDeclaredRegexes();

// Escapes a literal for use inside a pattern (outside or inside a [...] set).
QString regexEscape(const QString& literal);

} // namespace qb::base::text
