#include "LlamaLLM/TokenFilters.h"

#include "LlamaLLM/LlamaServiceLog.h"

#include "Base/text/CharacterProperties.h"

#include <QList>
#include "Base/text/Graphemes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qb::llm {
namespace {

namespace text = base::text;

bool isControlByte(unsigned char b) { return (b < 0x20 && b != '\t' && b != '\n') || b == 0x7F; }

const QSet<QString>& contractionSuffixes()
{
    static const QSet<QString> s{"s", "t", "d", "m", "re", "ve", "ll", "em", "clock"};
    return s;
}

} // namespace

QString normalizedForHealing(const QString& input)
{
    const QString lower = text::lowercased(input);
    QString out;
    out.reserve(lower.size());
    for (const char32_t c : lower.toUcs4())
        if (c < 0x300 || c > 0x36F)
            out.append(QString::fromUcs4(&c, 1));
    return out;
}

int applyPrefixConstraint(const VocabularyCaches& caches, float* logits, int n, const QString& prefix,
                          const WordCompletionProvider* validation)
{
    if (!logits || n <= 0)
        return 0;
    const QByteArray pb = normalizedForHealing(prefix).toUtf8();
    const QByteArray ob = prefix.toUtf8();
    if (caches.size() != std::size_t(n) || pb.isEmpty())
        return 0;

    const auto& candidates = caches.tokensByFirstByte[uchar(pb[0])];
    std::vector<VocabularyCaches::Token> allowed;
    std::vector<bool> caseDiffers;
    for (const VocabularyCaches::Token t : candidates) {
        const QByteArray& tb = caches.tokenBytes[std::size_t(t)];
        if (tb.size() < pb.size() || caches.tokenIsCodeLike[std::size_t(t)])
            continue;
        bool ok = true;
        for (qsizetype i = 1; i < pb.size() && ok; ++i)
            ok = asciiFold(uchar(tb[i])) == uchar(pb[i]);
        for (qsizetype i = pb.size(); i < tb.size() && ok; ++i)
            ok = !isControlByte(uchar(tb[i]));
        if (!ok)
            continue;
        const qsizetype common = std::min(tb.size(), ob.size());
        allowed.push_back(t);
        caseDiffers.push_back(std::memcmp(tb.constData(), ob.constData(), size_t(common)) != 0);
    }
    LlamaServiceLog::write(QStringLiteral("[GEN] prefix constraint '%1': %2 matching tokens (from %3 candidates)")
                               .arg(prefix)
                               .arg(allowed.size())
                               .arg(candidates.size()));
    if (allowed.empty())
        return 0;

    std::vector<float> saved(allowed.size());
    for (std::size_t i = 0; i < allowed.size(); ++i)
        saved[i] = logits[allowed[i]] - (caseDiffers[i] ? 10.0f : 0.0f);
    std::fill(logits, logits + n, -std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < allowed.size(); ++i)
        logits[allowed[i]] = saved[i];
    if (validation && *validation)
        validateWordCompletions(caches, logits, prefix, allowed, *validation);
    return int(allowed.size());
}

void validateWordCompletions(const VocabularyCaches& caches, float* logits, const QString& prefix,
                             const std::vector<VocabularyCaches::Token>& allowed,
                             const WordCompletionProvider& provider)
{
    if (!provider)
        return;
    const QSet<QString> completions = provider(prefix);
    if (completions.isEmpty())
        return;
    const qsizetype prefixLength = text::graphemeCount(prefix);
    QSet<QString> partials;
    for (const QString& w : completions) {
        const qsizetype len = text::graphemeCount(w);
        if (len <= prefixLength + 1)
            continue;
        for (qsizetype k = prefixLength + 1; k <= len - 1; ++k)
            partials.insert(text::graphemePrefix(w, k));
    }
    const bool prefixIsLower = prefix == text::lowercased(prefix);
    int boosted = 0, penalized = 0;
    bool changed = false;
    for (const VocabularyCaches::Token t : allowed) {
        const QString& lower = caches.tokenTextLower[std::size_t(t)];
        if (lower.isEmpty() || text::graphemeCount(lower) <= prefixLength)
            continue;
        const bool whole = completions.contains(lower);
        if (whole || (prefixLength >= 2 && partials.contains(lower))) {
            const bool capitalised = prefixIsLower && QString::fromUtf8(caches.tokenBytes[std::size_t(t)]) != lower;
            logits[t] += capitalised ? -2.0f : 3.0f;
            if (whole && !capitalised)
                ++boosted;
        } else {
            logits[t] -= 8.0f;
            ++penalized;
        }
        changed = true;
    }
    if (changed)
        LlamaServiceLog::write(QStringLiteral("[GEN] Word validation: %1 boosted, %2 penalized (from %3 system completions)")
                                   .arg(boosted)
                                   .arg(penalized)
                                   .arg(completions.size()));
}

bool applyBiasVector(const std::vector<float>& biases, float* logits, int n)
{
    if (!logits || n <= 0 || biases.size() != std::size_t(n))
        return false;
    for (int i = 0; i < n; ++i)
        logits[i] += biases[std::size_t(i)];
    return true;
}

std::optional<HealingSplit> multiTokenHealingSplit(
    const QString& partialWord,
    const std::function<std::vector<VocabularyCaches::Token>(const QString&)>& tokenize,
    const std::function<std::optional<QString>(VocabularyCaches::Token)>& piece)
{
    std::vector<VocabularyCaches::Token> tokens = tokenize(QStringLiteral(" ") + partialWord);
    if (tokens.size() < 2)
        return std::nullopt;
    const std::optional<QString> last = piece(tokens.back());
    if (!last || last->isEmpty() || last->contains(QChar(0xFFFD)))
        return std::nullopt;
    tokens.pop_back();
    return HealingSplit{std::move(tokens), *last};
}

std::optional<QString> stripHealedPrefix(const QString& generated, const QString& prefix)
{
    const QString g = generated.startsWith(u' ') ? generated.mid(1) : generated;
    const qsizetype prefixLength = text::graphemeCount(prefix);
    if (!normalizedForHealing(g).startsWith(normalizedForHealing(prefix)) || text::graphemeCount(g) < prefixLength)
        return generated;
    const QString rest = text::graphemeDropFirst(g, prefixLength);
    if (rest.isEmpty())
        return std::nullopt;
    if (prefix == text::lowercased(prefix))
        return text::lowercased(rest);
    if (prefixLength < 2 || !text::isUppercase(text::firstGrapheme(prefix)))
        return rest;
    const QString tail = text::graphemeDropFirst(prefix, 1);
    return tail == text::lowercased(tail) ? text::lowercased(rest) : rest;
}

QString dropContractionBoundarySpace(const QString& piece, const QString& preceding)
{
    if (preceding.isEmpty() || !(preceding.endsWith(u'\'') || preceding.endsWith(QChar(0x2019))))
        return piece;
    if (!piece.startsWith(u' ') || !contractionSuffixes().contains(text::lowercased(piece.mid(1))))
        return piece;
    return piece.mid(1);
}

} // namespace qb::llm
