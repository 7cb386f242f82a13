#include "LlamaLLM/GenerationStopRules.h"

#include "LlamaLLM/LlamaServiceLog.h"

#include "Base/text/CharacterProperties.h"

#include <QList>

namespace qb::llm {
namespace {

namespace text = base::text;

bool isBlankStart(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

int expectedLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

} // namespace

StopLimits StopLimits::from(const EffectiveSampling& s, bool afterComma)
{
    StopLimits l;
    l.wordLimit = afterComma ? s.maxWordsAfterComma : s.maxWords;
    l.minSentenceWords = s.maxWords < 4 ? 2 : s.maxWords / 2;
    l.stopAtSentence = s.stopAtSentence;
    l.confidenceStopGap = s.confidenceStopGap;
    return l;
}

std::int64_t countWords(const QString& input)
{
    std::int64_t words = 0;
    bool inWord = false;
    for (const char32_t c : input.toUcs4()) {
        const bool blank = text::isWhitespace(c);
        if (!blank && !inWord)
            ++words;
        inWord = !blank;
    }
    return words;
}

bool endsWithLetter(const QString& input) { return !input.isEmpty() && text::isLetter(text::lastScalar(input)); }

bool continuesWord(const QString& input, const QString& piece)
{
    return endsWithLetter(input) && !piece.isEmpty() && !isBlankStart(piece.front())
        && text::isLetter(text::firstScalar(piece));
}

QString cleanUpGeneratedText(const QString& input)
{
    QString out = input;
    if (out.startsWith(u'\n') || out.startsWith(u'\r')) {
        LlamaServiceLog::write(QStringLiteral("[GEN] SAFETY-NET: stripping leading newlines from output"));
        while (out.startsWith(u'\n') || out.startsWith(u'\r'))
            out.remove(0, 1);
    }
    auto startsWithLiteralEscape = [](const QString& s) {
        return s.size() >= 2 && s[0] == u'\\' && (s[1] == u'n' || s[1] == u'r' || s[1] == u't');
    };
    if (startsWithLiteralEscape(out)) {
        LlamaServiceLog::write(QStringLiteral("[GEN] SAFETY-NET: stripping literal escape sequences from output"));
        while (startsWithLiteralEscape(out))
            out.remove(0, 2);
    }
    while (out.endsWith(QChar(0xFFFD)))
        out.chop(1);
    return text::trimmedEnd(out);
}

QString drainCompleteUTF8(QByteArray& pending)
{
    if (pending.isEmpty())
        return {};
    qsizetype lead = pending.size() - 1;
    while (lead >= 0 && (uchar(pending[lead]) & 0xC0) == 0x80)
        --lead;
    if (lead < 0) {
        const QString all = QString::fromUtf8(pending);
        pending.clear();
        return all;
    }
    qsizetype completeEnd = pending.size();
    if (pending.size() - lead < expectedLength(uchar(pending[lead])))
        completeEnd = lead;
    if (completeEnd == 0)
        return {};
    const QString piece = QString::fromUtf8(pending.constData(), completeEnd);
    pending.remove(0, completeEnd);
    return piece;
}

} // namespace qb::llm
