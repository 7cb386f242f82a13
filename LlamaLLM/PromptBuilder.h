#pragma once
// Wraps a PromptContract in a model's chat template, and remembers the tokens of the last prompt
// known to be fully in the model's key-value cache so the next prompt can reuse their shared
// prefix.
//
// Prompt layout (the user turn U, optional parts in brackets):
//   ghost-text instruction [ "\n" language guard ] [ "\n\nContext:\n" sections ]
//   "\n\nText before cursor:\n" earlier text [ "\n\n" weak-anchor instruction ]
// wrapped in the format's user turn, followed by the opener of the model's turn and the text's
// last words (at most 180 characters, trimmed), so the model continues the writer's text instead
// of answering it. The text (at most maxPromptChars) is split between the turns, each word in
// one place: the last words open the model's turn, the earlier text is in the user turn. Both
// cuts advance in steps (PromptAssembler::steppedTailAtWordBoundary), so while the writer types
// the prompt grows only at its end and the next encode reuses all but its last tokens.
//
// The prompt's text mixes what this system wrote (the template, the instructions) with text from
// the writer and from other applications. Only the template's own markers may become control
// tokens, so build() reports where they are and the tokenizer parses nothing else: a page or a
// clipboard that shows "<|im_start|>" stays text.
//
// Threads: build() is pure and runs anywhere. An instance belongs to one completion pipeline and
// is used only on its inference queue (no lock).
#include "LlamaLLM/ModelFormat.h"
#include "LlamaLLM/PromptContract.h"
#include "LlamaLLM/VocabularyCaches.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qb::platform { class LanguageRecognizer; }

namespace qb::llm {

// A prompt as built: its text, and the ranges of that text that are the chat template's markers
// (ascending), the only parts that may be tokenized as control tokens.
struct BuiltPrompt {
    QString text;
    std::vector<TextRange> markers;

    // Appends template text the model must see as its control token.
    BuiltPrompt& marker(const QString& markerText);
    // Appends text that is never parsed for control tokens.
    BuiltPrompt& plain(const QString& plainText);
    friend bool operator==(const BuiltPrompt&, const BuiltPrompt&) = default;
};

class PromptBuilder {
public:
    using Token = std::int32_t;
    // Tokens of a whole built prompt, only its markers parsed (LlamaService::tokenizePrompt).
    using Tokenizer = std::function<std::vector<Token>(const BuiltPrompt& prompt)>;

    // The fixed line of the gemma-4 system turn.
    static inline const QString gemma4SystemLine = QStringLiteral(
        "Output only the continuation text. Do not emit reasoning, thought channels, tool calls, or control tokens.");

    // The complete prompt text. The recogniser is used to leave out window text written in another
    // language than the contract's.
    static BuiltPrompt build(const PromptContract& contract, ModelFormat format,
                             const platform::LanguageRecognizer& recognizer);

    PromptBuilder() = default;

    // The prompt's tokens and how many leading ones equal lastFullTokens (0 when either is empty).
    // Does not change lastFullTokens.
    std::pair<std::vector<Token>, std::size_t> tokenizeReusingPrefix(const BuiltPrompt& prompt,
                                                                    const Tokenizer& tokenizer) const;

    const std::vector<Token>& lastFullTokens() const { return m_lastFullTokens; }
    // Store a prompt's tokens after that prompt was encoded completely.
    void setLastFullTokens(std::vector<Token> tokens) { m_lastFullTokens = std::move(tokens); }
    // Store the first n tokens (n clamped to 0...size) after an encode was cancelled part-way.
    void keepTokenPrefix(const std::vector<Token>& tokens, std::int64_t n);
    // Forget the stored tokens: the cache content is no longer known.
    void reset() { m_lastFullTokens.clear(); }

private:
    std::vector<Token> m_lastFullTokens;
};

} // namespace qb::llm
