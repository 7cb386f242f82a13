// Time per generated token in contexts of different shapes, on one model, resolved finely enough to
// see a few per cent on a machine that other programs keep busy:
//  - every shape's context lives for the whole run and all of them share one ggml thread pool, so
//    no idle pool spins beside the one at work and no shape gets fresher memory than another;
//  - the shapes take turns of one prompt (P tokens) and G one-token decodes, the first shape
//    rotating from turn to turn;
//  - a token counts only when the threads of this process waited for a CPU for less than 20 µs in
//    all while it was decoded (their run-queue delay in /proc/self/task/*/schedstat), so time that
//    other programs took is left out instead of averaged in. The median of those tokens is reported.
// Shapes (default: service, service-fa, bench):
//  - service:    4,096 cells, batch 512, micro-batch 256, f16 cache, two sequences in one shared
//                cache, the prompt in sequence 0 and the tokens in sequence 1 (copied from 0), a
//                one-token batch with its position, sequence and output flag set (the service's
//                context and decode);
//  - service-fa: the same with flash attention (which stores the value cache untransposed);
//  - service-1seq: the service's cells and micro-batch with one sequence and llama-bench's batch;
//  - bench:      llama-bench's tg at depth P: P + G cells, one sequence, micro-batch 256,
//                llama_batch_get_one.
//
//   decode_shape_bench [--model stories|bench|PATH] [--threads N] [--turns T] [--prompt P] [--gen G]
//                      [SHAPE...]
#include "BenchSupport.h"

#include <ggml-cpu.h>
#include <llama-cpp.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr long long kCleanWaitNs = 20000;

struct Shape {
    std::string name;
    bool bigContext = true;  // 4,096 cells, else prompt + generated tokens
    bool twoSequences = true; // two sequences in one shared cache, tokens in sequence 1
    bool explicitBatch = true; // positions, sequences and output flags set, else llama_batch_get_one
    bool flashAttention = false;
};

bool shapeNamed(const std::string& name, Shape& shape)
{
    shape = {};
    shape.name = name;
    if (name == "service")
        return true;
    if (name == "service-fa") {
        shape.flashAttention = true;
        return true;
    }
    if (name == "service-1seq") {
        shape.twoSequences = false;
        shape.explicitBatch = false;
        return true;
    }
    if (name == "bench") {
        shape.bigContext = false;
        shape.twoSequences = false;
        shape.explicitBatch = false;
        return true;
    }
    return false;
}

// Nanoseconds that this process's threads have waited on a run queue so far.
long long runQueueDelayNs()
{
    long long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/schedstat";
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            long long running = 0, waiting = 0;
            if (std::fscanf(f, "%lld %lld", &running, &waiting) == 2)
                total += waiting;
            std::fclose(f);
        }
    }
    closedir(tasks);
    return total;
}

