#pragma once
// llama.cpp's side of the side-by-side benchmark: the completion tool given the program's work
// (the same prompt tokens, the same sampler chain, as many tokens to generate, the same context),
// what its log tells, and the bare model start.
#include "ProgramSide.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace qb::bench::sidebyside {

// The text the completion tool reads as its prompt: the program's tokens rendered back to text
// (its control tokens as their text, which the tool parses back into them), without the BOS the
// tool adds itself. None when the model's vocabulary does not load.
std::optional<std::string> promptTextOf(const QString& model, const std::vector<int>& tokens);

// The completion tool's command line for `work`: the prompt from `promptFile`, `threads` for the
// prompt and every generated token, the program's context (4,096 cells, its batch sizes,
// attention and key-value cache type), the program's sampler chain with its seed, exactly
// work.generated tokens. `showPrompt` adds --verbose-prompt, for the run that checks its tokens
// (never a timed run).
std::vector<std::string> completionArgs(const QString& tool, const QString& model, const QString& promptFile,
                                        const CompletionWork& work, int threads, bool showPrompt);

// The prompt's tokens as the tool tokenized them, from its --verbose-prompt lines ("  id -> 'piece'"
// after "number of tokens in prompt = N"); none when they are not all there.
std::optional<std::vector<int>> theirPromptTokens(const std::string& log);

// llama.cpp's tools print "n_threads = N (n_threads_batch = M)" in their system line; none when
// the two differ or the line is missing.
std::optional<int> theirThreads(const std::string& log);

// bare_model_start's command line: the same load, context and warm-up encode in plain llama.cpp.
std::vector<std::string> bareStartArgs(const QString& model, int threads, bool flashAttention);

} // namespace qb::bench::sidebyside
