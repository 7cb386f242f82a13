// Generation speed with the generation's own thread count (GenerationThreadChoice, measured per
// generated token) against one count for the generation (the load's one-token measurement for
// small models, else the prompt's), on a quiet machine and beside busy processes. Two services with the same production-like
// configuration (threads: the CPUs of this process's affinity mask; the load-aware prompt count);
// they differ only in LlamaServiceConfig::measuredGenerationThreads. Each request encodes the
// prompt in full and generates up to 32 tokens greedily; the figure is generated tokens per second
// of decode time (LlamaService::lastGenerationTimings), median over the requests of a condition.
// The sides alternate request by request, the side that goes first alternating too; the busy
// processes (BusyLoad: one per CPU of the mask, then on half of them, then on one) start before each condition and stop after it.
//
//   generation_threads_bench [MODEL] [REQUESTS]     MODEL: "bench" (default), "stories" or a path
//
// Run it pinned (taskset -c 0-3) and read the load line: on a shared machine other work adds to
// the busy processes.
#include "BenchSupport.h"

#include "LlamaLLM/LlamaService.h"
#include "LlamaLLM/LlamaServiceLog.h"
#include "Platform/linux/LinuxHardwareInfo.h"

#include <llama.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace qb;

namespace {

llm::LlamaServiceConfig config(const QString& model, const platform::HardwareInfo& hardware, bool measured)
{
    llm::LlamaServiceConfig c;
    c.modelPath = model;
    c.nThreads = bench::affinityCpuCount();
    c.cpuActivity = [&hardware] { return hardware.cpuActivity(); };
    c.busyGroups = [&hardware] { return hardware.busyGroups(); };
    c.cpuCounters = [&hardware] { return hardware.cpuCounters(); };
    c.measuredGenerationThreads = measured;
    c.nCtx = 2048;
    c.nBatch = 512;
    c.nUBatch = 256;
    c.flashAttention = false;
    c.temperature = 0;
    c.minP = 0.05f;
    c.maxTokens = 32;
    c.maxWords = 1000;
    c.maxWordsAfterComma = 1000;
    c.confidenceStopGap = 0;
    return c;
}

// Generated tokens per second of decode time for one request; none when it failed.
std::optional<double> request(llm::LlamaService& service, const std::vector<llm::LlamaService::Token>& prompt)
{
    return service.inferenceQueue().syncResult([&]() -> std::optional<double> {
        if (!service.encodePrompt(prompt, 0))
            return std::nullopt;
        llm::GenerationRequest r;
        r.promptTokenCount = std::int64_t(prompt.size());
        r.maxTokensOverride = 32;
        const auto generated = service.generate(r);
        const llm::GenerationTimings& t = service.lastGenerationTimings();
        if (!generated || t.decodes == 0 || t.decodeMs <= 0)
            return std::nullopt;
        return double(t.decodes) * 1000.0 / t.decodeMs;
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString model = bench::resolveModel(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bench"));
    const int requests = argc > 2 ? std::max(2, std::atoi(argv[2])) : 8;
    if (model.isEmpty()) {
        std::fprintf(stderr, "generation_threads_bench: no model\n");
        return 2;
    }
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llm::LlamaServiceLog::setHandler([](const QString&) {});
    platform::LinuxHardwareInfo hardware;
    llm::LlamaService perPhase(config(model, hardware, true));
    llm::LlamaService single(config(model, hardware, false));
    for (llm::LlamaService* s : {&perPhase, &single}) {
        if (!s->inferenceQueue().syncResult([&] { return bool(s->load()); })) {
            std::fprintf(stderr, "generation_threads_bench: model did not load: %s\n", qPrintable(model));
            return 2;
        }
    }
    const auto prompt = perPhase.inferenceQueue().syncResult([&] {
        return perPhase.tokenize(QStringLiteral("The quarterly report shows steady growth in every region we serve, and "
                                                "the team agreed that the next step is to"),
                                 true);
    });
    std::printf("model %s, %d CPUs in the mask, %d requests per side and condition, load %s\n", qPrintable(model),
                bench::affinityCpuCount(), requests, qPrintable(bench::machineLoadText()));
    std::printf("%-10s %14s %14s %8s\n", "condition", "per-phase t/s", "single t/s", "ratio");

    using Shape = bench::BusyLoad::Shape;
    // Busy processes on every CPU of the mask, and on some of them (one, then half): a machine where
    // a few programs run beside the typing is where the prompt's and the generation's best counts
    // can part.
    struct Condition {
        std::optional<Shape> shape;
        int processes;
        const char* label;
    };
    const int cpus = bench::affinityCpuCount();
    const Condition conditions[] = {{std::nullopt, 0, "idle"},
                                    {Shape::build, cpus, "build"},
                                    {Shape::programs, cpus, "programs"},
                                    {Shape::programs, std::max(1, cpus / 2), "half-busy"},
                                    {Shape::programs, 1, "one-busy"}};
    bench::BusyLoad busy;
    for (const Condition& condition : conditions) {
        const auto& shape = condition.shape;
        if (shape)
            busy.start(condition.processes, 120, *shape);
        // One uncounted request each: the load-aware count and the generation's measurement
        // settle on the condition.
        request(perPhase, prompt);
        request(single, prompt);
        std::vector<double> a, b;
        for (int i = 0; i < requests; ++i) {
            const bool perPhaseFirst = i % 2 == 0;
            llm::LlamaService& first = perPhaseFirst ? perPhase : single;
            llm::LlamaService& second = perPhaseFirst ? single : perPhase;
            const auto x = request(first, prompt);
            const auto y = request(second, prompt);
            if (x)
                (perPhaseFirst ? a : b).push_back(*x);
            if (y)
                (perPhaseFirst ? b : a).push_back(*y);
        }
        busy.stop();
        const double ma = bench::median(a), mb = bench::median(b);
        std::printf("%-10s %14.1f %14.1f %8.2f\n", condition.label, ma, mb,
                    mb > 0 ? ma / mb : 0.0);
        usleep(500 * 1000);
    }
    std::printf("load after: %s\n", qPrintable(bench::machineLoadText()));
    return 0;
}
