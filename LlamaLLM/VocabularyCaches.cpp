#include "LlamaLLM/VocabularyCaches.h"

#include "LlamaLLM/LlamaServiceLog.h"

#include "Base/text/CharacterProperties.h"

#include <llama.h>

#include <algorithm>
#include <limits>

namespace qb::llm {
namespace {

bool isAsciiLower(unsigned char b) { return b >= 'a' && b <= 'z'; }
bool isAsciiUpper(unsigned char b) { return b >= 'A' && b <= 'Z'; }
bool isAsciiLetter(unsigned char b) { return isAsciiLower(b) || isAsciiUpper(b); }
bool isAsciiDigit(unsigned char b) { return b >= '0' && b <= '9'; }

bool hasCamelCase(const QByteArray& bytes)
{
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i)
        if (isAsciiLower(uchar(bytes[i])) && isAsciiUpper(uchar(bytes[i + 1])))
            return true;
    return false;
}

// First Unicode scalar of a (repaired) UTF-8 text; 0 when there is none.
char32_t firstScalarOf(const QByteArray& bytes) { return base::text::firstScalar(QString::fromUtf8(bytes)); }

bool isLetterOrMark(char32_t c)
{
    const auto cat = QChar::category(c);
    return base::text::isLetter(c) || cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining
        || cat == QChar::Mark_Enclosing;
}

VocabularyCaches buildFrom(std::size_t n, const auto& pieceOf)
{
    constexpr float kNegInf = -std::numeric_limits<float>::infinity();
    VocabularyCaches c;
    c.tokenBytes.assign(n, {});
    c.tokenTextLower.assign(n, {});
    c.tokenIsCodeLike.assign(n, false);
    c.wordBoundaryBiases.assign(n, 0.0f);
    c.newWordStartBiases.assign(n, 0.0f);
    std::int64_t boundaryCount = 0, seamCount = 0, withText = 0;
    for (std::size_t t = 0; t < n; ++t) {
        QByteArray bytes = pieceOf(t);
        if (bytes.isEmpty())
            continue;
        bool leadingSpace = false;
        if (bytes.startsWith(' ')) {
            bytes.remove(0, 1);
            leadingSpace = true;
        }
        // Most tokens are ASCII: their text is lower-cased in place, one string per token.
        const bool ascii = std::all_of(bytes.cbegin(), bytes.cend(), [](char b) { return uchar(b) < 0x80; });
        c.tokenTextLower[t] = ascii ? QString::fromLatin1(bytes).toLower() : base::text::lowercased(QString::fromUtf8(bytes));
        if (!bytes.isEmpty()) {
            c.tokensByFirstByte[asciiFold(uchar(bytes[0]))].push_back(VocabularyCaches::Token(t));
            ++withText;
        }
        c.tokenIsCodeLike[t] = isCodeLikeToken(bytes);
        if (isSuppressedAtWordBoundary(bytes)) {
            c.wordBoundaryBiases[t] = kNegInf;
            ++boundaryCount;
        }
        const char32_t first = bytes.isEmpty() ? 0 : ascii ? char32_t(uchar(bytes[0])) : firstScalarOf(bytes);
        if (!leadingSpace && first && (base::text::isLetter(first) || base::text::isNumber(first))) {
            c.newWordStartBiases[t] = kNegInf;
            ++seamCount;
        }
        c.tokenBytes[t] = std::move(bytes);
    }
    std::int64_t buckets = 0, entries = 0;
    for (const auto& bucket : c.tokensByFirstByte) {
        if (!bucket.empty()) {
            ++buckets;
            entries += std::int64_t(bucket.size());
        }
    }
    LlamaServiceLog::write(QStringLiteral("[LOAD] Token caches built: %1 word-boundary suppressed, %2 space-seam glue "
                                          "suppressed, %3 vocab (%4 with text), %5 first-byte buckets (avg %6)")
                               .arg(boundaryCount)
                               .arg(seamCount)
                               .arg(n)
                               .arg(withText)
                               .arg(buckets)
                               .arg(buckets ? entries / buckets : 0));
    return c;
}

} // namespace

VocabularyCaches VocabularyCaches::build(const llama_vocab* vocab)
{
    if (!vocab)
        return {};
    const std::size_t n = std::size_t(std::max(llama_vocab_n_tokens(vocab), 0));
    char buffer[128];
    return buildFrom(n, [&](std::size_t t) {
        const int32_t k = llama_token_to_piece(vocab, llama_token(t), buffer, sizeof buffer, 0, true);
        return k < 1 ? QByteArray() : QByteArray(buffer, std::min<int32_t>(k, sizeof buffer));
    });
}

VocabularyCaches VocabularyCaches::fromPieces(const std::vector<QByteArray>& pieces)
{
    return buildFrom(pieces.size(), [&](std::size_t t) { return pieces[t]; });
}

std::vector<VocabularyCaches::Token> tokenizeText(const llama_vocab* vocab, const QString& text, bool addSpecial,
                                                  SpecialText special)
{
    if (!vocab)
        return {};
    const QByteArray utf8 = text.toUtf8();
    std::vector<VocabularyCaches::Token> tokens(std::size_t(utf8.size()) + 16);
    const std::int32_t n = llama_tokenize(vocab, utf8.constData(), std::int32_t(utf8.size()), tokens.data(),
                                          std::int32_t(tokens.size()), addSpecial, special == SpecialText::parsed);
    if (n < 0)
        return {};
    tokens.resize(std::size_t(n));
    return tokens;
}

