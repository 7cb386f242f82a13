// The bare start of a warm model in plain llama.cpp, the yardstick of the desktop program's start:
// the model loaded as llama.cpp loads it by default, a context of the model service's shape (4,096
// cells, two sequences in one unified key-value memory, the service's batch sizes), and the
// service's warm-up encode. Prints "loaded", "context" and "warm" on standard output as each step
// ends, then ends without freeing anything; side_by_side_bench times them from the spawn.
//
//   bare_model_start MODEL THREADS [FLASH_ATTENTION: 0|1]
//
// Linked against llama.cpp only, so the process start costs what a program of llama.cpp's own
// costs.
#include <llama.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bare_model_start MODEL THREADS [FLASH_ATTENTION]\n");
        return 64;
    }
    const int threads = std::atoi(argv[2]);
    const bool flash = argc > 3 && std::strcmp(argv[3], "1") == 0;
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();

    llama_model* model = llama_model_load_from_file(argv[1], llama_model_default_params());
    if (!model) {
        std::fprintf(stderr, "bare_model_start: cannot load %s\n", argv[1]);
        return 1;
    }
    std::fputs("loaded\n", stdout);
    std::fflush(stdout);
    llama_context_params params = llama_context_default_params();
    params.n_ctx = 4096;
    params.n_batch = 512;
    params.n_ubatch = 256;
    params.n_seq_max = 2;
    params.kv_unified = true;
    params.n_threads = threads;
    params.n_threads_batch = threads;
    params.flash_attn_type = flash ? LLAMA_FLASH_ATTN_TYPE_ENABLED : LLAMA_FLASH_ATTN_TYPE_DISABLED;
    params.type_k = flash ? GGML_TYPE_Q8_0 : GGML_TYPE_F16;
    params.type_v = params.type_k;
    params.no_perf = true;
    llama_context* context = llama_init_from_model(model, params);
    if (!context) {
        std::fprintf(stderr, "bare_model_start: no context\n");
        return 1;
    }
    std::fputs("context\n", stdout);
    std::fflush(stdout);
    // The desktop program's warm-up text, tokenized with the model's special tokens.
    const std::string text = "Hello, how are you doing today?";
    const llama_vocab* vocab = llama_model_get_vocab(model);
    std::vector<llama_token> tokens(text.size() + 8);
    const int count = llama_tokenize(vocab, text.data(), int(text.size()), tokens.data(), int(tokens.size()), true, true);
    if (count <= 0) {
        std::fprintf(stderr, "bare_model_start: cannot tokenize\n");
        return 1;
    }
    tokens.resize(std::size_t(count));
    if (llama_decode(context, llama_batch_get_one(tokens.data(), count)) != 0) {
        std::fprintf(stderr, "bare_model_start: decode failed\n");
        return 1;
    }
    std::fputs("warm\n", stdout);
    std::fflush(stdout);
    ::_exit(0);
}
