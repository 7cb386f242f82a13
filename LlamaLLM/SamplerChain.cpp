#include "LlamaLLM/SamplerChain.h"

#include "LlamaLLM/GeneratedTextChecks.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include <QStringList>

#include <limits>

namespace qb::llm {
namespace {

constexpr std::int32_t kPenaltyWindow = 64;
constexpr float kRepeatPenalty = 1.1f;
constexpr float kDryMultiplier = 1.5f;
constexpr float kDryBase = 1.75f;
constexpr std::int32_t kDryAllowedLength = 3;
constexpr std::int32_t kDryWindow = 256;
constexpr std::int64_t kFallbackPrimeCount = 64;

} // namespace

llama_sampler_ptr makeSamplerChain(const llama_vocab* vocab, const SamplerChainOptions& options,
                                   const std::vector<llama_logit_bias>& gemma4Biases)
{
    if (!vocab)
        return nullptr;
    llama_sampler_chain_params params = llama_sampler_chain_default_params();
    params.no_perf = true;
    llama_sampler_ptr chain(llama_sampler_chain_init(params));
    const std::int32_t nVocab = llama_vocab_n_tokens(vocab);

    llama_sampler_chain_add(chain.get(),
                            llama_sampler_init_penalties(nVocab, kPenaltyWindow, kRepeatPenalty, 0.0f, 0.0f));
    const std::string breaker = "\n\n";
    const char* breakers[] = {breaker.c_str()};
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dry(vocab, kDryMultiplier, kDryBase, kDryAllowedLength,
                                                                kDryWindow, breakers, 1));
    if (options.format == ModelFormat::gemma4Turn && !gemma4Biases.empty()) {
        if (llama_sampler* bias = llama_sampler_init_logit_bias(nVocab, std::int32_t(gemma4Biases.size()),
                                                                gemma4Biases.data()))
            llama_sampler_chain_add(chain.get(), bias);
    }
    if (options.sampling.temperature <= 0) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
    } else {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(options.sampling.minP, 1));
        llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(options.sampling.temperature));
        llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(options.seed ? *options.seed : LLAMA_DEFAULT_SEED));
    }
    return chain;
}

std::vector<llama_logit_bias> gemma4LogitBias(const std::function<std::vector<llama_token>(const QString&)>& tokenize)
{
    std::vector<llama_logit_bias> records;
    QStringList resolved, skipped;
    for (const QString& marker : GeneratedTextChecks::gemma4ControlMarkers()) {
        const std::vector<llama_token> tokens = tokenize(marker);
        if (tokens.size() == 1) {
            records.push_back({tokens.front(), std::numeric_limits<float>::lowest()});
            resolved << marker;
        } else {
            skipped << QStringLiteral("%1→%2tok").arg(marker).arg(tokens.size());
        }
    }
    if (!skipped.isEmpty())
        LlamaServiceLog::write(QStringLiteral("[SAMPLER] Gemma 4 logit-bias skipped (multi-token): %1 — relying on text stops")
                                   .arg(skipped.join(QStringLiteral(", "))));
    if (records.empty())
        LlamaServiceLog::write(QStringLiteral(
            "[SAMPLER] Gemma 4 logit-bias: no control tokens resolved to single IDs — relying on text stops only"));
    else
        LlamaServiceLog::write(QStringLiteral("[SAMPLER] Gemma 4 logit-bias: suppressing %1 control tokens (%2)")
                                   .arg(records.size())
                                   .arg(resolved.join(u' ')));
    return records;
}

std::int64_t drySeedStart(const std::vector<QString>& pieces)
{
    const auto n = std::int64_t(pieces.size());
    if (n == 0)
        return 0;
    QString text;
    std::vector<qsizetype> endOffsets(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        text += pieces[i];
        endOffsets[i] = text.size();
    }
    qsizetype marker = text.lastIndexOf(QStringLiteral("\nText before cursor:\n"));
    if (marker < 0) {
        static const QStringList others{QStringLiteral("\n\nMy writing:\n\n"), QStringLiteral("<start_of_turn>model\n"),
                                        QStringLiteral("<|turn>model\n"), QStringLiteral("<|im_start|>assistant\n")};
        for (const QString& m : others)
            marker = std::max(marker, text.lastIndexOf(m));
    }
    const std::int64_t fallback = std::max<std::int64_t>(n - kFallbackPrimeCount, 0);
    if (marker < 0) {
        LlamaServiceLog::write(
            QStringLiteral("[SAMPLER] Content marker not found in %1 tokens — falling back to last-64").arg(n));
        return fallback;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        if (endOffsets[std::size_t(i)] > marker) {
            LlamaServiceLog::write(QStringLiteral("[SAMPLER] Separator found at token %1/%2 — feeding %3 tokens to DRY")
                                       .arg(i)
                                       .arg(n)
                                       .arg(n - i));
            return i;
        }
    }
    return fallback;
}

} // namespace qb::llm
