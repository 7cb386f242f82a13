// The sampler chain's costs on a 32 k vocabulary (the generator's bench-shape model, loaded
// vocabulary only):
//  - per prompt: building a new chain, as every prompt encode once did, against resetting the
//    chain built at load, as the model service now does. Both leave the same state;
//  - per token: choosing one token with the service's chain (penalties, DRY, min-p 0.05,
//    temperature 0.8, distribution) over a whole logits row (llama_sampler_sample's way) against
//    the shortlist sampler the service uses, on a peaked row (a trained model's: a few tokens far
//    above the rest) and on a flat one (random weights: thousands of tokens within min-p's reach).
//    Target: the service's way <= 0.02 ms per token on the peaked row;
//  - per token: the confidence signal, the gap between the two largest logits of the row, by the
//    plain loop against the vectorised scan the service uses (same result).
#include "BenchSupport.h"

#include "LlamaLLM/LlamaServiceLog.h"
#include "LlamaLLM/LogitScan.h"
#include "LlamaLLM/SamplerChain.h"

#include <llama-cpp.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

const llama_vocab* vocab()
{
    static llama_model_ptr model = [] {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        qb::llm::LlamaServiceLog::setHandler([](const QString&) {});
        llama_model_params params = llama_model_default_params();
        params.vocab_only = true;
        llama_model_ptr m(llama_model_load_from_file(qb::bench::benchShapeModel().toUtf8().constData(), params));
        if (!m)
            std::abort();
        return m;
    }();
    return llama_model_get_vocab(model.get());
}

qb::llm::SamplerChainOptions options()
{
    qb::llm::SamplerChainOptions o;
    o.sampling.temperature = 0.2f;
    o.sampling.minP = 0.1f;
    o.format = qb::llm::ModelFormat::chatml;
    return o;
}

void BM_BuildChain(benchmark::State& state)
{
    const llama_vocab* v = vocab();
    for (auto _ : state)
        benchmark::DoNotOptimize(qb::llm::makeSamplerChain(v, options(), {}));
    state.counters["vocab"] = double(llama_vocab_n_tokens(v));
}

void BM_ResetChain(benchmark::State& state)
{
    const llama_vocab* v = vocab();
    llama_sampler_ptr chain = qb::llm::makeSamplerChain(v, options(), {});
    for (llama_token t = 0; t < 300; ++t) // a primed history, as after a generation
        llama_sampler_accept(chain.get(), t % 97);
    for (auto _ : state)
        llama_sampler_reset(chain.get());
    state.counters["vocab"] = double(llama_vocab_n_tokens(v));
}

// A row of logits over the whole vocabulary: standard normal noise, and for a peaked row five
// tokens 8 to 12 above it, as a trained model's next-token row looks.
std::vector<float> logitsRow(std::int32_t n, bool peaked)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> row(static_cast<std::size_t>(n));
    for (float& v : row)
        v = noise(rng);
    if (peaked)
        for (int k = 0; k < 5; ++k)
            row[static_cast<std::size_t>((1000 + 3571 * k) % n)] += 12.0f - float(k);
    return row;
}

qb::llm::SamplerChainOptions serviceOptions()
{
    qb::llm::SamplerChainOptions o;
    o.sampling.temperature = 0.8f;
    o.sampling.minP = 0.05f;
    o.format = qb::llm::ModelFormat::chatml;
    o.seed = 1234;
    return o;
}

// A chain with a history as in the middle of a generation: penalties and DRY both have work.
llama_sampler_ptr primedChain(const llama_vocab* v)
{
    llama_sampler_ptr chain = qb::llm::makeSamplerChain(v, serviceOptions(), {});
    for (llama_token t = 0; t < 200; ++t)
        llama_sampler_accept(chain.get(), 1000 + (t * 7) % 50);
    return chain;
}

void BM_SampleWholeRow(benchmark::State& state)
{
    const llama_vocab* v = vocab();
    const std::int32_t n = llama_vocab_n_tokens(v);
    const std::vector<float> row = logitsRow(n, state.range(0) != 0);
    llama_sampler_ptr chain = primedChain(v);
    std::vector<llama_token_data> candidates(static_cast<std::size_t>(n));
    for (auto _ : state) {
        // What llama_sampler_sample does with a context's row.
        for (llama_token id = 0; id < n; ++id)
            candidates[static_cast<std::size_t>(id)] = {id, row[static_cast<std::size_t>(id)], 0.0f};
        llama_token_data_array all{candidates.data(), candidates.size(), -1, false};
        llama_sampler_apply(chain.get(), &all);
        const llama_token token = all.data[all.selected].id;
        llama_sampler_accept(chain.get(), token);
        benchmark::DoNotOptimize(token);
    }
    state.counters["vocab"] = double(n);
}

void BM_SampleShortlist(benchmark::State& state)
{
    const llama_vocab* v = vocab();
    const std::int32_t n = llama_vocab_n_tokens(v);
    const std::vector<float> row = logitsRow(n, state.range(0) != 0);
    llama_sampler_ptr chain = primedChain(v);
    qb::llm::ShortlistSampler sampler(chain.get(), serviceOptions().sampling.minP);
    for (auto _ : state)
        benchmark::DoNotOptimize(sampler.sample(row.data(), n));
    state.counters["vocab"] = double(n);
    state.counters["candidates"] = double(sampler.stats().candidates) / double(std::max<std::int64_t>(sampler.stats().samples, 1));
}

// Argument: 1 the vectorised scan, 0 the plain loop; on a peaked 32 k row.
void BM_Top2Gap(benchmark::State& state)
{
    const std::int32_t n = llama_vocab_n_tokens(vocab());
    const std::vector<float> row = logitsRow(n, true);
    const bool vectorised = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(vectorised ? qb::llm::LogitScan::top2Gap(row.data(), row.size())
                                            : qb::llm::LogitScan::top2GapScalar(row.data(), row.size()));
    state.counters["vocab"] = double(n);
}

} // namespace

// Argument: 1 peaked row, 0 flat row.
BENCHMARK(BM_SampleWholeRow)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_SampleShortlist)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_BuildChain)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_ResetChain)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_Top2Gap)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(3);

BENCHMARK_MAIN();
