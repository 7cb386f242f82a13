#include "AutoCompleteCore/input/TextComparison.h"

#include "Base/text/Canonical.h"
#include "Base/text/Graphemes.h"

namespace qb::core::textcmp {

namespace {

bool isTrailingWhitespace(QChar c) { return c == u' ' || c == u'\n' || c == u'\t'; }

QString foldApostrophe(const QString& ch) { return ch == QString(QChar(0x2019)) ? QStringLiteral("'") : ch; }

} // namespace

QString normalizedComparisonText(const QString& s)
{
    QString out = base::text::nfc(s);
    for (QChar& c : out) {
        switch (c.unicode()) {
        case 0x00A0: c = u' '; break;
        case 0x2018: case 0x2019: c = u'\''; break;
        case 0x201C: case 0x201D: c = u'"'; break;
        default: break;
        }
    }
    return out;
}

bool hasPrefixFoldingApostrophes(const QString& text, const QString& prefix)
{
    if (prefix.isEmpty())
        return true;
    const QStringList t = base::text::graphemeList(text);
    const QStringList p = base::text::graphemeList(prefix);
    if (p.size() > t.size())
        return false;
    for (qsizetype i = 0; i < p.size(); ++i)
        if (foldApostrophe(t[i]) != foldApostrophe(p[i]))
            return false;
    return true;
}

bool equalsFoldingApostrophes(const QString& a, const QString& b)
{
    return base::text::graphemeCount(a) == base::text::graphemeCount(b) && hasPrefixFoldingApostrophes(a, b);
}

int trailingWhitespaceCount(const QString& s)
{
    int n = 0;
    for (qsizetype i = s.size() - 1; i >= 0 && isTrailingWhitespace(s[i]); --i)
        ++n;
    return n;
}

QString trimmingTrailingWhitespace(const QString& s) { return s.left(s.size() - trailingWhitespaceCount(s)); }

bool tailsAgree(const QString& a, const QString& b)
{
    QString x = a, y = b;
    x.replace(QChar(0x00A0), u' ');
    y.replace(QChar(0x00A0), u' ');
    x = trimmingTrailingWhitespace(x);
    y = trimmingTrailingWhitespace(y);
    if (x.isEmpty() || y.isEmpty())
        return true;
    const qsizetype k = std::min(base::text::graphemeCount(x), base::text::graphemeCount(y));
    return base::text::graphemeSuffix(x, k) == base::text::graphemeSuffix(y, k);
}

QString replacingNonBreakingSpaces(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c.unicode() == 0x00A0 || c.unicode() == 0x202F)
            c = u' ';
    return out;
}

bool containsControlOrFunctionKeyScalar(const QString& s)
{
    for (char32_t u : s.toUcs4()) {
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0xF700 && u <= 0xF8FF))
            return true;
    }
    return false;
}

QString unicodeScalarCodes(const QString& s, qsizetype n)
{
    if (n < 0 || n >= base::text::graphemeCount(s))
        return QStringLiteral("∅");
    QString out;
    for (char32_t u : base::text::graphemeMid(s, n, 1).toUcs4())
        out += QStringLiteral("U+%1").arg(uint(u), 4, 16, QChar(u'0')).toUpper();
    return out;
}

QString debugQuoted(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == u'"' || c == u'\\') {
            out += u'\\';
            out += c;
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\t') {
            out += QStringLiteral("\\t");
        } else if (c == u'\r') {
            out += QStringLiteral("\\r");
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
        } else {
            out += c;
        }
    }
    out += u'"';
    return out;
}

} // namespace qb::core::textcmp
