#pragma once
// The per-token rules of one generation: token healing of a partly typed word, first-token
// biases, skipped tags and leading line breaks, UTF-8 assembly across tokens, the one early
// partial, every stop rule with the deferral that lets a word finish, the top-2 confidence gaps and
// the final clean-up. The model side is a NextTokenSource, so these rules run against a scripted
// source in tests and against llama.cpp in the service.
//
// Runs on the caller's thread (the inference queue); isCancelled and onPartial are called there.
#include "LlamaLLM/GenerationStopRules.h"
#include "LlamaLLM/LlamaServiceTypes.h"
#include "LlamaLLM/ModelFormat.h"
#include "LlamaLLM/TokenFilters.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace qb::platform { class SentenceTokenizer; }

namespace qb::llm {

// Where the tokens come from: the logits of the position about to be sampled, the sampler and the
// decoder of generation's key-value sequence.
class NextTokenSource {
public:
    using Token = std::int32_t;
    virtual ~NextTokenSource() = default;

    // Restricts the next token to continuations of prefix; the number of tokens left (0: none,
    // nothing changed).
    virtual int applyPrefixConstraint(const QString& prefix, bool withWordValidation) = 0;
    virtual std::optional<HealingSplit> multiTokenHealingSplit(const QString& partialWord) = 0;
    // Records a token the loop forces (healing) in the sampler's history.
    virtual void acceptForced(Token token) = 0;
    // First-token biases on the next position's logits; avoid gets -3 each.
    virtual void applyFirstTokenBiases(bool wordBoundary, bool newWordStart, const std::set<Token>& avoid) = 0;
    // Samples the next token; keptSoFar (tokens kept in the result so far) only labels the slow-sample log line.
    virtual Token sample(std::int64_t keptSoFar) = 0;
    // End of generation or a control token.
    virtual bool isEndOfGeneration(Token token) const = 0;
    // The token's bytes; none when it has no text.
    virtual std::optional<QByteArray> pieceBytes(Token token) const = 0;
    // Decodes one token at position; llama_decode's code.
    virtual std::int32_t decode(Token token, std::int32_t position) = 0;
    // Logit gap between the two most likely next tokens after the last decode.
    virtual float top2Gap() = 0;
};

struct GenerationRequest {
    std::int64_t promptTokenCount = 0;           // first generated token goes to this position
    std::optional<std::int64_t> maxTokensOverride; // step budget; absent: effective maxTokens
    bool isMidWord = false;
    bool afterComma = false;
    std::optional<QString> partialWord; // non-empty turns token healing on
    bool endsWithSpace = false;
    std::optional<std::set<std::int32_t>> avoidTokens; // made less likely while nothing is generated
    std::function<bool()> isCancelled;
    std::function<void(const QString&)> onPartial; // called at most once
};

// What the loop reads from its service.
struct GenerationEnvironment {
    EffectiveSampling sampling;
    std::function<bool()> serviceCancelled;  // the service's cancel flag
    std::function<ModelFormat()> modelFormat; // read per check (may change from another thread)
    const platform::SentenceTokenizer* sentenceTokenizer = nullptr; // none: no sentence stops
};

CompletionResult runGenerationLoop(NextTokenSource& source, const GenerationRequest& request,
                                   const GenerationEnvironment& environment);

} // namespace qb::llm
