// The text functions of WindowContextService: invisible characters, markdown markers, mail
// signatures, chat noise, the noise test for single interface texts, the comparison with the
// focused field's text, the formatter and the secret gate.
#include "AutoCompleteCore/context/WindowContextService.h"

#include "AutoCompleteCore/accessibility/SecretShapeGate.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"

#include <QStringView>

#include <array>
#include <mutex>

namespace qb::core {

namespace tx = base::text;

namespace {

using tx::cachedRegex;
using tx::graphemeCount;

const QString timestampPattern = QStringLiteral(
    "^(?:Today|Yesterday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday|(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
    "\\w*\\s+\\d{1,2}(?:st|nd|rd|th)?)\\s*(?:at\\s+)?\\d{1,2}:\\d{2}(?::\\d{2})?\\s*(?:AM|PM|am|pm)?\\.?$");
const QString shortcutPattern = QStringLiteral(
    "(?:Shift|Ctrl|Control|Alt|Option|Cmd|Command|⌘|⌥|⇧|⌃)\\s*[\\+\\-]?\\s*(?:Return|Enter|Tab|Space|Delete|Backspace|Escape|Esc|[A-Z]\\b)");
const QString composerPlaceholderPattern = QStringLiteral(
    "^(?:Message\\s+[#@]|Type a message|Jot something down|Write a (?:message|reply)|Send a message|Add a comment)");
const QString progressPattern =
    QStringLiteral("(?:Processing uploaded file|Uploading|Downloading|Loading|Connecting|Reconnecting|Sending)");
const QString uuidPattern = QStringLiteral("[A-F0-9]{8}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{12}");
const QString counterPattern = QStringLiteral(
    "^\\d+\\s+(?:repl(?:y|ies)|members?|(?:new\\s)?messages?|results?|files?|pins?|bookmarks?|reactions?|views?|unread)$");
const QString mailSignaturePattern = QStringLiteral(
    "^(?i)(?:sent from my (?:iphone|ipad|ipod|mac|macbook|imac|android|galaxy|pixel|samsung|huawei|oneplus|xiaomi|motorola|nokia|"
    "sony|lg|blackberry|phone|mobile|smartphone|tablet|device|windows phone|verizon|t-mobile|at&t)"
    "(?: [\\p{L}\\p{N}][\\p{L}\\p{N}.\\-]{0,12}){0,3}|sent (?:from|via|with|using|by) (?:outlook|gmail|yahoo mail|proton ?mail|mail|"
    "the mail app|my mail app|superhuman|spark|airmail|thunderbird|front|hey|missive|canary|edison|newton|polymail|mailspring|"
    "shortwave)(?: for (?:ios|android|mac|windows))?|get outlook for (?:ios|android))\\.?$");
const QString markdownEmphasisPattern = QStringLiteral("(?<!\\w)\\*{2,}|\\*{2,}(?!\\w)");

const QString dayMonthTimePattern = QStringLiteral(
    "(?i)\\b\\d{1,2}\\s*(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[a-z]*\\s*(?:at\\s*)?\\d{1,2}:\\d{2}(?::\\d{2})?\\s*(?:[ap]\\.?m\\.?)?");
const QString readReceiptPattern = QStringLiteral(
    "(?:^|,\\s*)(?i:received from|sent to|delivered to|read by|seen by|forwarded to|replying to)\\s+\\p{Lu}[\\p{L}'’.\\-]*"
    "(?:\\s+\\p{Lu}[\\p{L}'’.\\-]*){0,2}(?=,|$)");

// Compiles a noise list once; a pattern that fails is left out with one warning.
std::vector<const tx::Regex*> compileNoiseList(std::initializer_list<QString> patterns)
{
    std::vector<const tx::Regex*> out;
    for (const QString& p : patterns) {
        const tx::Regex& r = cachedRegex(p);
        if (r.isValid())
            out.push_back(&r);
        else
            base::Logger::warn(QStringLiteral("[WINDOW-CTX] Failed to compile inline-noise regex: ") + p);
    }
    return out;
}

const std::vector<const tx::Regex*>& inlineNoisePatterns()
{
    static const auto list = compileNoiseList({dayMonthTimePattern, readReceiptPattern});
    return list;
}

const std::vector<const tx::Regex*>& chatInlineNoisePatterns()
{
    static const auto list = compileNoiseList({
        dayMonthTimePattern,
        QStringLiteral("(?i)\\b\\d{1,2}:\\d{2}(?::\\d{2})?\\s*(?:[ap]\\.?m\\.?)?"),
        QStringLiteral("(?i)^(?:(?:photo|video|gif|sticker|document|contact|voice message|audio|poll|location|link|your message|"
                       "view once|missed voice call|missed video call|message)\\s*,\\s*)+"),
        QStringLiteral("(?:https?://|www\\.)\\S+"),
        readReceiptPattern,
        QStringLiteral("(?i)(?:^|,\\s*)(?:Delivered|Read|Seen|Sent|Edited|Forwarded)(?=,|$)"),
    });
    return list;
}

struct Cleanup {
    const tx::Regex* pattern;
    QString replacement;
};

const std::vector<Cleanup>& cleanupReplacements()
{
    static const auto list = [] {
        std::vector<Cleanup> out;
        const std::array<std::pair<QString, QString>, 3> pairs{{
            {QStringLiteral("\\s*,(?:\\s*,)+"), QStringLiteral(",")},
            {QStringLiteral("\\s+,"), QStringLiteral(",")},
            {QStringLiteral("[ \\t]{2,}"), QStringLiteral(" ")},
        }};
        for (const auto& [p, r] : pairs)
            if (const tx::Regex& rx = cachedRegex(p); rx.isValid())
                out.push_back({&rx, r});
        return out;
    }();
    return list;
}

enum class Invisible { keep, space, remove };

Invisible classify(char32_t c)
{
    switch (c) {
    case 0x00A0: case 0x2007: case 0x2009: case 0x202F:
        return Invisible::space;
    case 0x00AD: case 0xFEFF: case 0xFFFE: case 0xFFFF:
        return Invisible::remove;
    default:
        break;
    }
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064)
        || (c >= 0x2066 && c <= 0x2069))
        return Invisible::remove;
    return Invisible::keep;
}

