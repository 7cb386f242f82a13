// Prompt encoding costs of the model service on the generator's bench-shape model (~134 M
// parameters, random weights, 32 k vocabulary): a full encode of a ~1,000-token prompt, and one
// word appended to it and re-encoded with prefix reuse (the typing case). The model is written
// into the build tree on first use. Speeds against llama.cpp's own tools: llama_service_bench.
#include "BenchSupport.h"

#include "LlamaLLM/LlamaService.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include <llama-cpp.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using qb::llm::LlamaService;
using Tokens = std::vector<LlamaService::Token>;

constexpr int kThreads = 4;

qb::llm::LlamaServiceConfig config()
{
    qb::llm::LlamaServiceConfig c;
    c.modelPath = qb::bench::benchShapeModel();
    c.nCtx = 4096;
    c.nBatch = 512;
    c.nUBatch = 256;
    c.nThreads = kThreads;
    c.flashAttention = false;
    c.temperature = 0;
    c.minP = 0.05f;
    c.maxTokens = 64;
    c.maxWords = 1000;
    c.maxWordsAfterComma = 1000;
    c.confidenceStopGap = 0;
    return c;
}

QString promptText(int sentences)
{
    QString text = QStringLiteral("Write the next words.\nText before cursor:\n");
    for (int i = 0; i < sentences; ++i)
        text += QStringLiteral("The quarterly report shows steady growth in every region we serve %1. ").arg(i);
    return text;
}

// One loaded service shared by the benchmarks (the model load is not what is measured).
LlamaService& service()
{
    static std::unique_ptr<LlamaService> s = [] {
        qb::llm::LlamaServiceLog::setHandler([](const QString&) {});
        auto created = std::make_unique<LlamaService>(config());
        const bool loaded = created->inferenceQueue().syncResult([&] { return bool(created->load()); });
        if (!loaded)
            std::abort();
        return created;
    }();
    return *s;
}

Tokens tokenize(const QString& text)
{
    LlamaService& s = service();
    return s.inferenceQueue().syncResult([&] { return s.tokenize(text, true); });
}

void BM_FullEncode1000(benchmark::State& state)
{
    LlamaService& s = service();
    const Tokens prompt = tokenize(promptText(60));
    for (auto _ : state)
        s.inferenceQueue().syncResult([&] { return bool(s.encodePrompt(prompt, 0)); });
    state.counters["promptTokens"] = double(prompt.size());
}

void BM_ReuseEncodeAppendWord(benchmark::State& state)
{
    LlamaService& s = service();
    const Tokens base = tokenize(promptText(60));
    const Tokens appended = tokenize(promptText(60) + QStringLiteral("Next"));
    std::size_t common = 0;
    while (common < base.size() && common < appended.size() && base[common] == appended[common])
        ++common;
    s.inferenceQueue().syncResult([&] { return bool(s.encodePrompt(base, 0)); });
    for (auto _ : state) {
        s.inferenceQueue().syncResult([&] { return bool(s.encodePrompt(appended, std::int64_t(common))); });
        // Back to the base prompt: its last token again, the appended tail dropped (not measured).
        state.PauseTiming();
        s.inferenceQueue().syncResult([&] { return bool(s.encodePrompt(base, std::int64_t(base.size()))); });
        state.ResumeTiming();
    }
    state.counters["promptTokens"] = double(appended.size());
    state.counters["reused"] = double(common);
}

} // namespace

// Fixed iteration counts keep the run short on a shared machine; repetitions show the spread.
BENCHMARK(BM_FullEncode1000)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3);
BENCHMARK(BM_ReuseEncodeAppendWord)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

BENCHMARK_MAIN();
