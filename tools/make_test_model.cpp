// qb_make_test_model: writes a small random-weight llama-architecture GGUF whose vocabulary is
// copied from a vocabulary-only GGUF, so model tests and benchmarks need nothing from outside the
// project.
//
//   qb_make_test_model --out PATH [--vocab PATH] [--seed N] [--shape tiny|bench]
//
// The output is a pure function of (vocabulary file, seed, shape): the weights come from our own
// PRNG and the file holds no time stamps, so the same inputs give a byte-identical file.
// Exit codes: 0 written, 1 failure (unreadable vocabulary, write error), 64 usage error.
#include <ggml.h>
#include <gguf.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifndef QB_LLAMA_MODELS_DIR
#define QB_LLAMA_MODELS_DIR "."
#endif

namespace {

constexpr int kUsageError = 64;
constexpr int kHelpShown = -1; // parseOptions result: leave with 0 without writing

struct GgufDeleter {
    void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};
struct GgmlDeleter {
    void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufDeleter>;
using GgmlPtr = std::unique_ptr<ggml_context, GgmlDeleter>;

// Hyper-parameters of one model size. The vocabulary size comes from the vocabulary file.
struct Shape {
    const char* name;
    uint32_t contextLength;
    uint32_t embeddingLength;
    uint32_t blockCount;
    uint32_t feedForwardLength;
    uint32_t headCount;
    uint32_t headCountKv;
    ggml_type matrixType; // 2-D weights; norms are always F32
};

// tiny: fast enough to load and decode in every test run.
// bench: about 134 M parameters with a 32 k vocabulary (85 M outside the embeddings), for
// benchmarks only.
constexpr Shape kShapes[] = {
    {"tiny", 512, 64, 2, 128, 4, 2, GGML_TYPE_F32},
    {"bench", 2048, 768, 12, 2048, 12, 12, GGML_TYPE_F16},
};

// splitmix64: tiny, well distributed and identical on every platform, unlike std:: distributions.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : m_state(seed) {}
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1), exactly representable in a float (24 random bits).
    float symmetric() { return float(int64_t(next() >> 40) - (int64_t(1) << 23)) / float(1 << 23); }

private:
    uint64_t m_state;
};

struct Options {
    std::string vocabPath = std::string(QB_LLAMA_MODELS_DIR) + "/ggml-vocab-llama-spm.gguf";
    std::string outPath;
    uint64_t seed = 1;
    const Shape* shape = &kShapes[0];
};

void printUsage(FILE* to)
{
    std::fprintf(to,
                 "usage: qb_make_test_model --out PATH [--vocab PATH] [--seed N] [--shape tiny|bench]\n"
                 "  --out PATH      GGUF file to write (replaced if it exists)\n"
                 "  --vocab PATH    vocabulary-only GGUF whose tokenizer is copied\n"
                 "                  (default %s/ggml-vocab-llama-spm.gguf)\n"
                 "  --seed N        weight seed, unsigned integer (default 1)\n"
                 "  --shape NAME    tiny (n_embd 64, 2 layers, F32) or bench (~134 M params, F16)\n",
                 QB_LLAMA_MODELS_DIR);
}

bool parseSeed(const char* text, uint64_t& seed)
{
    if (!*text || *text == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    seed = value;
    return true;
}

// Returns 0 when parsed, kHelpShown after --help, otherwise the exit code to leave with.
int parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return kHelpShown;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qb_make_test_model: %s needs a value\n", argv[i]);
            return kUsageError;
        }
        const char* value = argv[++i];
        if (arg == "--out") {
            options.outPath = value;
        } else if (arg == "--vocab") {
            options.vocabPath = value;
        } else if (arg == "--seed") {
            if (!parseSeed(value, options.seed)) {
                std::fprintf(stderr, "qb_make_test_model: invalid seed '%s'\n", value);
                return kUsageError;
            }
        } else if (arg == "--shape") {
            options.shape = nullptr;
            for (const Shape& shape : kShapes)
                if (std::string_view(shape.name) == value)
                    options.shape = &shape;
            if (!options.shape) {
                std::fprintf(stderr, "qb_make_test_model: unknown shape '%s'\n", value);
                return kUsageError;
            }
        } else {
            std::fprintf(stderr, "qb_make_test_model: unknown option %s\n", argv[i - 1]);
            return kUsageError;
        }
    }
    if (options.outPath.empty()) {
        printUsage(stderr);
        return kUsageError;
    }
    return 0;
}