struct Live {
    Shape shape;
    llama_context_ptr ctx;
    std::vector<double> cleanMs;
    int tokens = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QString modelName = QStringLiteral("bench");
    int threads = 4, turns = 12, prompt = 256, gen = 64;
    std::vector<Shape> shapes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--model" && hasValue)
            modelName = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--threads" && hasValue)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--turns" && hasValue)
            turns = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--prompt" && hasValue)
            prompt = std::max(16, std::atoi(argv[++i]));
        else if (arg == "--gen" && hasValue)
            gen = std::max(1, std::atoi(argv[++i]));
        else if (Shape s; shapeNamed(arg, s))
            shapes.push_back(s);
        else {
            std::fprintf(stderr, "usage: decode_shape_bench [--model stories|bench|PATH] [--threads N] [--turns T] "
                                 "[--prompt P] [--gen G] [service|service-fa|service-1seq|bench ...]\n");
            return 2;
        }
    }
    if (shapes.empty())
        for (const char* name : {"service", "service-fa", "bench"}) {
            Shape s;
            shapeNamed(name, s);
            shapes.push_back(s);
        }
    const QString path = qb::bench::resolveModel(modelName);
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();
    const llama_model_ptr model(llama_model_load_from_file(path.toUtf8().constData(), llama_model_default_params()));
    if (!model) {
        std::fprintf(stderr, "decode_shape_bench: cannot load %s\n", qPrintable(path));
        return 1;
    }
    const int nVocab = llama_vocab_n_tokens(llama_model_get_vocab(model.get()));
    ggml_threadpool_params poolParams = ggml_threadpool_params_default(threads);
    poolParams.poll = 50;
    const std::unique_ptr<ggml_threadpool, decltype(&ggml_threadpool_free)> pool(ggml_threadpool_new(&poolParams),
                                                                                 &ggml_threadpool_free);
    std::vector<Live> live;
    for (const Shape& shape : shapes) {
        llama_context_params p = llama_context_default_params();
        p.n_ctx = shape.bigContext ? 4096 : std::uint32_t(prompt + gen);
        p.n_batch = 512;
        p.n_ubatch = 256;
        p.n_seq_max = shape.twoSequences ? 2 : 1;
        p.kv_unified = shape.twoSequences;
        p.n_threads = p.n_threads_batch = threads;
        p.flash_attn_type = shape.flashAttention ? LLAMA_FLASH_ATTN_TYPE_ENABLED : LLAMA_FLASH_ATTN_TYPE_DISABLED;
        p.type_k = p.type_v = GGML_TYPE_F16;
        p.no_perf = true;
        Live l{shape, llama_context_ptr(llama_init_from_model(model.get(), p)), {}, 0};
        if (!l.ctx) {
            std::fprintf(stderr, "decode_shape_bench: no context for %s\n", shape.name.c_str());
            return 1;
        }
        llama_attach_threadpool(l.ctx.get(), pool.get(), pool.get());
        live.push_back(std::move(l));
    }
    std::printf("model %s, threads %d, turns %d, prompt %d, gen %d\nload before: %s\n", qPrintable(path), threads, turns,
                prompt, gen, qPrintable(qb::bench::machineLoadText()));

    // Token ids from a fixed sequence: the work of a decode does not depend on which ids it gets.
    std::uint32_t state = 12345;
    const auto nextToken = [&] {
        state = state * 1664525u + 1013904223u;
        return llama_token(1 + (state >> 8) % std::uint32_t(nVocab - 1));
    };
    std::vector<llama_token> promptTokens;
    for (int i = 0; i < prompt; ++i)
        promptTokens.push_back(nextToken());
    llama_batch promptBatch = llama_batch_init(prompt, 0, 1);
    llama_batch one = llama_batch_init(1, 0, 1);
    for (int turn = 0; turn < turns; ++turn) {
        for (std::size_t k = 0; k < live.size(); ++k) {
            Live& l = live[(std::size_t(turn) + k) % live.size()];
            llama_memory_t memory = llama_get_memory(l.ctx.get());
            llama_memory_clear(memory, false);
            promptBatch.n_tokens = prompt;
            for (int j = 0; j < prompt; ++j) {
                promptBatch.token[j] = promptTokens[std::size_t(j)];
                promptBatch.pos[j] = j;
                promptBatch.n_seq_id[j] = 1;
                promptBatch.seq_id[j][0] = 0;
                promptBatch.logits[j] = j == prompt - 1;
            }
            if (llama_decode(l.ctx.get(), promptBatch) != 0)
                return 1;
            const int sequence = l.shape.twoSequences ? 1 : 0;
            if (l.shape.twoSequences)
                llama_memory_seq_cp(memory, 0, 1, 0, -1);
            for (int i = 0; i < gen; ++i) {
                llama_token token = nextToken();
                const long long waitedBefore = runQueueDelayNs();
                const double start = qb::bench::nowMs();
                int code = 0;
                if (l.shape.explicitBatch) {
                    one.n_tokens = 1;
                    one.token[0] = token;
                    one.pos[0] = prompt + i;
                    one.n_seq_id[0] = 1;
                    one.seq_id[0][0] = sequence;
                    one.logits[0] = true;
                    code = llama_decode(l.ctx.get(), one);
                } else {
                    code = llama_decode(l.ctx.get(), llama_batch_get_one(&token, 1));
                }
                llama_synchronize(l.ctx.get());
                const double ms = qb::bench::nowMs() - start;
                if (code != 0 || !llama_get_logits_ith(l.ctx.get(), -1))
                    return 1;
                ++l.tokens;
                if (runQueueDelayNs() - waitedBefore < kCleanWaitNs)
                    l.cleanMs.push_back(ms);
            }
        }
    }
    llama_batch_free(one);
    llama_batch_free(promptBatch);

    const double first = qb::bench::median(live.front().cleanMs);
    std::printf("\nms per token, tokens that waited for no CPU only (median, quartiles)\n");
    for (const Live& l : live) {
        std::vector<double> sorted = l.cleanMs;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double q) { return sorted.empty() ? 0.0 : sorted[std::size_t(q * double(sorted.size() - 1))]; };
        const double median = qb::bench::median(l.cleanMs);
        std::printf("  %-14s %.3f (%.3f-%.3f), %zu of %d tokens; speed / %s %.3f x\n", l.shape.name.c_str(), median,
                    at(0.25), at(0.75), l.cleanMs.size(), l.tokens, live.front().shape.name.c_str(),
                    median > 0 ? first / median : 0.0);
    }
    std::printf("load after: %s\n", qPrintable(qb::bench::machineLoadText()));
    return 0;
}
