#pragma once
// The quillbolt program's command line until the desktop application exists:
//
//   quillbolt [--model PATH] [--tokens N] [--verbose] [--] TEXT...
//
// Loads the model, continues TEXT (the arguments joined by single spaces) greedily and prints
// TEXT followed by its continuation and a newline on `out`. Messages go to `err`.
#include <ostream>
#include <string>
#include <vector>

namespace qb::tools {

// Exit codes of the command.
enum CompletionExit : int {
    kExitOk = 0,
    kExitGenerationFailed = 1, // context creation, tokenization or decoding failed
    kExitModelUnavailable = 2, // model file missing or rejected by llama.cpp
    kExitUsage = 64,           // bad arguments (sysexits EX_USAGE)
};

constexpr int kDefaultCompletionTokens = 24;

// args excludes the program name. Unless --verbose is given, llama.cpp's logging is silenced for
// the rest of the process (llama_log_set is process-wide).
int runCompletionCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         const std::string& defaultModelPath);

} // namespace qb::tools
