#pragma once
// The program's side of the side-by-side benchmark: what its runs' logs tell (the prompt's tokens
// as it encoded them, the tokens it generated, its context's settings, its sampling, the thread
// counts it ran) and the environments of its runs.
#include "LlamaLLM/ModelFormat.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qb::bench::sidebyside {

// The seed of the program's distribution sampler in the same work (QB_SAMPLER_SEED), also given to
// the completion tool: with it every run of the same work generates the same tokens.
inline constexpr unsigned kSamplerSeed = 1;

// The work one request of quillbolt-complete did, from the log of a run with --verbose
// --show-prompt-tokens: what the completion tool is given to do the same.
struct CompletionWork {
    std::vector<int> promptTokens; // as the program encoded them, its BOS included
    int generated = 0;             // tokens it generated
    bool flashAttention = false;   // also the 8-bit key-value cache
    llm::ModelFormat format = llm::ModelFormat::chatml;
    float temperature = 0;         // its sampling for this format, from the pipeline's own profile
    float minP = 0;
};
// None, with what is missing in `problem`, when the log does not tell all of it.
std::optional<CompletionWork> completionWorkIn(const std::string& log, std::string& problem);

// The tokens a run generated ("[GEN] Done: N tokens"); none when it generated nothing it told.
std::optional<int> generatedIn(const std::string& log);

// Whether the program's log shows the load-aware count taking fewer threads for a request.
bool fewerThreadsIn(const std::string& log);

// The thread counts a run of the program used, from its log: the context's ("[LOAD] … threads=N")
// and the generation's ("… → generation on N", where the load measured one token's thread
// counts); none for a count the log does not tell.
struct RunThreads {
    std::optional<int> prompt, generation;
};
RunThreads oursThreads(const std::string& log);

// The program run as the same work as llama.cpp's tools: no huge-page advice for its key-value
// memory, a fixed thread count (the tools advise nothing and run the -t they are given) and the
// seed the tool is given.
std::map<std::string, std::string> sameWork(std::map<std::string, std::string> env);
// The program with its own choices: huge pages, the load-aware thread count, and a fresh seed
// for every run, as the user meets it.
std::map<std::string, std::string> ownChoices(std::map<std::string, std::string> env);

// Points of the desktop's start, by the log line that marks each; they overlap: the model loads
// early, on a thread of its own, while the rest of the program is composed.
struct StartMark {
    const char* name;
    const char* line;
};
inline constexpr StartMark kStartMarks[] = {
    {"early model load begun", "[LOAD] Early load begun"},
    {"composed up to the engine", "Starting core:"},
    {"early model load done", "[LOAD] Early load of the model"},
    {"model service ready", "[LLM] Model loaded successfully"},
    {"warm", "[LLM] Warmup encode done"},
};
inline constexpr const char* kWarm = "[LLM] Warmup encode done";
// The line of a warm-up that ended, done or stopped ("[LLM] Warmup encode superseded ...").
inline constexpr const char* kWarmUpEnded = "[LLM] Warmup encode ";

} // namespace qb::bench::sidebyside