bool isLineBreakUnit(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Lines at every line-break character; CR LF counts once; empty lines are kept.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!isLineBreakUnit(c)) {
            current += c;
            continue;
        }
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        lines << current;
        current.clear();
    }
    lines << current;
    return lines;
}

QString trimSpacesTabsCommas(const QString& text)
{
    auto strip = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char(','); };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && strip(text[from]))
        ++from;
    while (to > from && strip(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

bool allNumericOrSeparators(const QString& text)
{
    for (const QString& g : tx::graphemeList(text)) {
        const char32_t c = tx::firstScalar(g);
        if (tx::isNumber(c) || c == U':' || c == U'.' || c == U',' || c == U'/' || c == U'-' || c == U' ')
            continue;
        return false;
    }
    return true;
}

qsizetype wordCount(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
}

} // namespace

// --- invisible characters, markdown, signatures, noise --------------------------------------

bool WindowContextService::containsInvisibleCharacters(const QString& text)
{
    for (char32_t c : text.toUcs4())
        if (classify(c) != Invisible::keep)
            return true;
    return false;
}

QString WindowContextService::stripInvisibleCharacters(const QString& text)
{
    if (!containsInvisibleCharacters(text))
        return text;
    QString out;
    out.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        switch (classify(c)) {
        case Invisible::keep:
            out += QString::fromUcs4(&c, 1);
            break;
        case Invisible::space:
            out += QLatin1Char(' ');
            break;
        case Invisible::remove:
            break;
        }
    }
    return out;
}

QString WindowContextService::stripControlCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n'))
            out += c;
    return out;
}

QString WindowContextService::stripMarkdown(const QString& text)
{
    if (!text.contains(QLatin1Char('`')) && !text.contains(QLatin1String("**")))
        return text;
    QString out = text;
    out.remove(QLatin1Char('`'));
    return cachedRegex(markdownEmphasisPattern).replaceAll(out, QString());
}

bool WindowContextService::containsLetter(const QString& text)
{
    for (char32_t c : text.toUcs4())
        if (QChar::isLetter(c))
            return true;
    return false;
}

bool WindowContextService::isMeaningful(const QString& text)
{
    const qsizetype n = graphemeCount(text);
    if (n < 2)
        return false;
    if (allNumericOrSeparators(text))
        return false;
    if (n < 31 && cachedRegex(timestampPattern).contains(text))
        return false;
    if (n < 3 && !containsLetter(text))
        return false;
    if (n < 80 && cachedRegex(shortcutPattern, tx::regexCaseInsensitive).contains(text))
        return false;
    if (n < 80 && cachedRegex(composerPlaceholderPattern, tx::regexCaseInsensitive).contains(text))
        return false;
    if (n < 30 && cachedRegex(counterPattern, tx::regexCaseInsensitive).contains(text))
        return false;
    if (n <= 99 && cachedRegex(progressPattern, tx::regexCaseInsensitive).contains(text))
        return false;
    if (cachedRegex(uuidPattern).contains(text))
        return false;
    if (text.startsWith(QLatin1String("Download ")))
        return n >= 120;
    return true;
}

bool WindowContextService::isMailSignatureLine(const QString& line)
{
    const QString t = tx::trimmed(line, tx::TrimSet::spacesAndTabs);
    if (graphemeCount(t) > 60)
        return false;
    const QString lower = tx::lowercased(t);
    if (!lower.startsWith(QLatin1String("sent ")) && !lower.startsWith(QLatin1String("get ")))
        return false;
    return cachedRegex(mailSignaturePattern).contains(t);
}

QString WindowContextService::stripMailSignatures(const QString& text)
{
    const QString lower = tx::lowercased(text);
    if (!lower.contains(QLatin1String("sent ")) && !lower.contains(QLatin1String("get outlook")))
        return text;
    const QStringList lines = splitLines(text);
    QStringList kept;
    bool any = false;
    for (const QString& line : lines) {
        if (isMailSignatureLine(line))
            any = true;
        else
            kept << line;
    }
    return any ? kept.join(QLatin1Char('\n')) : text;
}