std::vector<VocabularyCaches::Token> tokenizePrompt(const llama_vocab* vocab, const QString& text,
                                                    const std::vector<TextRange>& markers, bool addSpecial)
{
    using Token = VocabularyCaches::Token;
    if (!vocab)
        return {};
    // The whitespace llama.cpp strips beside a special token that asks for it (C isspace).
    const auto isStrippable = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    std::vector<Token> out;
    if (addSpecial && llama_vocab_get_add_bos(vocab) && llama_vocab_bos(vocab) != LLAMA_TOKEN_NULL)
        out.push_back(llama_vocab_bos(vocab));

    // Plain text waiting to be tokenized in one piece: runs of plain text and unknown markers join,
    // as they would in one llama_tokenize call.
    QString pending;
    bool stripLeading = false;
    const auto appendPlain = [&](QStringView piece) {
        if (stripLeading) {
            qsizetype skip = 0;
            while (skip < piece.size() && isStrippable(piece[skip]))
                ++skip;
            piece = piece.mid(skip);
            stripLeading = piece.isEmpty();
        }
        pending += piece;
    };
    const auto flush = [&] {
        if (pending.isEmpty())
            return;
        const std::vector<Token> tokens = tokenizeText(vocab, pending, false, SpecialText::plain);
        out.insert(out.end(), tokens.begin(), tokens.end());
        pending.clear();
    };

    qsizetype position = 0;
    for (const TextRange& marker : markers) {
        if (marker.start < position || marker.length <= 0 || marker.start + marker.length > text.size())
            continue;
        appendPlain(QStringView(text).mid(position, marker.start - position));
        position = marker.start + marker.length;
        const QString markerText = text.mid(marker.start, marker.length);
        const std::vector<Token> asSpecial = tokenizeText(vocab, markerText, false, SpecialText::parsed);
        const llama_token_attr attr =
            asSpecial.size() == 1 ? llama_vocab_get_attr(vocab, asSpecial.front()) : LLAMA_TOKEN_ATTR_UNDEFINED;
        if (!(attr & (LLAMA_TOKEN_ATTR_CONTROL | LLAMA_TOKEN_ATTR_USER_DEFINED | LLAMA_TOKEN_ATTR_UNKNOWN))) {
            appendPlain(markerText);
            continue;
        }
        if (attr & LLAMA_TOKEN_ATTR_LSTRIP) {
            while (!pending.isEmpty() && isStrippable(pending.back()))
                pending.chop(1);
        }
        flush();
        out.push_back(asSpecial.front());
        stripLeading = (attr & LLAMA_TOKEN_ATTR_RSTRIP) != 0;
    }
    appendPlain(QStringView(text).mid(position));
    flush();

    if (addSpecial && llama_vocab_get_add_eos(vocab) && llama_vocab_eos(vocab) != LLAMA_TOKEN_NULL)
        out.push_back(llama_vocab_eos(vocab));
    return out;
}

std::optional<QByteArray> tokenPieceBytes(const llama_vocab* vocab, VocabularyCaches::Token token)
{
    if (!vocab)
        return std::nullopt;
    char buffer[128];
    const std::int32_t n = llama_token_to_piece(vocab, token, buffer, sizeof buffer, 0, true);
    if (n < 1)
        return std::nullopt;
    return QByteArray(buffer, std::min<std::int32_t>(n, sizeof buffer));
}

bool isCodeLikeToken(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char b = bytes[i];
        if (b == '#' || b == '@' || b == '\\' || b == '_')
            return true;
        if (i + 2 < bytes.size() && bytes[i + 1] == b && bytes[i + 2] == b)
            return true;
    }
    return hasCamelCase(bytes);
}

bool isSuppressedAtWordBoundary(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    bool allBlank = true;
    for (const char b : bytes) {
        if (b == '_')
            return true;
        if (b != '\t' && b != '\n' && b != '\r' && b != ' ')
            allBlank = false;
    }
    if (allBlank)
        return false;
    const auto b = uchar(bytes[0]);
    if (b == '<' || b == '\\')
        return true;
    if (isAsciiLetter(b))
        return hasCamelCase(bytes);
    if (isAsciiDigit(b)) {
        int letters = 0;
        for (const char ch : bytes) {
            const auto u = uchar(ch);
            if (isAsciiDigit(u))
                continue;
            if (isAsciiLetter(u)) {
                ++letters;
                continue;
            }
            if (u != '\'' && u != ',' && u != '.')
                return true;
        }
        if (letters == 0)
            return true;
        const QByteArray lower = bytes.toLower();
        return !(lower.endsWith("st") || lower.endsWith("nd") || lower.endsWith("rd") || lower.endsWith("th"));
    }
    if (b == '"' || b == '\'' || b == '(' || b == ')')
        return false;
    if (b < 0xC0)
        return true;
    if (b == 0xE2 && bytes.size() >= 3 && uchar(bytes[1]) == 0x80) {
        switch (uchar(bytes[2])) {
        case 0x93: case 0x94: case 0x98: case 0x99: case 0x9C: case 0x9D: case 0xA6:
            return false;
        default:
            break;
        }
    }
    const char32_t first = firstScalarOf(bytes);
    return !(first && isLetterOrMark(first));
}

} // namespace qb::llm
