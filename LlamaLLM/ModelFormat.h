#pragma once
// The chat templates the engine speaks, and their recognition from a model file's name.
#include <QString>

#include <optional>

namespace qb::llm {

enum class ModelFormat {
    gemmaInstruct, // "<start_of_turn>user|model" … "<end_of_turn>"
    gemma4Turn,    // "<|turn>system|user|model" … "<turn|>"
    chatml,        // "<|im_start|>user|assistant" … "<|im_end|>"
};

// The template of a model file from its file name (last path component); none when the name does
// not mark an instruction-tuned model ("-it", "instruct", "-chat", or "qwen" without "base").
// Pure; any thread.
std::optional<ModelFormat> detectModelFormat(const QString& fileName);

// "gemmaInstruct", "gemma4Turn", "chatml".
QString modelFormatName(ModelFormat format);

} // namespace qb::llm