QString WindowContextService::stripInlineNoise(const QString& text, bool stripChatNoise)
{
    if (text.isEmpty())
        return text;
    QString out = text;
    for (const tx::Regex* r : stripChatNoise ? chatInlineNoisePatterns() : inlineNoisePatterns())
        out = r->replaceAll(out, QString());
    for (const Cleanup& c : cleanupReplacements())
        out = c.pattern->replaceAll(out, c.replacement);
    return trimSpacesTabsCommas(out);
}

std::optional<QString> WindowContextService::dedupeKey(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QString key = tx::trimmed(stripInvisibleCharacters(*text));
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

QString WindowContextService::collapseWhitespace(const QString& text)
{
    return tx::splitOnSet(text, tx::TrimSet::whitespaceAndNewlines).join(QLatin1Char(' '));
}

WindowContextService::Overlap WindowContextService::fieldTextOverlap(const QString& candidate, const QString& fieldKey)
{
    const QString a = collapseWhitespace(candidate);
    const QString b = collapseWhitespace(fieldKey);
    if (a.isEmpty() || b.isEmpty())
        return Keep{};
    if (a == b)
        return Drop{};
    const qsizetype na = graphemeCount(a);
    const qsizetype nb = graphemeCount(b);
    if (nb < 24)
        return Keep{};
    if (na >= 16 && b.contains(a))
        return Drop{};
    if (nb < na && a.contains(b)) {
        if (10 * nb >= 6 * na)
            return Drop{};
        QString rest = a;
        rest.replace(b, QStringLiteral(" "));
        rest = cachedRegex(QStringLiteral(" {2,}")).replaceAll(rest, QStringLiteral(" "));
        rest = tx::trimmed(rest, tx::TrimSet::spacesAndTabs);
        if (graphemeCount(rest) < 16)
            return Drop{};
        return Replace{rest};
    }
    if (na < 40 || nb < 40)
        return Keep{};
    const QStringList ga = tx::graphemeList(a);
    const QStringList gb = tx::graphemeList(b);
    qsizetype common = 0;
    while (common < ga.size() && common < gb.size() && ga[common] == gb[common])
        ++common;
    return 10 * common >= 9 * std::min(na, nb) ? Overlap{Drop{}} : Overlap{Keep{}};
}

// --- the secret gate ---------------------------------------------------------------------------

QString WindowContextService::redactSecrets(const QString& text)
{
    return SecretShapeGate::redactSecretLines(text);
}

// --- formatting --------------------------------------------------------------------------------

QString WindowContextService::buildFullText(const std::vector<WindowTextElement>& elements)
{
    auto isGroupOrList = [](const WindowTextElement& e) {
        return e.role == QLatin1String("AXGroup") || e.role == QLatin1String("AXList");
    };

    // Phase 1: sender elements of chat layouts ("Name: message ...").
    std::vector<std::optional<QString>> senders(elements.size());
    bool anySender = false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const WindowTextElement& e = elements[i];
        if (!isGroupOrList(e) || graphemeCount(e.text) < 21)
            continue;
        const qsizetype colon = e.text.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString name = e.text.left(colon);
        const QString body = tx::trimmed(e.text.mid(colon + 1), tx::TrimSet::spacesAndTabs);
        const qsizetype nameLength = graphemeCount(name);
        if (nameLength < 1 || nameLength > 30 || name.contains(QLatin1Char('\n')) || wordCount(body) < 2)
            continue;
        senders[i] = name;
        anySender = true;
    }

    // Phase 2: lines.
    QStringList lines;
    bool shortAllowed = !anySender;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const WindowTextElement& e = elements[i];
        if (senders[i]) {
            lines << *senders[i] + QLatin1Char(':');
            shortAllowed = true;
            continue;
        }
        if (isGroupOrList(e))
            continue;
        const qsizetype n = graphemeCount(e.text);
        if (n < 4)
            continue;
        if (!shortAllowed && n <= 29 && !e.text.contains(QLatin1Char(':')) && wordCount(e.text) < 4)
            continue;
        const QString text = n >= 501 ? tx::graphemePrefix(e.text, 500) + QStringLiteral("...") : e.text;
        const QString line = stripInlineNoise(text, false);
        if (!line.isEmpty())
            lines << line;
    }

    // Phase 3: the last 5000 characters of lines.
    qsizetype total = 0;
    qsizetype first = lines.size();
    while (first > 0) {
        const qsizetype cost = graphemeCount(lines[first - 1]) + 1;
        if (total + cost > 5000)
            break;
        total += cost;
        --first;
    }

    // Phase 4: whole-text clean-up.
    QString out = lines.mid(first).join(QLatin1Char('\n'));
    out = stripMailSignatures(stripMarkdown(stripControlCharacters(stripInvisibleCharacters(out))));
    while (out.contains(QLatin1String("\n\n\n")))
        out.replace(QLatin1String("\n\n\n"), QLatin1String("\n\n"));
    return out;
}

} // namespace qb::core
