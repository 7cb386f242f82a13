#include "LlamaLLM/SamplerChain.h"

#include "LlamaLLM/GeneratedTextChecks.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include <QStringList>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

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

namespace {

// The row is read once, in chunks of 64 logits as four-lane vectors (GCC's vector extensions: SSE
// on x86-64, NEON on arm64); each chunk leaves the lane-wise maximum of its 16 vectors. Finding the
// row's maximum and the chunks that hold a token above a threshold then reads only those.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
constexpr std::int32_t kChunk = 64;

Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

Float4 max4(Float4 a, Float4 b)
{
    // NaN never wins, as in std::max(max, logit) that the min-p sampler uses.
    return b > a ? b : a;
}

bool anyLane(Int4 mask)
{
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The chunk maxima of the whole chunks (four floats each) into `maxima`; returns the row's largest
// logit, NaN never counting (-FLT_MAX when there is none).
float summariseRow(const float* logits, std::int32_t n, std::vector<float>& maxima)
{
    const std::int32_t chunks = n / kChunk;
    maxima.resize(std::size_t(chunks) * 4);
    Float4 best = Float4{} - FLT_MAX;
    for (std::int32_t c = 0; c < chunks; ++c) {
        const float* p = logits + std::ptrdiff_t(c) * kChunk;
        // From -FLT_MAX, not from the chunk's first logits: a NaN there would stay in its lane
        // (it never compares smaller) and hide every logit after it.
        Float4 a = Float4{} - FLT_MAX, b = a, d = a, e = a;
        for (int k = 0; k < kChunk; k += 16) {
            a = max4(a, load4(p + k));
            b = max4(b, load4(p + k + 4));
            d = max4(d, load4(p + k + 8));
            e = max4(e, load4(p + k + 12));
        }
        const Float4 m = max4(max4(a, b), max4(d, e));
        std::memcpy(maxima.data() + std::size_t(c) * 4, &m, sizeof m);
        best = max4(best, m);
    }
    float top = std::max(std::max(best[0], best[1]), std::max(best[2], best[3]));
    for (std::int32_t i = chunks * kChunk; i < n; ++i)
        top = std::max(top, logits[i]);
    return top;
}

// Every token whose logit reaches `threshold`, in vocabulary order, reading only the chunks whose
// maximum does.
void collectAtLeast(const float* logits, std::int32_t n, const std::vector<float>& maxima, float threshold,
                    std::vector<llama_token_data>& out)
{
    out.clear();
    const Float4 bar = Float4{} + threshold;
    const auto chunks = std::int32_t(maxima.size() / 4);
    for (std::int32_t c = 0; c < chunks; ++c) {
        if (!anyLane(load4(maxima.data() + std::size_t(c) * 4) >= bar))
            continue;
        for (std::int32_t t = c * kChunk; t < (c + 1) * kChunk; ++t)
            if (logits[t] >= threshold)
                out.push_back(llama_token_data{t, logits[t], 0.0f});
    }
    for (std::int32_t t = chunks * kChunk; t < n; ++t)
        if (logits[t] >= threshold)
            out.push_back(llama_token_data{t, logits[t], 0.0f});
}

} // namespace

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
        m_greedy = true;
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
    // Greedy keeps the first token when no logit is larger than its own, a NaN included.
    if (!m_shortlist || nVocab <= 0 || (m_greedy && std::isnan(logits[0])))
        return sampleWholeRow(logits, nVocab);
    const float rawMax = summariseRow(logits, nVocab, m_chunkMaxima);
    // Start as if the top token carried the repeat penalty, the most common way it is lowered, so
    // that a second pass is needed only when DRY lowers the top tokens further.
    const float penalisedMax = rawMax > 0 ? rawMax / kRepeatPenalty : rawMax * kRepeatPenalty;
    float threshold = penalisedMax + m_logMinP;
    if (!std::isfinite(threshold)) // a row of -inf and the like: the chain's own handling
        return sampleWholeRow(logits, nVocab);

    llama_token_data_array shortlist{};
    for (bool first = true;; first = false) {
        collectAtLeast(logits, nVocab, m_chunkMaxima, threshold, m_candidates);
        if (m_candidates.empty())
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
