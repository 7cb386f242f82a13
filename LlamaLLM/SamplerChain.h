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

// The bias records (-FLT_MAX) of the gemma-4 control markers that tokenize to exactly one token;
// logs what was suppressed and what was skipped. `tokenize` tokenizes without added specials.
std::vector<llama_logit_bias> gemma4LogitBias(
    const std::function<std::vector<llama_token>(const QString&)>& tokenize);

// Index of the first prompt token that primes the chain: the token where the last content marker
// of the detokenized prompt starts ("\nText before cursor:\n" preferred, then the latest of the
// chat-template markers); the last 64 tokens when no marker is found. pieces[i] is token i's text.
std::int64_t drySeedStart(const std::vector<QString>& pieces);

} // namespace qb::llm