// The tokenizer.* keys of the vocabulary file, in their original order.
GgufPtr tokenizerKeys(const gguf_context* vocab)
{
    GgufPtr keys(gguf_init_empty());
    gguf_set_kv(keys.get(), vocab);
    for (int64_t i = gguf_get_n_kv(keys.get()) - 1; i >= 0; --i) {
        const std::string key = gguf_get_key(keys.get(), i);
        if (key.rfind("tokenizer.", 0) != 0)
            gguf_remove_key(keys.get(), key.c_str());
    }
    return keys;
}

// Tensor payloads. They must outlive the gguf context, which only points at them.
class TensorWriter {
public:
    TensorWriter(gguf_context* out, ggml_context* meta, SplitMix64& rng)
        : m_out(out), m_meta(meta), m_rng(rng)
    {
    }

    // A weight matrix of ne0 inputs by ne1 outputs, uniform in ±1/sqrt(ne0) so activations keep
    // their scale through the layers.
    void matrix(const std::string& name, int64_t ne0, int64_t ne1, ggml_type type)
    {
        const float scale = 1.0f / std::sqrt(float(ne0));
        ggml_tensor* t = ggml_new_tensor_2d(m_meta, type, ne0, ne1);
        fill(name, t, [&] { return m_rng.symmetric() * scale; });
    }

    // An RMS-norm weight: all ones, as a freshly initialised model has.
    void norm(const std::string& name, int64_t ne0)
    {
        ggml_tensor* t = ggml_new_tensor_1d(m_meta, GGML_TYPE_F32, ne0);
        fill(name, t, [] { return 1.0f; });
    }

private:
    template <class Next>
    void fill(const std::string& name, ggml_tensor* t, Next next)
    {
        ggml_set_name(t, name.c_str());
        const int64_t n = ggml_nelements(t);
        auto& bytes = m_payloads.emplace_back(ggml_nbytes(t));
        if (t->type == GGML_TYPE_F16) {
            auto* p = reinterpret_cast<ggml_fp16_t*>(bytes.data());
            for (int64_t i = 0; i < n; ++i)
                p[i] = ggml_fp32_to_fp16(next());
        } else {
            auto* p = reinterpret_cast<float*>(bytes.data());
            for (int64_t i = 0; i < n; ++i)
                p[i] = next();
        }
        gguf_add_tensor(m_out, t);
        gguf_set_tensor_data(m_out, name.c_str(), bytes.data());
    }

    gguf_context* m_out;
    ggml_context* m_meta;
    SplitMix64& m_rng;
    std::vector<std::vector<uint8_t>> m_payloads;
};

