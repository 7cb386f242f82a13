#pragma once
// The service's llama.cpp sampler chain: repetition penalties and DRY (primed with the writer's
// text, not the instructions), the control-token ban of the gemma-4 template, then greedy or
// min-p/temperature/distribution. The service builds it at load and when the sampling values or the
// format change, and resets it (llama_sampler_reset) before every prompt so the repetition history
// starts anew. Inference queue only (the chain is owned by the service).
#include "LlamaLLM/LlamaServiceTypes.h"
#include "LlamaLLM/ModelFormat.h"

#include <llama-cpp.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qb::llm {

struct SamplerChainOptions {
    EffectiveSampling sampling;
    ModelFormat format = ModelFormat::gemmaInstruct;
    // Absent: a random seed, drawn again by every llama_sampler_reset of the chain. A fixed seed
    // gives the same sequence after every reset.
    std::optional<std::uint32_t> seed;
};

// Order: penalties(64, 1.1, 0, 0), DRY(1.5, 1.75, 3, 256, "\n\n"), [logit bias for gemma4Turn when
// `gemma4Biases` is not empty], then greedy (temperature <= 0) or min-p, temperature, distribution.
// Null when the vocabulary is missing.
llama_sampler_ptr makeSamplerChain(const llama_vocab* vocab, const SamplerChainOptions& options,
                                   const std::vector<llama_logit_bias>& gemma4Biases);

// Samples from a chain made by makeSamplerChain exactly as llama_sampler_sample does over a whole
// logits row (same token, same history and random state afterwards), at a cost that follows the
// number of tokens that can still be chosen rather than the vocabulary's size.
//
// Why it is exact: every sampler before the choosing stage (penalties, DRY, the control-token
// bias) only lowers the logits of some tokens, and min-p then keeps the tokens within log(min-p)
// of the highest lowered logit (greedy: the highest itself). So once a shortlist of all tokens
// whose raw logit reaches a threshold T has been lowered, and T lies at or below the shortlist's
// own cut (its highest lowered logit plus log(min-p)), no token outside it can reach the cut or
// the top: the chain's samplers, run over the shortlist in vocabulary order, choose what they
// would choose over the whole row. T starts at the raw maximum, lowered by the repeat penalty,
// plus log(min-p), and drops to the shortlist's cut until that holds (a second round is rare: only
// when DRY pushes the top tokens further down). A chain of another shape, a min-p outside (0, 1), a
// row of -inf or a greedy row that starts with NaN take the whole row, as llama_sampler_sample
// does (a NaN anywhere else is chosen by neither). Inference queue only (the owner's chain and
// buffers).
class ShortlistSampler {
public:
    struct Stats {
        std::int64_t samples = 0;
        std::int64_t candidates = 0; // shortlisted tokens summed over the samples
        std::int64_t widened = 0;    // samples whose threshold had to drop at least once
        std::int64_t wholeRow = 0;   // samples that took the whole row
    };

    ShortlistSampler() = default;
    // `chain` must outlive the sampler; `minP` is the value the chain's min-p sampler was made with
    // (unused for a greedy chain).
    ShortlistSampler(llama_sampler* chain, float minP);

    // The next token from `logits` (nVocab values), recorded in the chain's history.
    llama_token sample(const float* logits, std::int32_t nVocab);
    const Stats& stats() const { return m_stats; }

private:
    llama_token sampleWholeRow(const float* logits, std::int32_t nVocab);

    llama_sampler* m_chain = nullptr;
    std::vector<llama_sampler*> m_lowering; // penalties, DRY, control-token bias
    std::vector<llama_sampler*> m_choosing; // min-p, temperature, distribution; or greedy
    bool m_shortlist = false;               // the chain has the shape the shortlist needs
    bool m_greedy = false;
    float m_logMinP = 0;                    // log(min-p); 0 for greedy
    std::vector<llama_token_data> m_candidates;
    std::vector<float> m_chunkMaxima; // lane-wise maxima of the row's chunks
    Stats m_stats;
};

// The bias records (-FLT_MAX) of the gemma-4 control markers that tokenize to exactly one token;
// logs what was suppressed and what was skipped. `tokenize` tokenizes without added specials.
std::vector<llama_logit_bias> gemma4LogitBias(
    const std::function<std::vector<llama_token>(const QString&)>& tokenize);

// Index of the first prompt token that primes the chain: the token where the last content marker
// of the detokenized prompt starts ("\nText before cursor:\n" preferred, then the latest of the
// chat-template markers); the last 64 tokens when no marker is found. pieces[i] is token i's text.
std::int64_t drySeedStart(const std::vector<QString>& pieces);

} // namespace qb::llm
