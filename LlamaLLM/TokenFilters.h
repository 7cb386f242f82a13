#pragma once
// The logit filters the generation loop applies to the position about to be sampled, and the two
// text repairs of token healing. The filters write into one logits row of n floats (n = the
// vocabulary size) and read the vocabulary caches built at load. Pure apart from the log lines;
// the service calls them on its inference queue.
#include "LlamaLLM/VocabularyCaches.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qb::llm {

// Known completions of a partial word, lower-cased (installed by the engine; may be empty).
using WordCompletionProvider = std::function<QSet<QString>(const QString& partialWord)>;

// Restricts the row to tokens whose text continues `prefix` (ASCII case folded, combining marks
// ignored), excluding code-like tokens and tokens with control bytes after the prefix; a token
// whose case differs from the typed prefix keeps its logit minus 10. Every other token gets -inf.
// Returns the number of tokens left allowed; 0 leaves the row untouched (no match, empty prefix,
// caches missing). With a provider, the allowed tokens are then re-weighted by
// validateWordCompletions.
int applyPrefixConstraint(const VocabularyCaches& caches, float* logits, int n, const QString& prefix,
                          const WordCompletionProvider* validation);

// +3 for an allowed token that completes a known word (or, with a prefix of 2+ characters, is a
// longer part of one), -2 instead when the prefix is lower-case but the token carries capitals,
// -8 for the others. Nothing without a provider or completions.
void validateWordCompletions(const VocabularyCaches& caches, float* logits, const QString& prefix,
                             const std::vector<VocabularyCaches::Token>& allowed,
                             const WordCompletionProvider& provider);

// Adds a bias vector to the row; false (row untouched) when the sizes differ.
bool applyBiasVector(const std::vector<float>& biases, float* logits, int n);

struct HealingSplit {
    std::vector<VocabularyCaches::Token> forced; // decoded before the constraint is retried
    QString remaining;                           // the last token's text: the new prefix
};
// Splits " " + partialWord into its tokens: all but the last are forced, the last one's text is
// the prefix to constrain on. None with fewer than 2 tokens or a last piece without clean text.
std::optional<HealingSplit> multiTokenHealingSplit(
    const QString& partialWord,
    const std::function<std::vector<VocabularyCaches::Token>(const QString&)>& tokenize,
    const std::function<std::optional<QString>(VocabularyCaches::Token)>& piece);

// The generated text with the healed prefix removed, cased like the typed prefix (lower-case and
// title-case prefixes lower-case the rest). Unchanged when the text does not start with the
// prefix; none when nothing remains.
std::optional<QString> stripHealedPrefix(const QString& generated, const QString& prefix);

// After a preceding text ending in an apostrophe, " s" / " clock" / ... lose their leading space.
QString dropContractionBoundarySpace(const QString& piece, const QString& preceding);

// The prefix lower-cased with the combining marks U+0300...U+036F removed.
QString normalizedForHealing(const QString& text);

} // namespace qb::llm
