// Per-prompt cost of the sampler chain on a 32 k vocabulary (the generator's bench-shape model,
// loaded vocabulary only): building a new chain, as every prompt encode once did, against
// resetting the chain built at load, as the model service now does. Both leave the same state.
#include "BenchSupport.h"

#include "LlamaLLM/LlamaServiceLog.h"
#include "LlamaLLM/SamplerChain.h"

#include <llama-cpp.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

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

} // namespace

BENCHMARK(BM_BuildChain)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_ResetChain)->Unit(benchmark::kMicrosecond)->Repetitions(3);

BENCHMARK_MAIN();
