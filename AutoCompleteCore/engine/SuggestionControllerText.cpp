// The suggestion controller's text operations: word chunks, closing punctuation, and what the
// field shows of an anchor and an accepted fragment.
#include "AutoCompleteCore/engine/SuggestionController.h"

#include "AutoCompleteCore/engine/SuggestionControllerSupport.h"
#include "AutoCompleteCore/input/TextComparison.h"

namespace qb::core {

using namespace suggestion;
using namespace textcmp;

std::optional<QString> SuggestionController::remainderAfterConsumedFragments(const QString& text, const QString& consumed)
{
    const QStringList t = base::text::graphemeList(text);
    const QStringList c = base::text::graphemeList(consumed);
    qsizetype i = 0, j = 0;
    for (;;) {
        while (j < c.size() && isWhitespaceOrBreak(c[j]))
            ++j;
        if (j >= c.size())
            return t.mid(i).join(QString());
        if (i >= t.size())
            return std::nullopt;
        while (i < t.size() && isWhitespaceOrBreak(t[i]))
            ++i;
        if (i >= t.size())
            return std::nullopt;
        if (!equalsFoldingApostrophes(t[i], c[j]))
            return std::nullopt;
        ++i;
        ++j;
    }
}

std::vector<QString> SuggestionController::splitIntoWordChunks(const QString& text)
{
    std::vector<QString> chunks;
    QString current;
    bool hasWord = false;
    for (const QString& g : base::text::graphemeList(text)) {
        if (g == QStringLiteral(" ")) {
            if (hasWord) {
                chunks.push_back(current);
                current.clear();
                hasWord = false;
            }
            current += g;
        } else {
            current += g;
            hasWord = true;
        }
    }
    if (hasWord)
        chunks.push_back(current);
    return chunks;
}

bool SuggestionController::isClosingPunctuation(const QString& ch)
{
    static const QStringList set = {QStringLiteral("."), QStringLiteral(","), QStringLiteral(";"), QStringLiteral(":"),
                                    QStringLiteral("?"), QStringLiteral("!"), QStringLiteral(")"), QStringLiteral("]"),
                                    QStringLiteral("}"), QString(QChar(0x2026)), QString(QChar(0x201D)),
                                    QString(QChar(0x2019)), QString(QChar(0x00BB))};
    return set.contains(ch);
}

bool SuggestionController::startsWithSpaceBeforeWord(const QString& text)
{
    if (!text.startsWith(u' '))
        return false;
    for (const QString& g : base::text::graphemeList(text))
        if (g != QStringLiteral(" "))
            return !isClosingPunctuation(g);
    return false;
}

bool SuggestionController::fieldPrefixEquals(const QString& fieldText, qsizetype n, const QString& expected)
{
    if (n < 0 || n > chars(fieldText))
        return false;
    const QString prefix = nbspToSpace(firstChars(fieldText, n));
    const QString e = nbspToSpace(expected);
    if (prefix.isEmpty() && e.isEmpty())
        return fieldText.isEmpty();
    if (prefix.isEmpty() != e.isEmpty())
        return false;
    return normalizedComparisonText(prefix) == normalizedComparisonText(e);
}

bool SuggestionController::fieldShowsAnchorAndFragment(const QString& fieldText, qsizetype n, const QString& anchor,
                                                       const QString& fragment)
{
    if (n < 1 || n > chars(fieldText))
        return false;
    const QString prefix = nbspToSpace(firstChars(fieldText, n));
    const QString a = nbspToSpace(anchor), f = nbspToSpace(fragment);
    const qsizetype an = chars(a), fn = chars(f);
    if (chars(prefix) < an + fn)
        return false;
    return normalizedComparisonText(firstChars(prefix, an)) == normalizedComparisonText(a)
        && normalizedComparisonText(base::text::graphemeMid(prefix, an, fn)) == normalizedComparisonText(f);
}

bool SuggestionController::fieldShowsPartOfFragment(const QString& fieldText, qsizetype n, const QString& anchor,
                                                    const QString& fragment)
{
    // A typed word lands a character at a time: the field may show the anchor and any proper
    // prefix of the fragment before the whole word is there.
    const qsizetype an = chars(anchor);
    if (n < an || n >= an + chars(fragment))
        return false;
    return fieldPrefixEquals(fieldText, n, anchor + firstChars(fragment, n - an));
}

} // namespace qb::core
