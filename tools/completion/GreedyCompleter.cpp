#include "tools/completion/GreedyCompleter.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>
#include <vector>

namespace qb::tools {

namespace {

using base::unexpected;

std::string tokenPiece(const llama_vocab* vocab, llama_token token)
{
    std::string piece(32, '\0');
    int32_t n = llama_token_to_piece(vocab, token, piece.data(), int32_t(piece.size()), 0, false);
    if (n < 0) {
        piece.resize(size_t(-n));
        n = llama_token_to_piece(vocab, token, piece.data(), int32_t(piece.size()), 0, false);
    }
    piece.resize(size_t(std::max(n, 0)));
    return piece;
}

} // namespace

const char* describe(CompletionError error)
{
    switch (error) {
    case CompletionError::ModelNotFound: return "model file not found";
    case CompletionError::ModelLoadFailed: return "model file could not be loaded";
    case CompletionError::ContextFailed: return "inference context could not be created";
    case CompletionError::TokenizeFailed: return "text could not be tokenized";
    case CompletionError::DecodeFailed: return "decoding failed";
    }
    return "unknown error";
}

base::Expected<GreedyCompleter, CompletionError> GreedyCompleter::load(const std::string& path)
{
    static std::once_flag backendOnce;
    std::call_once(backendOnce, [] { llama_backend_init(); });

    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return unexpected(CompletionError::ModelNotFound);
    llama_model_params params = llama_model_default_params();
    llama_model_ptr model(llama_model_load_from_file(path.c_str(), params));
    if (!model)
        return unexpected(CompletionError::ModelLoadFailed);
    return GreedyCompleter(std::move(model));
}

base::Expected<std::string, CompletionError> GreedyCompleter::complete(std::string_view text,
                                                                     int maxTokens) const
{
    const llama_vocab* vocab = llama_model_get_vocab(m_model.get());
    if (text.size() > size_t(INT32_MAX))
        return unexpected(CompletionError::TokenizeFailed);
    const auto textLen = int32_t(text.size());
    // A dry run reports the count as a negative number; INT32_MIN means it does not fit.
    const int32_t counted = llama_tokenize(vocab, text.data(), textLen, nullptr, 0, true, false);
    if (counted > 0 || counted == INT32_MIN)
        return unexpected(CompletionError::TokenizeFailed);
    const int32_t needed = -counted;
    std::vector<llama_token> prompt(static_cast<size_t>(needed));
    if (needed > 0 && llama_tokenize(vocab, text.data(), textLen, prompt.data(), needed, true, false) != needed)
        return unexpected(CompletionError::TokenizeFailed);
    if (prompt.empty() || maxTokens <= 0)
        return std::string();

    // Past its training context a model produces noise, and the bound keeps the KV cache sized
    // by the model rather than by the caller's token count.
    const int32_t nPrompt = int32_t(prompt.size());
    const int32_t nGenerate = std::min(maxTokens, std::max(0, llama_model_n_ctx_train(m_model.get()) - nPrompt));
    if (nGenerate == 0)
        return std::string();

    llama_context_params cparams = llama_context_default_params();
    cparams.n_ctx = uint32_t(nPrompt + nGenerate);
    cparams.n_batch = uint32_t(nPrompt);
    cparams.no_perf = true;
    llama_context_ptr ctx(llama_init_from_model(m_model.get(), cparams));
    if (!ctx)
        return unexpected(CompletionError::ContextFailed);

    llama_sampler_ptr sampler(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

    if (llama_decode(ctx.get(), llama_batch_get_one(prompt.data(), nPrompt)) != 0)
        return unexpected(CompletionError::DecodeFailed);

    std::string continuation;
    for (int32_t i = 0; i < nGenerate; ++i) {
        llama_token token = llama_sampler_sample(sampler.get(), ctx.get(), -1);
        if (llama_vocab_is_eog(vocab, token))
            break;
        continuation += tokenPiece(vocab, token);
        if (i + 1 < nGenerate && llama_decode(ctx.get(), llama_batch_get_one(&token, 1)) != 0)
            return unexpected(CompletionError::DecodeFailed);
    }
    return continuation;
}

} // namespace qb::tools
