#include "LlamaLLM/SamplerChain.h"

#include "LlamaLLM/GeneratedTextChecks.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include <QStringList>

#include <cfloat>
#include <cmath>
#include <cstring>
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

ShortlistSampler::ShortlistSampler(llama_sampler* chain, float minP) : m_chain(chain)
{
    if (!chain)
        return;
    const int n = llama_sampler_chain_n(chain);
    int i = 0;
    for (; i < n; ++i) {
        llama_sampler* s = llama_sampler_chain_get(chain, i);
        const char* name = llama_sampler_name(s);
        if (std::strcmp(name, "penalties") && std::strcmp(name, "dry") && std::strcmp(name, "logit-bias"))
            break;
        m_lowering.push_back(s);
    }
    for (int j = i; j < n; ++j)
        m_choosing.push_back(llama_sampler_chain_get(chain, j));
    if (m_choosing.size() == 1 && !std::strcmp(llama_sampler_name(m_choosing.front()), "greedy")) {
        m_shortlist = true;
        m_logMinP = 0;
    } else if (!m_choosing.empty() && !std::strcmp(llama_sampler_name(m_choosing.front()), "min-p") && minP > 0
               && minP < 1) {
        m_shortlist = true;
        m_logMinP = logf(minP); // as the min-p sampler computes its cut
    }
}

llama_token ShortlistSampler::sampleWholeRow(const float* logits, std::int32_t nVocab)
{
    ++m_stats.wholeRow;
    m_stats.candidates += nVocab;
    m_candidates.resize(std::size_t(nVocab));
    for (llama_token id = 0; id < nVocab; ++id)
        m_candidates[std::size_t(id)] = llama_token_data{id, logits[id], 0.0f};
    llama_token_data_array all{m_candidates.data(), m_candidates.size(), -1, false};
    llama_sampler_apply(m_chain, &all);
    const llama_token token = all.data[all.selected].id;
    llama_sampler_accept(m_chain, token);
    return token;
}

llama_token ShortlistSampler::sample(const float* logits, std::int32_t nVocab)
{
    ++m_stats.samples;
    if (!m_shortlist)
        return sampleWholeRow(logits, nVocab);
    // The raw maximum as the min-p sampler takes one, in eight independent lanes so the pass over
    // the row runs at memory speed; a NaN anywhere sends the row the whole way.
    float lanes[8];
    std::fill(std::begin(lanes), std::end(lanes), -FLT_MAX);
    bool nan = false;
    std::int32_t id = 0;
    for (; id + 8 <= nVocab; id += 8) {
        for (int k = 0; k < 8; ++k) {
            const float v = logits[id + k];
            lanes[k] = v > lanes[k] ? v : lanes[k];
            nan |= v != v;
        }
    }
    for (; id < nVocab; ++id) {
        const float v = logits[id];
        lanes[0] = v > lanes[0] ? v : lanes[0];
        nan |= v != v;
    }
    if (nan)
        return sampleWholeRow(logits, nVocab);
    float rawMax = lanes[0];
    for (const float lane : lanes)
        rawMax = std::max(rawMax, lane);

    float threshold = rawMax + m_logMinP;
    llama_token_data_array shortlist{};
    for (bool first = true;; first = false) {
        m_candidates.clear();
        for (llama_token t = 0; t < nVocab; ++t)
            if (logits[t] >= threshold)
                m_candidates.push_back(llama_token_data{t, logits[t], 0.0f});
        if (m_candidates.empty()) // every logit -inf: left to the chain's own handling
            return sampleWholeRow(logits, nVocab);
        shortlist = {m_candidates.data(), m_candidates.size(), -1, false};
        for (llama_sampler* s : m_lowering)
            llama_sampler_apply(s, &shortlist);
        float lowered = -FLT_MAX;
        for (std::size_t i = 0; i < shortlist.size; ++i)
            lowered = std::max(lowered, shortlist.data[i].logit);
        const float cut = lowered + m_logMinP;
        if (threshold <= cut)
            break;
        if (!(cut < threshold))
            return sampleWholeRow(logits, nVocab);
        if (first)
            ++m_stats.widened;
        threshold = cut;
    }
    m_stats.candidates += std::int64_t(shortlist.size);
    for (llama_sampler* s : m_choosing)
        llama_sampler_apply(s, &shortlist);
    const llama_token token = shortlist.data[shortlist.selected].id;
    llama_sampler_accept(m_chain, token);
    return token;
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
