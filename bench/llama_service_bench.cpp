// Model service costs on the generator's bench-shape model (~100 M parameters, random weights):
//  - service overhead: LlamaService encode + greedy generation of N tokens against a bare
//    llama.cpp decode loop with the same model, prompt, context parameters and greedy sampling;
//  - prefix reuse: one word appended to a ~1,000-token prompt and re-encoded with reuse, against
//    a full encode of the same prompt.
// The model is generated into the cache folder on first use ($QB_BENCH_MODEL overrides the path).
#include "LlamaLLM/LlamaService.h"

#include <llama-cpp.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

using qb::llm::LlamaService;
using Tokens = std::vector<LlamaService::Token>;

constexpr int kThreads = 4;

QString generatorPath()
{
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const QString exe = n > 0 ? QString::fromLocal8Bit(self, n) : QString();
    return exe.left(exe.lastIndexOf(u'/')) + QStringLiteral("/../tools/qb_make_test_model");
}

QString benchModel()
{
    static const QString path = [] {
        if (const char* env = std::getenv("QB_BENCH_MODEL"))
            return QString::fromLocal8Bit(env);
        const char* cacheHome = std::getenv("XDG_CACHE_HOME");
        const QString cache = cacheHome ? QString::fromLocal8Bit(cacheHome)
                                        : QString::fromLocal8Bit(std::getenv("HOME")) + QStringLiteral("/.cache");
        const QString file = cache + QStringLiteral("/quillbolt/llama-service-bench.gguf");
        if (!QFile::exists(file)) {
            QProcess::execute(QStringLiteral("mkdir"), {QStringLiteral("-p"), cache + QStringLiteral("/quillbolt")});
            QProcess::execute(generatorPath(), {QStringLiteral("--shape"), QStringLiteral("bench"), QStringLiteral("--seed"),
                                                QStringLiteral("1"), QStringLiteral("--out"), file});
        }
        return file;
    }();
    return path;
}

qb::llm::LlamaServiceConfig config()
{
    qb::llm::LlamaServiceConfig c;
    c.modelPath = benchModel();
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

std::int64_t serviceRun(const Tokens& prompt, std::int64_t maxTokens)
{
    LlamaService& s = service();
    qb::llm::GenerationRequest request;
    request.promptTokenCount = std::int64_t(prompt.size());
    request.maxTokensOverride = maxTokens;
    return s.inferenceQueue().syncResult([&] {
        if (!s.encodePrompt(prompt, 0))
            std::abort();
        return s.generate(request)->tokenCount;
    });
}

// The service generates until a stop rule fires (greedy, so always at the same token); the bare
// loop runs the same number of generated tokens, so both sides do the same model work.
std::int64_t serviceSteps(const Tokens& prompt, std::int64_t maxTokens)
{
    static const std::int64_t steps = serviceRun(prompt, maxTokens);
    return steps;
}

void BM_ServiceEncodeGenerate(benchmark::State& state)
{
    const Tokens prompt = tokenize(promptText(8));
    std::int64_t tokens = 0;
    for (auto _ : state)
        tokens = serviceRun(prompt, state.range(0));
    state.counters["promptTokens"] = double(prompt.size());
    state.counters["generated"] = double(tokens);
}

void BM_BareDecodeLoop(benchmark::State& state)
{
    llama_model_ptr model(llama_model_load_from_file(benchModel().toUtf8().constData(), llama_model_default_params()));
    llama_context_params params = llama_context_default_params();
    params.n_ctx = 4096;
    params.n_batch = 512;
    params.n_ubatch = 256;
    params.n_seq_max = 2;
    params.n_threads = params.n_threads_batch = kThreads;
    params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
    params.type_k = params.type_v = GGML_TYPE_F16;
    params.no_perf = true;
    params.kv_unified = true;
    llama_context_ptr ctx(llama_init_from_model(model.get(), params));
    llama_sampler_ptr greedy(llama_sampler_init_greedy());
    const Tokens prompt = tokenize(promptText(8));
    const std::int64_t steps = serviceSteps(prompt, state.range(0));
    llama_memory_t memory = llama_get_memory(ctx.get());
    for (auto _ : state) {
        llama_memory_clear(memory, true);
        Tokens chunkTokens = prompt;
        llama_batch batch = llama_batch_get_one(chunkTokens.data(), std::int32_t(chunkTokens.size()));
        if (llama_decode(ctx.get(), batch) != 0)
            std::abort();
        llama_token token = 0;
        for (std::int64_t i = 0; i < steps; ++i) {
            token = llama_sampler_sample(greedy.get(), ctx.get(), -1);
            llama_batch one = llama_batch_get_one(&token, 1);
            if (llama_decode(ctx.get(), one) != 0)
                std::abort();
        }
    }
    state.counters["promptTokens"] = double(prompt.size());
    state.counters["generated"] = double(steps);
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
BENCHMARK(BM_ServiceEncodeGenerate)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(5);
BENCHMARK(BM_BareDecodeLoop)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(5);
BENCHMARK(BM_FullEncode1000)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3);
BENCHMARK(BM_ReuseEncodeAppendWord)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

BENCHMARK_MAIN();
