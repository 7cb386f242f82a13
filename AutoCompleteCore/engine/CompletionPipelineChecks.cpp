#include "AutoCompleteCore/engine/CompletionPipelineChecks.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <QRegularExpression>

#include <unicode/uchar.h>

namespace qb::core::PipelineChecks {

namespace text = base::text;

namespace {

const QString kClosingMarks = QStringLiteral("\"')]}\u201D\u2019");

bool isApostrophe(const QString& ch)
{
    return ch == QLatin1String("'") || ch == QStringLiteral("\u2019");
}

bool isWordCharacter(const QString& ch)
{
    return text::isLetter(ch) || isApostrophe(ch);
}

QStringList words(const QString& s)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    return s.split(ws, Qt::SkipEmptyParts);
}

} // namespace

QString trimmingTrailingClosers(const QString& s)
{
    QString out = s;
    while (!out.isEmpty()) {
        const QString last = text::lastGrapheme(out);
        if (!text::isWhitespace(last) && !kClosingMarks.contains(last))
            break;
        out.chop(last.size());
    }
    return out;
}

bool shouldPauseAtSentenceEnd(const QString& s, bool continueAfterSentenceEnd)
{
    if (continueAfterSentenceEnd)
        return false;
    const QString t = trimmingTrailingClosers(s);
    return t.endsWith(u'.') || t.endsWith(u'!') || t.endsWith(u'?');
}

bool endsWithAcceptedCompletion(const QString& s, const QString& mark, const std::optional<QString>& lastShown)
{
    return lastShown && !lastShown->isEmpty() && lastShown->endsWith(mark) && s.endsWith(mark);
}

bool isPendingQuestion(const QString& s)
{
    return trimmingTrailingClosers(s).endsWith(u'?') && !s.endsWith(u'?');
}

bool hasEmojiNearEnd(const QString& s)
{
    for (const QString& ch : text::graphemeList(text::graphemeSuffix(s, 3))) {
        const char32_t first = text::firstScalar(ch);
        if (!u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI) || ch == QLatin1String("\r\n"))
            continue;
        const bool multiScalar = ch.toUcs4().size() > 1;
        if (multiScalar || first > 0x7F)
            return true;
    }
    return false;
}

std::optional<QString> specialTokenKind(const QString& s)
{
    const QStringList w = words(s);
    if (w.isEmpty() || text::isWhitespace(text::lastGrapheme(s)))
        return std::nullopt;
    const QString last = w.last();
    if (last.contains(u'@') && !last.startsWith(u'@'))
        return QStringLiteral("url-or-email");
    if (last.contains(QLatin1String("://")) || last.startsWith(QLatin1String("www.")))
        return QStringLiteral("url-or-email");
    if (last.startsWith(u'@') && last.size() > 1)
        return QStringLiteral("mention");
    if (last.startsWith(u':') && last.size() > 1)
        return QStringLiteral("emoji-shortcode");
    if (last.contains(u'_'))
        return QStringLiteral("identifier");
    return std::nullopt;
}

bool endsWithKissSignOff(const QString& s)
{
    const QStringList w = words(s);
    if (w.isEmpty())
        return false;
    QString last = w.last();
    if (last.endsWith(u'.') || last.endsWith(u'!'))
        last.chop(1);
    if (last.size() < 2)
        return false;
    for (const QChar c : last)
        if (c != u'x' && c != u'X')
            return false;
    return true;
}

bool endsWithSignOffSignature(const QString&, const QString&)
{
    return false;
}

std::int64_t leadingLetterCount(const QString& word)
{
    std::int64_t n = 0;
    for (const QString& ch : text::graphemeList(word)) {
        if (!text::isLetter(ch))
            break;
        ++n;
    }
    return n;
}

std::optional<QString> lowContextDetail(const QString&, std::int64_t, std::int64_t)
{
    return std::nullopt;
}

QString combinedUserPrompt(const QString& base, const std::optional<QString>& customInstructions)
{
    const QString custom = customInstructions ? text::trimmed(*customInstructions) : QString();
    if (custom.isEmpty())
        return base;
    if (base.isEmpty())
        return custom;
    return base + QStringLiteral("\n\n") + custom;
}

bool isMidWord(const QString& s)
{
    if (s.isEmpty())
        return false;
    const QString last = text::lastGrapheme(s);
    return text::isLetter(last) || text::isNumber(last) || isApostrophe(last);
}

QString trailingWordFragment(const QString& s)
{
    const QStringList chars = text::graphemeList(s);
    qsizetype start = chars.size();
    while (start > 0 && isWordCharacter(chars[start - 1]))
        --start;
    return chars.mid(start).join(QString());
}

bool endsWithHorizontalSpace(const QString& s)
{
    return s.endsWith(u' ') || s.endsWith(u'\t') || s.endsWith(QChar(0x00A0)) || s.endsWith(QChar(0x202F));
}

bool endsAfterComma(const QString& s)
{
    return text::trimmedEnd(s, text::TrimSet::spacesAndTabs).endsWith(u',');
}

Decision finalizeSuggestion(const FinalizeInput& input)
{
    const std::optional<QString>& raw = input.repairedText ? input.repairedText : input.rawText;
    if (!raw)
        return {std::nullopt, input.stopReason};
    const auto safe = applySafetyNets(*raw);
    if (!safe || text::trimmed(*safe).isEmpty())
        return {std::nullopt, QStringLiteral("empty")};
    QString shown = *safe;
    if (!input.continueAfterSentenceEnd)
        shown = firstSentence(shown);
    return {shown, std::nullopt};
}

std::optional<QString> applySafetyNets(const QString& s)
{
    const QString t = text::trimmedEnd(s);
    if (t.isEmpty() || t.contains(QLatin1String("[[NO_SUGGESTION]]")))
        return std::nullopt;
    return t;
}

bool looksLikeFabricatedLink(const QString& s)
{
    return s.contains(QLatin1String("://"));
}

QString firstSentence(const QString& s)
{
    static const QRegularExpression end(QStringLiteral("[.!?](?=\\s|$)"));
    const auto m = end.match(s);
    return m.hasMatch() ? s.left(m.capturedEnd()) : s;
}

WriterAddressOutcome writerAddressOutcome(const QString&, const QString&, const QString&)
{
    return {};
}

bool seamIsDegenerate(const QString& textBefore, const QString& suggestion, const QString&)
{
    return endsWithHorizontalSpace(textBefore) && !suggestion.isEmpty() && isApostrophe(text::firstGrapheme(suggestion));
}

QString collapseInteriorLineBreaks(const QString& s)
{
    static const QRegularExpression run(QStringLiteral("\\s*\\n\\s*"));
    const QString core = text::trimmed(s);
    if (core.isEmpty())
        return s;
    const qsizetype lead = s.indexOf(core);
    QString collapsed = core;
    collapsed.replace(run, QStringLiteral(" "));
    return s.left(lead) + collapsed + s.mid(lead + core.size());
}

} // namespace qb::core::PipelineChecks
