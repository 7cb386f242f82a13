#pragma once
// Greedy text continuation with one GGUF model over llama.cpp's C API: the small, self-contained
// path the command-line tool uses until the completion pipeline replaces it.
#include "Base/Expected.h"

#include <llama-cpp.h>

#include <string>
#include <string_view>

namespace qb::tools {

enum class CompletionError {
    ModelNotFound,   // no regular file at the path
    ModelLoadFailed, // llama.cpp rejected the file
    ContextFailed,   // no inference context could be created (memory, parameters)
    TokenizeFailed,  // the text does not fit into a token count
    DecodeFailed,    // llama_decode returned non-zero
};

// A short English description for messages.
const char* describe(CompletionError error);

// Owns one loaded model. Every complete() runs in a fresh context, so calls are independent and
// deterministic. Not thread-safe: use from one thread at a time. llama.cpp's logging is left as
// the caller set it (llama_log_set).
class GreedyCompleter {
public:
    static base::Expected<GreedyCompleter, CompletionError> load(const std::string& path);

    // Tokenizes text (BOS added when the vocabulary asks for it; control-token syntax in the text
    // stays plain text), decodes it and appends up to maxTokens greedily chosen tokens, stopping
    // at an end-of-generation token or at the model's training context. Returns the continuation
    // only, as UTF-8 bytes (a multi-byte character cut by the limit may be incomplete).
    base::Expected<std::string, CompletionError> complete(std::string_view text, int maxTokens) const;

    const llama_model* model() const { return m_model.get(); }

private:
    explicit GreedyCompleter(llama_model_ptr model) : m_model(std::move(model)) {}

    llama_model_ptr m_model;
};

} // namespace qb::tools