int writeModel(const Options& options)
{
    gguf_init_params vocabParams{/*no_alloc=*/true, /*ctx=*/nullptr};
    GgufPtr vocab(gguf_init_from_file(options.vocabPath.c_str(), vocabParams));
    if (!vocab) {
        std::fprintf(stderr, "qb_make_test_model: cannot read vocabulary %s\n", options.vocabPath.c_str());
        return 1;
    }
    const int64_t tokensKey = gguf_find_key(vocab.get(), "tokenizer.ggml.tokens");
    if (tokensKey < 0 || gguf_get_kv_type(vocab.get(), tokensKey) != GGUF_TYPE_ARRAY) {
        std::fprintf(stderr, "qb_make_test_model: %s has no token list\n", options.vocabPath.c_str());
        return 1;
    }
    const auto nVocab = int64_t(gguf_get_arr_n(vocab.get(), tokensKey));
    const Shape& s = *options.shape;
    const uint32_t headDim = s.embeddingLength / s.headCount;
    const bool f16 = s.matrixType == GGML_TYPE_F16;

    GgufPtr out(gguf_init_empty());
    gguf_set_val_str(out.get(), "general.architecture", "llama");
    gguf_set_val_str(out.get(), "general.name", (std::string("qb-test-") + s.name).c_str());
    gguf_set_val_u32(out.get(), "general.file_type", f16 ? 1 /* mostly F16 */ : 0 /* all F32 */);
    gguf_set_val_u32(out.get(), "llama.context_length", s.contextLength);
    gguf_set_val_u32(out.get(), "llama.embedding_length", s.embeddingLength);
    gguf_set_val_u32(out.get(), "llama.block_count", s.blockCount);
    gguf_set_val_u32(out.get(), "llama.feed_forward_length", s.feedForwardLength);
    gguf_set_val_u32(out.get(), "llama.attention.head_count", s.headCount);
    gguf_set_val_u32(out.get(), "llama.attention.head_count_kv", s.headCountKv);
    gguf_set_val_u32(out.get(), "llama.rope.dimension_count", headDim);
    gguf_set_val_f32(out.get(), "llama.rope.freq_base", 10000.0f);
    gguf_set_val_f32(out.get(), "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(out.get(), "llama.vocab_size", uint32_t(nVocab));
    GgufPtr tokenizer = tokenizerKeys(vocab.get());
    gguf_set_kv(out.get(), tokenizer.get());

    // Tensor descriptions only; the payloads live in the writer.
    const size_t nTensors = 3 + 9 * size_t(s.blockCount);
    ggml_init_params metaParams{(nTensors + 1) * ggml_tensor_overhead(), nullptr, /*no_alloc=*/true};
    GgmlPtr meta(ggml_init(metaParams));

    const int64_t nEmbd = s.embeddingLength;
    const int64_t nEmbdKv = int64_t(headDim) * s.headCountKv;
    const int64_t nFf = s.feedForwardLength;
    SplitMix64 rng(options.seed);
    TensorWriter w(out.get(), meta.get(), rng);
    w.matrix("token_embd.weight", nEmbd, nVocab, s.matrixType);
    w.norm("output_norm.weight", nEmbd);
    w.matrix("output.weight", nEmbd, nVocab, s.matrixType);
    for (uint32_t b = 0; b < s.blockCount; ++b) {
        const std::string p = "blk." + std::to_string(b) + ".";
        w.norm(p + "attn_norm.weight", nEmbd);
        w.matrix(p + "attn_q.weight", nEmbd, nEmbd, s.matrixType);
        w.matrix(p + "attn_k.weight", nEmbd, nEmbdKv, s.matrixType);
        w.matrix(p + "attn_v.weight", nEmbd, nEmbdKv, s.matrixType);
        w.matrix(p + "attn_output.weight", nEmbd, nEmbd, s.matrixType);
        w.norm(p + "ffn_norm.weight", nEmbd);
        w.matrix(p + "ffn_gate.weight", nEmbd, nFf, s.matrixType);
        w.matrix(p + "ffn_up.weight", nEmbd, nFf, s.matrixType);
        w.matrix(p + "ffn_down.weight", nFf, nEmbd, s.matrixType);
    }

    if (!gguf_write_to_file(out.get(), options.outPath.c_str(), /*only_meta=*/false)) {
        std::remove(options.outPath.c_str()); // never leave a truncated model behind
        std::fprintf(stderr, "qb_make_test_model: cannot write %s\n", options.outPath.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int rc = parseOptions(argc, argv, options))
        return rc == kHelpShown ? 0 : rc;
    return writeModel(options);
}
