// qb_model_check MODEL.gguf
//
// Opens a model file the way the model service would, but only as far as its vocabulary, in a
// process of its own: llama.cpp aborts on some damaged files, and that must end this helper, not
// the program that asked. The model service runs it (ModelFileCheck) before it loads a file it has
// not verified. Exit status (ModelCheckExit): 0 the file opened and the vocabulary-derived state
// (token caches, sampler chain, a tokenized sentence) was built; 2 llama.cpp refused the file;
// 3 the vocabulary is empty; 4 llama.cpp threw; 64 usage. An abort or any other signal is the
// parent's to see. The last line on standard error says what went wrong.
#include "LlamaLLM/LlamaServiceLog.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "LlamaLLM/SamplerChain.h"
#include "LlamaLLM/VocabularyCaches.h"

#include <llama-cpp.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <sys/resource.h>

namespace {

void errorsOnly(ggml_log_level level, const char* text, void*)
{
    if (level == GGML_LOG_LEVEL_ERROR && text)
        std::fputs(text, stderr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: qb_model_check MODEL.gguf\n", stderr);
        return qb::llm::kModelCheckUsage;
    }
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
        params.vocab_only = true;
        const llama_model_ptr model(llama_model_load_from_file(argv[1], params));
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
        return caches.empty() || !chain ? qb::llm::kModelCheckNoVocabulary : qb::llm::kModelCheckUsable;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "llama.cpp threw: %s\n", e.what());
        return qb::llm::kModelCheckLibraryThrew;
    } catch (...) {
        std::fputs("llama.cpp threw an unknown exception\n", stderr);
        return qb::llm::kModelCheckLibraryThrew;
    }
}
