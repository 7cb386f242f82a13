#include "LlamaLLM/GeneratedTextChecks.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Platform/SentenceTokenizer.h"

#include <unicode/uchar.h>

namespace qb::llm::GeneratedTextChecks {

namespace text = qb::base::text;

namespace {

QSet<QString> setOf(const char* words)
{
    const QStringList list = QString::fromLatin1(words).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}

bool startsWithAny(const QString& text, const QStringList& prefixes)
{
    const QString s = text::lowercased(text::trimmed(text));
    if (text::graphemeCount(s) < 5)
        return false;
    for (const QString& prefix : prefixes) {
        if (s.startsWith(prefix))
            return true;
    }
    return false;
}

bool isLineBreakScalar(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

const QSet<QString>& htmlTagNames()
{
    static const QSet<QString> names = setOf("em strong b i p br h1 h2 h3 h4 span div a ul ol li pre code blockquote");
    return names;
}

const QStringList& gemma4ControlMarkers()
{
    static const QStringList markers{
        QStringLiteral("<|turn>"), QStringLiteral("<turn|>"), QStringLiteral("<|channel>"),
        QStringLiteral("<channel|>"), QStringLiteral("<|think>"), QStringLiteral("<|think|>"),
        QStringLiteral("<|tool>"), QStringLiteral("<|tool_call>"), QStringLiteral("<|tool_response>"),
    };
    return markers;
}

const QSet<QString>& sentenceAbbreviations()
{
    static const QSet<QString> words = setOf(
        "Dr Mr Mrs Ms Prof Sr Jr vs etc Inc Ltd Corp Co St Ave Blvd Dept Univ Gen Gov Sgt Lt Rev Sen Rep Fig Vol Ch "
        "Jan Feb Mar Apr Jun Jul Aug Sep Oct Nov Dec approx dept est min max misc tel no op");
    return words;
}

const QStringList& promptEchoPrefixes()
{
    static const QStringList prefixes = [] {
        QStringList list{
            QStringLiteral("my writing:"), QStringLiteral("my writing\n"), QStringLiteral("my name:"),
            QStringLiteral("active app:"), QStringLiteral("window title:"), QStringLiteral("context in which"),
            QStringLiteral("today is "), QStringLiteral("operating system"), QStringLiteral("my text:"),
            QStringLiteral("writer:"), QStringLiteral("app:"), QStringLiteral("window:"),
            QStringLiteral("context:"), QStringLiteral("visible content:"), QStringLiteral("instruction:"),
            QStringLiteral("<start_of_turn>"), QStringLiteral("<|im_start|>"), QStringLiteral("<|im_end|>"),
        };
        list += gemma4ControlMarkers();
        list += QStringList{QStringLiteral("assistant:"), QStringLiteral("model:"), QStringLiteral("user:")};
        return list;
    }();
    return prefixes;
}

const QStringList& thinkingMarkerPrefixes()
{
    static const QStringList prefixes{
        QStringLiteral("thinking:"), QStringLiteral("thought:"), QStringLiteral("reasoning:"),
        QStringLiteral("channel:"), QStringLiteral("thinking -"), QStringLiteral("thought -"),
        QStringLiteral("reasoning -"), QStringLiteral("channel -"), QStringLiteral("thinking>"),
        QStringLiteral("thought>"), QStringLiteral("reasoning>"), QStringLiteral("channel>"),
    };
    return prefixes;
}

bool looksLikeTag(const QString& t)
{
    const QString s = text::trimmed(t, text::TrimSet::spacesAndTabs);
    if (!s.startsWith(QLatin1Char('<')))
        return false;
    if (s.endsWith(QLatin1Char('>')) && text::graphemeCount(s) >= 3)
        return true;
    return s.contains(QLatin1Char('_'));
}

bool isKnownHTMLTag(const QString& t)
{
    const QString s = text::trimmed(t, text::TrimSet::spacesAndTabs);
    if (s.size() < 2 || !s.startsWith(QLatin1Char('<')) || !s.endsWith(QLatin1Char('>')))
        return false;
    QString name = s.mid(1, s.size() - 2);
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return htmlTagNames().contains(text::lowercased(name));
}

bool containsLineBreak(const QString& t)
{
    for (const QString& ch : text::graphemeList(t)) {
        if (isLineBreakScalar(text::firstScalar(ch)))
            return true;
    }
    return false;
}

bool containsBlankLine(const QString& t)
{
    return t.contains(QLatin1String("\n\n")) || t.contains(QLatin1String("\r\n\r\n"));
}

QString firstLine(const QString& t)
{
    // Newline characters of the line-splitting set; a CR LF pair ends the line at its CR.
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (isLineBreakScalar(c))
            return t.left(i);
    }
    return t;
}

bool containsEscapeSequence(const QString& t)
{
    const QStringList chars = text::graphemeList(t);
    for (qsizetype i = 0; i + 1 < chars.size(); ++i) {
        if (chars[i] != QLatin1String("\\"))
            continue;
        const QString& next = chars[i + 1];
        if (next.size() != 1)
            continue;
        const char16_t c = next[0].unicode();
        if (c == u'u' || c == u'U' || c == u'x' || (c >= u'0' && c <= u'7') || c == u'n' || c == u'r' || c == u't')
            return true;
    }
    return false;
}

bool containsMarkupBracket(const QString& t)
{
    for (const QChar c : t) {
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('[') || c == QLatin1Char(']'))
            return true;
    }
    return false;
}

bool containsRefusedCharacter(const QString& t)
{
    for (const char32_t c : t.toUcs4()) {
        if (c == 0xFFFD || c == 0xFFFC)
            return true;
        if (c == u'\t' || isLineBreakScalar(c))
            continue;
        switch (u_charType(UChar32(c))) {
        case U_CONTROL_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
            return true;
        default:
            break;
        }
    }
    return false;
}

bool startsWithPromptEcho(const QString& t)
{
    return startsWithAny(t, promptEchoPrefixes());
}

bool startsWithThinkingMarker(const QString& t)
{
    return startsWithAny(t, thinkingMarkerPrefixes());
}

bool endsSentence(const QString& t, const platform::SentenceTokenizer& tokenizer)
{
    const QString s = text::trimmed(t, text::TrimSet::spacesAndTabs);
    if (s.isEmpty())
        return false;
    const QString last = text::lastGrapheme(s);
    if (last == QLatin1String("?") || last == QLatin1String("!"))
        return true;
    if (last != QLatin1String("."))
        return false;

    const QString before = text::graphemeDropLast(s, 1);
    if (!before.isEmpty()) {
        const QString previous = text::lastGrapheme(before);
        if (text::isNumber(previous) || previous == QLatin1String("."))
            return false;
        if (text::graphemeCount(before) == 1 && text::isLetter(previous))
            return false;
    }
    QStringList words;
    QString current;
    for (const QString& ch : text::graphemeList(before)) {
        if (text::isWhitespace(ch)) {
            if (!current.isEmpty())
                words.append(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    if (!current.isEmpty())
        words.append(current);
    if (!words.isEmpty() && sentenceAbbreviations().contains(words.last()))
        return false;

    return tokenizer.sentences(s + QStringLiteral(" Next"), 3).size() >= 2;
}

} // namespace qb::llm::GeneratedTextChecks
