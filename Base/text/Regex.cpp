#include "Base/text/Regex.h"

#include "Base/log/Logger.h"
#include "Base/text/IcuBridge.h"

#include <unicode/regex.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace qb::base::text {
namespace {

uint32_t icuFlags(unsigned options)
{
    uint32_t flags = 0;
    if (options & regexCaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & regexMultiline)
        flags |= UREGEX_MULTILINE;
    if (options & regexDotAll)
        flags |= UREGEX_DOTALL;
    if (options & regexUnicodeWordBoundaries)
        flags |= UREGEX_UWORD;
    return flags;
}

// A matcher over `input` (an alias of the caller's QString, which must outlive it), or nullptr.
std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& pattern, const icu::UnicodeString& input)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
    if (U_FAILURE(status))
        return nullptr;
    return m;
}

RegexMatch currentMatch(icu::RegexMatcher& m, const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    RegexMatch match;
    match.start = m.start(status);
    match.end = m.end(status);
    const int32_t groups = m.groupCount();
    match.groups.reserve(static_cast<size_t>(groups) + 1);
    for (int32_t g = 0; g <= groups; ++g)
        match.groups.emplace_back(m.start(g, status), m.end(g, status));
    match.text = text.mid(match.start, match.end - match.start);
    return match;
}

QString replace(const icu::RegexPattern* pattern, const QString& source, const QString& text,
                const QString& replacementTemplate, bool all)
{
    if (!pattern)
        return text;
    const icu::UnicodeString input = detail::icuAlias(text);
    const auto m = makeMatcher(*pattern, input);
    if (!m)
        return text;
    const icu::UnicodeString replacement = detail::icuAlias(replacementTemplate);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = all ? m->replaceAll(replacement, status) : m->replaceFirst(replacement, status);
    if (U_FAILURE(status)) {
        // A template naming a group the pattern lacks is a programming error; keep the text.
        Logger::error(QStringLiteral("Regex replacement \"%1\" for pattern \"%2\" failed: %3")
                          .arg(replacementTemplate, source, QString::fromLatin1(u_errorName(status))));
        return text;
    }
    return detail::toQString(out);
}

} // namespace

QString RegexMatch::captured(int group, const QString& subject) const
{
    if (group < 0 || static_cast<size_t>(group) >= groups.size())
        return QString();
    const auto [from, to] = groups[static_cast<size_t>(group)];
    if (from < 0 || to < from)
        return QString();
    return subject.mid(from, to - from);
}

Regex::Regex(const QString& pattern, unsigned options) : m_source(pattern)
{
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(detail::icuAlias(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status)) {
        Logger::error(QStringLiteral("Regex pattern \"%1\" failed to compile: %2 (line %3, offset %4)")
                          .arg(pattern, QString::fromLatin1(u_errorName(status)))
                          .arg(parseError.line)
                          .arg(parseError.offset));
        return;
    }
    m_pattern = std::move(compiled);
}

Regex::~Regex() = default;

bool Regex::contains(const QString& text) const
{
    if (!m_pattern)
        return false;
    const icu::UnicodeString input = detail::icuAlias(text);
    const auto m = makeMatcher(*m_pattern, input);
    return m && m->find();
}

bool Regex::matchesWhole(const QString& text) const
{
    if (!m_pattern)
        return false;
    const icu::UnicodeString input = detail::icuAlias(text);
    const auto m = makeMatcher(*m_pattern, input);
    UErrorCode status = U_ZERO_ERROR;
    return m && m->matches(status) && U_SUCCESS(status);
}

std::optional<RegexMatch> Regex::firstMatch(const QString& text, qsizetype from) const
{
    if (!m_pattern || from > text.size())
        return std::nullopt;
    const icu::UnicodeString input = detail::icuAlias(text);
    const auto m = makeMatcher(*m_pattern, input);
    if (!m)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!m->find(std::max<qsizetype>(from, 0), status) || U_FAILURE(status))
        return std::nullopt;
    return currentMatch(*m, text);
}

std::vector<RegexMatch> Regex::allMatches(const QString& text) const
{
    std::vector<RegexMatch> out;
    if (!m_pattern)
        return out;
    const icu::UnicodeString input = detail::icuAlias(text);
    const auto m = makeMatcher(*m_pattern, input);
    if (!m)
        return out;
    // find() steps past empty matches itself, so the loop always advances.
    while (m->find())
        out.push_back(currentMatch(*m, text));
    return out;
}

qsizetype Regex::countMatches(const QString& text) const
{
    if (!m_pattern)
        return 0;
    const icu::UnicodeString input = detail::icuAlias(text);
    const auto m = makeMatcher(*m_pattern, input);
    qsizetype count = 0;
    while (m && m->find())
        ++count;
    return count;
}

QString Regex::replaceAll(const QString& text, const QString& replacementTemplate) const
{
    return replace(m_pattern.get(), m_source, text, replacementTemplate, true);
}

QString Regex::replaceFirst(const QString& text, const QString& replacementTemplate) const
{
    return replace(m_pattern.get(), m_source, text, replacementTemplate, false);
}

const Regex& cachedRegex(const QString& pattern, unsigned options)
{
    using Key = std::pair<QString, unsigned>;
    // Never destroyed: references handed out stay valid through static destruction.
    static std::mutex* mutex = new std::mutex;
    static auto* cache = new std::map<Key, std::unique_ptr<Regex>>;

    // Compiling under the lock makes a bad pattern log exactly once for the whole process.
    std::lock_guard lock(*mutex);
    auto& slot = (*cache)[Key{pattern, options}];
    if (!slot)
        slot = std::make_unique<Regex>(pattern, options);
    return *slot;
}

namespace {

struct Declared {
    std::mutex mutex;
    std::vector<void (*)()> compiles;
};

Declared& declared()
{
    // Never destroyed: declarations come from static initialisers in any order.
    static auto* d = new Declared;
    return *d;
}

} // namespace

bool declareRegexes(void (*compileThem)())
{
    Declared& d = declared();
    std::lock_guard lock(d.mutex);
    d.compiles.push_back(compileThem);
    return true;
}

void compileDeclaredRegexes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<void (*)()> compiles;
        {
            Declared& d = declared();
            std::lock_guard lock(d.mutex);
            compiles = d.compiles;
        }
        for (auto compile : compiles)
            compile();
    });
}

QString regexEscape(const QString& literal)
{
    // Characters with a meaning in patterns or sets; whitespace goes as \x{...} because sets may
    // ignore literal spaces.
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}-#&:");
    QString out;
    out.reserve(literal.size() * 2);
    for (QChar c : literal) {
        if (special.contains(c)) {
            out += u'\\';
            out += c;
        } else if (c.isSpace()) {
            out += QStringLiteral("\\x{%1}").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace qb::base::text
