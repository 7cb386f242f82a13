// Prompt and generation speed of the model service against two references, side by side in one run:
//  - "service":   LlamaService::encodePrompt of P tokens into an empty memory, then generate() with
//                 seeded sampling (three times per turn; the median counts). Its generation is also
//                 reported without the choosing of tokens (the time inside llama_decode alone, which
//                 is what llama-bench's tg measures) and its sampling cost per token;
//  - "reference": a bare llama.cpp loop with the service's own context parameters (4,096 cells,
//                 two sequences, batch 512, micro-batch 256, f16 cache): one decode of the same P
//                 tokens, then as many seeded sampling + one-token decode steps as the service
//                 generated in that round (the time spent sampling is also reported apart:
//                 llama-bench samples nothing);
//  - "reference, llama-bench's context": the same loop in a context shaped like llama-bench's own
//                 (only as many cells as the test needs, one sequence). Beside the reference loop it
//                 shows what the service's context shape costs per token, which no per-token work
//                 of the service adds to: without flash attention the value cache is stored
//                 transposed, so every token reads and writes its values as one short row per
//                 dimension and layer, rows a whole context apart (4,096 cells: 8 KB on f16; in a
//                 320-cell context they are adjacent and read as one run), and with the cache
//                 shared by two sequences every llama_decode checks the batch against all the
//                 sequences a shared cache allows (tens of microseconds per token, which shows on
//                 very small models);
//  - "llama-bench": llama.cpp's own tool (built by scripts/bench-reference from the same pinned
//                 source with the same flags): pp P, and tg N at depth P (after P tokens, where the
//                 service generates), with the same thread count, batch and micro-batch (its context
//                 is only as large as its test).
// The sides take turns round by round (the order rotates, and the service runs first in even rounds
// and last in odd ones, so neither side always finds the machine fresh), and only one model context is alive at a
// time: the service is loaded and unloaded inside its turn, like the reference loop, and llama-bench
// runs as a child process while this process holds no model. Each turn runs its graphs on a thread
// that ends with the turn (the service's queue, the reference's own thread) and its own ggml thread
// pool (polling level 50, llama-bench's default), so only one set of workers exists at a time.
//
//   llama_service_bench [--model stories|bench|PATH] [--threads N] [--rounds R] [--prompt P]
//                       [--gen G] [--llama-bench PATH] [--busy N] [--adaptive on]
//
// --threads defaults to the service's own choice for this machine (the hardware profile's count of
// physical cores within the affinity mask); run under `taskset -c 0,1` for the two-core figures.
// --busy N runs N busy-looping programs beside every side (bounded in time, stopped at the end).
// --adaptive on lets the service pick each request's thread count from the machine's load, as the
// pipeline does (--threads is then the idle count), and runs the references with its choice.
// Targets: service prompt >= 0.95 x the reference loop and >= 0.90 x llama-bench; service
// generation >= 0.95 x llama-bench, and its decode without sampling >= 0.97 x llama-bench.
#include "BenchSupport.h"

#include <ggml-cpu.h>

#include "LlamaLLM/HardwareProfile.h"
#include "LlamaLLM/LlamaService.h"
#include "LlamaLLM/LlamaServiceLog.h"
#include "Platform/linux/LinuxHardwareInfo.h"

#include <llama-cpp.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace qb;
using llm::LlamaService;
using Tokens = std::vector<LlamaService::Token>;

