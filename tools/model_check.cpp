// qb_model_check [--flash-attention] MODEL.gguf
//
// Loads a model file the way the model service would and runs it once, in a process of its own:
// llama.cpp aborts on some damaged files (assertions in its vocabulary and hyper-parameter loaders,
// and in the compute graph, where a damaged value such as a negative normalisation epsilon is
// first used), and that must end this helper, not the program that asked. The model service runs
// it (ModelFileCheck) before it loads a file it has not verified. The run is kept small: the whole
// model is loaded (mapped, as the service maps it), a context of a few cells is made with the
// service's attention settings, two tokens are decoded and one is sampled through the service's
// sampler chain. Exit status (ModelCheckExit): 0 the file loaded and ran; 2 llama.cpp refused the
// file; 3 the vocabulary is empty; 4 llama.cpp threw; 5 the model loaded but could not run (no
// context, a failed decode, logits that are not numbers); 64 usage. An abort or any other signal is
// the parent's to see. The last line on standard error says what went wrong.
#include "LlamaLLM/LlamaServiceLog.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "LlamaLLM/SamplerChain.h"
#include "LlamaLLM/VocabularyCaches.h"

#include <llama-cpp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <exception>

#include <sys/resource.h>

namespace {

void errorsOnly(ggml_log_level level, const char* text, void*)
{
    if (level == GGML_LOG_LEVEL_ERROR && text)
        std::fputs(text, stderr);
}

// A context of a few cells with the service's attention settings, two tokens decoded, one
// sampled: every compute path a request takes, at the smallest size.
int runOnce(llama_model* model, const std::vector<llama_token>& tokens, llama_sampler& chain, bool flashAttention)
{
    constexpr std::uint32_t kCells = 16;
    llama_context_params ctxParams = llama_context_default_params();
    ctxParams.n_ctx = kCells;
    ctxParams.n_batch = kCells;
    ctxParams.n_ubatch = kCells;
    ctxParams.n_seq_max = 1;
    ctxParams.n_threads = 1;
    ctxParams.n_threads_batch = 1;
    ctxParams.flash_attn_type = flashAttention ? LLAMA_FLASH_ATTN_TYPE_ENABLED : LLAMA_FLASH_ATTN_TYPE_DISABLED;
    ctxParams.type_k = flashAttention ? GGML_TYPE_Q8_0 : GGML_TYPE_F16;
    ctxParams.type_v = ctxParams.type_k;
    ctxParams.no_perf = true;
    const llama_context_ptr ctx(llama_init_from_model(model, ctxParams));
    if (!ctx) {
        std::fputs("no context could be made for the model\n", stderr);
        return qb::llm::kModelCheckDoesNotRun;
    }
    std::vector<llama_token> input(tokens.begin(), tokens.begin() + std::min<std::ptrdiff_t>(2, std::ssize(tokens)));
    if (input.empty())
        input.push_back(0);
    if (const int rc = llama_decode(ctx.get(), llama_batch_get_one(input.data(), std::int32_t(input.size()))); rc != 0) {
        std::fprintf(stderr, "the model could not decode (llama_decode returned %d)\n", rc);
        return qb::llm::kModelCheckDoesNotRun;
    }
    const float* logits = llama_get_logits_ith(ctx.get(), -1);
    const std::int32_t nVocab = llama_vocab_n_tokens(llama_model_get_vocab(model));
    if (!logits || std::any_of(logits, logits + nVocab, [](float x) { return std::isnan(x); })) {
        std::fputs("the model computes logits that are not numbers\n", stderr);
        return qb::llm::kModelCheckDoesNotRun;
    }
    (void)llama_sampler_sample(&chain, ctx.get(), -1);
    return qb::llm::kModelCheckUsable;
}

} // namespace

int main(int argc, char** argv)
{
    const bool flashAttention = argc == 3 && std::strcmp(argv[1], "--flash-attention") == 0;
    if (argc != 2 && !flashAttention) {
        std::fputs("usage: qb_model_check [--flash-attention] MODEL.gguf\n", stderr);
        return qb::llm::kModelCheckUsage;
    }
    const char* path = argv[argc - 1];
    // An abort here is an expected outcome: no core file, and no debugger attached by ggml to
    // print a backtrace (the parent needs only the assertion's text).
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setenv("GGML_NO_BACKTRACE", "1", 1);
    ggml_set_abort_callback([](const char* message) {
        std::fprintf(stderr, "%s\n", message);
        std::fflush(stderr);
    });
    llama_log_set(errorsOnly, nullptr);
    qb::llm::LlamaServiceLog::setHandler([](const QString&) {}); // only the failure reason is printed

    try {
        llama_backend_init();
        llama_model_params params = llama_model_default_params();
        params.n_gpu_layers = 0;
        const llama_model_ptr model(llama_model_load_from_file(path, params));
        if (!model)
            return qb::llm::kModelCheckNotOpened; // llama.cpp's error lines say why
        const llama_vocab* vocab = llama_model_get_vocab(model.get());
        if (!vocab || llama_vocab_n_tokens(vocab) <= 0) {
            std::fputs("the model file has no vocabulary\n", stderr);
            return qb::llm::kModelCheckNoVocabulary;
        }
        // What the service's load derives from the vocabulary, so a file that trips llama.cpp
        // there is caught here too.
        const auto caches = qb::llm::VocabularyCaches::build(vocab);
        qb::llm::SamplerChainOptions options;
        options.sampling.temperature = 0.2f;
        options.sampling.minP = 0.05f;
        options.seed = 1;
        const auto chain = qb::llm::makeSamplerChain(vocab, options, {});
        const auto tokens = qb::llm::tokenizeText(vocab, QStringLiteral("Hello, how are you doing today?"), true);
        for (const auto token : tokens)
            (void)qb::llm::tokenPieceBytes(vocab, token);
        if (caches.empty() || !chain)
            return qb::llm::kModelCheckNoVocabulary;
        return runOnce(model.get(), tokens, *chain, flashAttention);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "llama.cpp threw: %s\n", e.what());
        return qb::llm::kModelCheckLibraryThrew;
    } catch (...) {
        std::fputs("llama.cpp threw an unknown exception\n", stderr);
        return qb::llm::kModelCheckLibraryThrew;
    }
}