namespace {

constexpr std::uint32_t kSeed = 1234;
constexpr float kTemperature = 0.8f;
constexpr float kMinP = 0.05f;
constexpr int kRepeats = 3; // measurements per side and round (llama-bench: -r 3, its average)

struct Options {
    QString model = QStringLiteral("stories");
    int threads = 0;
    int rounds = 3;
    int prompt = 256;
    int gen = 64;
    QString llamaBench;
    int busy = 0;
    bool adaptive = false;
};

// The thread count the service chose for its last request (from its "[THREADS] a → b" lines).
std::atomic<int> g_serviceThreads{0};

struct Speeds {
    double promptTps = 0;
    double genTps = 0;
    std::int64_t generated = 0;
    // Reference loop only: the time per generated token spent choosing it (the seeded chain), and
    // the generation speed without it. llama-bench samples nothing: it decodes token ids it picks
    // itself, so this is the figure its generation speed compares with.
    double samplingMsPerToken = 0;
    double decodeOnlyTps = 0;
    double candidatesPerToken = 0; // service only: tokens the shortlist sampler chose among
};

llm::LlamaServiceConfig serviceConfig(const Options& o, const QString& model)
{
    llm::LlamaServiceConfig c;
    c.modelPath = model;
    c.nCtx = 4096;
    c.nBatch = 512;
    c.nUBatch = 256;
    c.nThreads = o.threads;
    c.flashAttention = false;
    c.temperature = kTemperature;
    c.minP = kMinP;
    c.maxTokens = o.gen;
    c.maxWords = 100000;
    c.maxWordsAfterComma = 100000;
    c.stopAtSentence = false;
    c.confidenceStopGap = 0;
    c.samplerSeed = kSeed;
    if (o.adaptive) {
        static const platform::LinuxHardwareInfo hardware;
        c.cpuActivity = [] { return hardware.cpuActivity(); };
        c.busyGroups = [] { return hardware.busyGroups(); };
    }
    return c;
}

// P prompt tokens: the text below, tokenized and repeated (no added specials after the first).
Tokens promptTokens(LlamaService& s, int count)
{
    const QString text = QStringLiteral(
        "Once upon a time, there was a little girl named Lily. She loved to play outside in the park with her "
        "friends. One day, she saw a big red ball near the tree and ran to get it. ");
    Tokens tokens = s.tokenize(text, true);
    const Tokens more = s.tokenize(text, false);
    while (int(tokens.size()) < count)
        tokens.insert(tokens.end(), more.begin(), more.end());
    tokens.resize(std::size_t(count));
    return tokens;
}

std::optional<Speeds> runService(const Options& o, const QString& model, Tokens& prompt)
{
    LlamaService s(serviceConfig(o, model));
    return s.inferenceQueue().syncResult([&]() -> std::optional<Speeds> {
        if (!s.load())
            return std::nullopt;
        prompt = promptTokens(s, o.prompt);
        llm::GenerationRequest request;
        request.promptTokenCount = std::int64_t(prompt.size());
        request.maxTokensOverride = o.gen;
        // Warm-up: the first decode of a context allocates its compute buffers.
        if (!s.encodePrompt(Tokens(prompt.begin(), prompt.begin() + 16), 0))
            return std::nullopt;
        s.clearMemory();

        // kRepeats encodes and generations in this turn; the seeded chain is reset before each, so
        // every repeat samples the same tokens. The turn reports the median speeds.
        std::vector<double> pps, tgs, decodeOnly, samplingMs;
        Speeds out;
        for (int rep = 0; rep < kRepeats; ++rep) {
            s.clearMemory();
            double start = bench::nowMs();
            if (!s.encodePrompt(prompt, 0))
                return std::nullopt;
            pps.push_back(double(prompt.size()) / ((bench::nowMs() - start) / 1000.0));
            start = bench::nowMs();
            const auto result = s.generate(request);
            const double ms = bench::nowMs() - start;
            if (!result || result->tokenCount < 1)
                return std::nullopt;
            out.generated = result->tokenCount;
            tgs.push_back(double(result->tokenCount) / (ms / 1000.0));
            const llm::GenerationTimings& t = s.lastGenerationTimings();
            decodeOnly.push_back(double(t.decodes) / (t.decodeMs / 1000.0));
            samplingMs.push_back(t.sampleMs / double(std::max<std::int64_t>(t.samples, 1)));
        }
        out.promptTps = bench::median(pps);
        out.genTps = bench::median(tgs);
        out.decodeOnlyTps = bench::median(decodeOnly);
        out.samplingMsPerToken = bench::median(samplingMs);
        const auto& stats = s.samplingStats();
        out.candidatesPerToken = double(stats.candidates) / double(std::max<std::int64_t>(stats.samples, 1));
        s.unload();
        return out;
    });
}

// The reference loop's context: the service's own, or shaped like llama-bench's (cells for the
// prompt and the generated tokens only, one sequence).
enum class ContextShape { service, llamaBench };

std::optional<Speeds> runReference(const Options& o, const QString& model, const Tokens& prompt, std::int64_t steps,
                                   ContextShape shape)
{
    llama_model_ptr m(llama_model_load_from_file(model.toUtf8().constData(), llama_model_default_params()));
    if (!m)
        return std::nullopt;
    // The service's own context parameters.
    llama_context_params params = llama_context_default_params();
    params.n_ctx = 4096;
    params.n_batch = 512;
    params.n_ubatch = 256;
    params.n_seq_max = 2;
    params.n_threads = params.n_threads_batch = o.threads;
    params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
    params.type_k = params.type_v = GGML_TYPE_F16;
    params.no_perf = true;
    params.kv_unified = true;
    if (shape == ContextShape::llamaBench) {
        params.n_ctx = std::uint32_t(prompt.size() + std::size_t(steps));
        params.n_seq_max = 1;
        params.kv_unified = false;
    }
    llama_context_ptr ctx(llama_init_from_model(m.get(), params));
    if (!ctx)
        return std::nullopt;
    ggml_threadpool_params poolParams = ggml_threadpool_params_default(o.threads);
    poolParams.poll = 50;
    const std::unique_ptr<ggml_threadpool, decltype(&ggml_threadpool_free)> pool(ggml_threadpool_new(&poolParams),
                                                                                 &ggml_threadpool_free);
    if (!pool)
        return std::nullopt;
    llama_attach_threadpool(ctx.get(), pool.get(), pool.get());
    llama_sampler_chain_params chainParams = llama_sampler_chain_default_params();
    chainParams.no_perf = true;
    llama_sampler_ptr chain(llama_sampler_chain_init(chainParams));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(kMinP, 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(kTemperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(kSeed));
    llama_memory_t memory = llama_get_memory(ctx.get());

    const auto decode = [&](const llama_token* tokens, int n, int pos) {
        llama_batch batch = llama_batch_init(n, 0, 1);
        batch.n_tokens = n;
        for (int j = 0; j < n; ++j) {
            batch.token[j] = tokens[j];
            batch.pos[j] = pos + j;
            batch.n_seq_id[j] = 1;
            batch.seq_id[j][0] = 0;
            batch.logits[j] = j == n - 1;
        }
        const int code = llama_decode(ctx.get(), batch);
        llama_batch_free(batch);
        return code == 0;
    };
    if (!decode(prompt.data(), 16, 0)) // warm-up, as on the service side
        return std::nullopt;
    llama_memory_clear(memory, true);

    std::vector<double> pps, tgs, samplingMs, decodeOnly;
    for (int rep = 0; rep < kRepeats; ++rep) {
        llama_memory_clear(memory, true);
        llama_sampler_reset(chain.get());
        double start = bench::nowMs();
        for (std::size_t done = 0; done < prompt.size(); done += 512) {
            const int n = int(std::min<std::size_t>(512, prompt.size() - done));
            if (!decode(prompt.data() + done, n, int(done)))
                return std::nullopt;
        }
        pps.push_back(double(prompt.size()) / ((bench::nowMs() - start) / 1000.0));
        start = bench::nowMs();
        double sampling = 0;
        int pos = int(prompt.size());
        for (std::int64_t i = 0; i < steps; ++i) {
            const double sampleStart = bench::nowMs();
            const llama_token token = llama_sampler_sample(chain.get(), ctx.get(), -1);
            sampling += bench::nowMs() - sampleStart;
            if (!decode(&token, 1, pos++))
                return std::nullopt;
        }
        const double ms = bench::nowMs() - start;
        tgs.push_back(double(steps) / (ms / 1000.0));
        samplingMs.push_back(sampling / double(steps));
        decodeOnly.push_back(double(steps) / ((ms - sampling) / 1000.0));
    }
    Speeds out;
    out.generated = steps;
    out.promptTps = bench::median(pps);
    out.genTps = bench::median(tgs);
    out.samplingMsPerToken = bench::median(samplingMs);
    out.decodeOnlyTps = bench::median(decodeOnly);
    return out;
}

// One llama-bench test; the median of its repeats in tokens/s (like the service's and the reference
// loop's figures: llama-bench's own avg_ts is a mean, which one slow repeat pulls down), or none
// when it failed.
std::optional<double> llamaBenchTest(const Options& o, const QString& model, int prompt, std::int64_t gen, int depth)
{
    QProcess p;
    p.start(o.llamaBench, {QStringLiteral("-m"), model, QStringLiteral("-p"), QString::number(prompt), QStringLiteral("-n"),
                           QString::number(gen), QStringLiteral("-d"), QString::number(depth), QStringLiteral("-t"),
                           QString::number(o.threads), QStringLiteral("-b"), QStringLiteral("512"), QStringLiteral("-ub"),
                           QStringLiteral("256"), QStringLiteral("-fa"), QStringLiteral("0"), QStringLiteral("-r"),
                           QString::number(kRepeats), QStringLiteral("-o"), QStringLiteral("json")});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::fprintf(stderr, "llama-bench failed: %s\n", p.readAllStandardError().constData());
        return std::nullopt;
    }
    const QJsonArray tests = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    if (tests.size() != 1)
        return std::nullopt;
    std::vector<double> samples;
    for (const QJsonValue& v : tests.first().toObject().value(QStringLiteral("samples_ts")).toArray())
        samples.push_back(v.toDouble());
    const double tps = samples.empty() ? tests.first().toObject().value(QStringLiteral("avg_ts")).toDouble()
                                       : bench::median(samples);
    return tps > 0 ? std::optional(tps) : std::nullopt;
}

// Prompt speed: pp P on an empty context. Generation: tg N after P tokens already in the context
// (-d P), as the service generates after its prompt; tg on an empty context would attend over
// fewer cells than the service does.
std::optional<Speeds> runLlamaBench(const Options& o, const QString& model, std::int64_t steps)
{
    const auto pp = llamaBenchTest(o, model, o.prompt, 0, 0);
    const auto tg = llamaBenchTest(o, model, 0, steps, o.prompt);
    if (!pp || !tg)
        return std::nullopt;
    Speeds out;
    out.promptTps = *pp;
    out.genTps = *tg;
    out.generated = steps;
    return out;
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (key == "--model")
            o.model = value;
        else if (key == "--threads")
            o.threads = value.toInt();
        else if (key == "--rounds")
            o.rounds = std::max(1, value.toInt());
        else if (key == "--prompt")
            o.prompt = std::max(16, value.toInt());
        else if (key == "--gen")
            o.gen = std::max(1, value.toInt());
        else if (key == "--llama-bench")
            o.llamaBench = value;
        else if (key == "--busy")
            o.busy = std::max(0, value.toInt());
        else if (key == "--adaptive")
            o.adaptive = value == QLatin1String("on");
        else
            return false;
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: llama_service_bench [--model stories|bench|PATH] [--threads N] [--rounds R] "
                             "[--prompt P] [--gen G] [--llama-bench PATH] [--busy N] [--adaptive on]\n");
        return 2;
    }
    const QString model = bench::resolveModel(o.model);
    if (model.isEmpty() || !QFile::exists(model)) {
        std::fprintf(stderr, "llama_service_bench: model '%s' not found\n", qPrintable(o.model));
        return 2;
    }
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llm::LlamaServiceLog::setHandler([](const QString& line) {
        static const QRegularExpression change(QStringLiteral("^\\[THREADS\\] \\d+ → (\\d+) threads"));
        if (const auto m = change.match(line); m.hasMatch())
            g_serviceThreads = m.captured(1).toInt();
    });
    const platform::LinuxHardwareInfo hardware;
    const llm::InferenceTuning tuning = llm::InferenceTuning::recommended(llm::HardwareProfile::detect(hardware));
    if (o.threads <= 0)
        o.threads = std::max(1, tuning.nThreads);

    std::printf("model %s\nthreads %d (service's own choice here: %d), cpus in affinity mask %d, prompt %d, gen <= %d, "
                "rounds %d, busy processes %d\nload before: %s\n",
                qPrintable(model), o.threads, tuning.nThreads, bench::affinityCpuCount(), o.prompt, o.gen, o.rounds,
                o.busy, qPrintable(bench::machineLoadText()));

    enum Side { service, reference, referenceBenchShape, llamaBench };
    const char* names[] = {"service", "reference loop", "ref., bench ctx", "llama-bench"};
    std::map<int, std::vector<double>> pp, tg;
    std::vector<double> generated, referenceSamplingMs, referenceDecodeOnly, serviceSamplingMs, serviceDecodeOnly,
        serviceCandidates, benchShapeDecodeOnly;
    bench::BusyLoad busy;
    std::int64_t lastGenerated = 0;
    Tokens prompt; // the same every round: the service's tokens of the same text
    int adaptiveThreads = 0;
    for (int round = 0; round < o.rounds; ++round) {
        // The references generate as many tokens as the service did (the seeded service generates
        // the same count every round) on the same prompt: in odd rounds, where the service runs
        // last, those of the round before.
        const bool serviceFirst = round % 2 == 0 || lastGenerated == 0;
        if (o.busy)
            busy.start(o.busy, 120);
        g_serviceThreads = 0;
        std::optional<Speeds> s;
        const auto runServiceTurn = [&] {
            s = runService(o, model, prompt);
            if (!s)
                return false;
            pp[service].push_back(s->promptTps);
            tg[service].push_back(s->genTps);
            serviceSamplingMs.push_back(s->samplingMsPerToken);
            serviceDecodeOnly.push_back(s->decodeOnlyTps);
            serviceCandidates.push_back(s->candidatesPerToken);
            generated.push_back(double(s->generated));
            lastGenerated = s->generated;
            return true;
        };
        if (serviceFirst && !runServiceTurn()) {
            std::fprintf(stderr, "llama_service_bench: the service failed\n");
            return 1;
        }
        const std::int64_t steps = lastGenerated;
        // With --adaptive on, the references run with the thread count the service chose (in odd
        // rounds: its choice of the round before).
        Options same = o;
        if (o.adaptive && g_serviceThreads > 0)
            adaptiveThreads = g_serviceThreads;
        if (o.adaptive && adaptiveThreads > 0)
            same.threads = adaptiveThreads;
        std::vector<Side> others{reference, referenceBenchShape};
        if (!o.llamaBench.isEmpty())
            others.push_back(llamaBench);
        if (round % 2)
            std::reverse(others.begin(), others.end());
        for (const Side side : others) {
            std::optional<Speeds> r;
            if (side == reference || side == referenceBenchShape) {
                // On a thread of its own that ends with the turn: llama.cpp's OpenMP team belongs
                // to the thread that runs the graph and lives as long as that thread. A team left
                // on the main thread would sit beside the service's team in later rounds, and
                // with more OpenMP threads than CPUs the runtime stops spinning at barriers and
                // sleeps instead (over 10x slower per token on the small models).
                const ContextShape shape = side == reference ? ContextShape::service : ContextShape::llamaBench;
                std::thread turn([&] { r = runReference(same, model, prompt, steps, shape); });
                turn.join();
            } else {
                r = runLlamaBench(same, model, steps);
            }
            if (!r) {
                std::fprintf(stderr, "llama_service_bench: %s failed\n", names[side]);
                return 1;
            }
            pp[side].push_back(r->promptTps);
            tg[side].push_back(r->genTps);
            if (side == reference) {
                referenceSamplingMs.push_back(r->samplingMsPerToken);
                referenceDecodeOnly.push_back(r->decodeOnlyTps);
            }
            if (side == referenceBenchShape)
                benchShapeDecodeOnly.push_back(r->decodeOnlyTps);
        }
        if (!serviceFirst && !runServiceTurn()) {
            std::fprintf(stderr, "llama_service_bench: the service failed\n");
            return 1;
        }
        busy.stop();
        std::printf("round %d (service %s): threads %d, generated %lld;", round + 1, serviceFirst ? "first" : "last",
                    same.threads, static_cast<long long>(s->generated));
        for (const auto& [side, values] : pp)
            std::printf("  %s pp %.0f tg %.0f", names[side], values.back(), tg[side].back());
        std::printf("  service decode-only tg %.0f\n", serviceDecodeOnly.back());
    }
    busy.stop();

    const auto spread = [](const std::vector<double>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return QString::asprintf("%.1f-%.1f", *lo, *hi);
    };
    std::printf("\nmedians over %d rounds (tokens/s; range)   prompt                 generation\n", o.rounds);
    for (const auto& [side, values] : pp)
        std::printf("  %-16s %10.1f (%s)  %10.1f (%s)\n", names[side], bench::median(values),
                    qPrintable(spread(values)), bench::median(tg[side]), qPrintable(spread(tg[side])));
    std::printf("  service decode without sampling                    %10.1f (%s)\n",
                bench::median(serviceDecodeOnly), qPrintable(spread(serviceDecodeOnly)));
    std::printf("  service: sampling %.4f ms per token (range %s), %.1f candidates per token\n",
                bench::median(serviceSamplingMs), qPrintable(spread(serviceSamplingMs)), bench::median(serviceCandidates));
    std::printf("  reference loop: sampling %.4f ms per token (min-p, temperature, distribution only); its generation "
                "without sampling %.1f tokens/s, in a context shaped like llama-bench's %.1f tokens/s\n",
                bench::median(referenceSamplingMs), bench::median(referenceDecodeOnly), bench::median(benchShapeDecodeOnly));
    // Ratios of the medians, and the median of the per-round ratios (both sides ran in the same round).
    const auto perRound = [&](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            r.push_back(a[i] / b[i]);
        return QString::asprintf("per round %.2f, range %s", bench::median(r), qPrintable(spread(r)));
    };
    const double sPP = bench::median(pp[service]), sTG = bench::median(tg[service]);
    std::printf("service's context shape / llama-bench's, reference loop without sampling: generation %.2f x (%s)\n",
                bench::median(referenceDecodeOnly) / bench::median(benchShapeDecodeOnly),
                qPrintable(perRound(referenceDecodeOnly, benchShapeDecodeOnly)));
    std::printf("service / reference loop: prompt %.2f x (%s; target >= 0.95), generation %.2f x\n",
                sPP / bench::median(pp[reference]), qPrintable(perRound(pp[service], pp[reference])),
                sTG / bench::median(tg[reference]));
    if (!o.llamaBench.isEmpty()) {
        std::printf("service / llama-bench:    prompt %.2f x (%s; target >= 0.90)\n", sPP / bench::median(pp[llamaBench]),
                    qPrintable(perRound(pp[service], pp[llamaBench])));
        std::printf("                          generation %.2f x (%s; target >= 0.95)\n",
                    sTG / bench::median(tg[llamaBench]), qPrintable(perRound(tg[service], tg[llamaBench])));
        std::printf("                          decode without sampling %.2f x (%s; target >= 0.97)\n",
                    bench::median(serviceDecodeOnly) / bench::median(tg[llamaBench]),
                    qPrintable(perRound(serviceDecodeOnly, tg[llamaBench])));
        std::printf("reference loop without sampling / llama-bench: generation %.2f x (%s); in llama-bench's context "
                    "shape %.2f x (%s)\n",
                    bench::median(referenceDecodeOnly) / bench::median(tg[llamaBench]),
                    qPrintable(perRound(referenceDecodeOnly, tg[llamaBench])),
                    bench::median(benchShapeDecodeOnly) / bench::median(tg[llamaBench]),
                    qPrintable(perRound(benchShapeDecodeOnly, tg[llamaBench])));
    }
    std::printf("load after: %s\n", qPrintable(bench::machineLoadText()));
    return 0;
}
