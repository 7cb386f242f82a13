#pragma once
// The command line of quillbolt-complete, the command-line completion tool:
//
//   quillbolt-complete [--model PATH] [--format NAME] [--words N] [--verbose] [--] TEXT...
//
// Runs TEXT (the arguments joined by single spaces, as the text before the caret of an empty
// field) through the completion pipeline with the model, and prints one line on `out`: the
// suggestion, or "abstained: " and the reason. The engine's log goes to standard error.
//
// Needs a QCoreApplication on the calling thread: the pipeline reports on the Qt main loop.
#include <ostream>
#include <string>
#include <vector>

namespace qb::tools {

// Exit codes of the command.
enum CompletionExit : int {
    kExitOk = 0,               // a suggestion was printed
    kExitAbstained = 1,        // the pipeline abstained; the reason was printed
    kExitModelUnavailable = 2, // model file missing, unloadable, or its format unknown
    kExitUsage = 64,           // bad arguments (sysexits EX_USAGE)
};

constexpr int kDefaultWordBudget = 4;

// args excludes the program name. Unless --verbose is given, llama.cpp's own logging is silenced
// for the rest of the process (llama_log_set is process-wide). Model files that loaded are
// remembered in `verifiedModelsFile` (see llm::ModelFileCheck), and what is kept built (the sorted
// word list, the model's vocabulary caches) is kept in that file's folder; the first form keeps
// both in the user's cache root.
int runCompletionCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         const std::string& defaultModelPath);
int runCompletionCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         const std::string& defaultModelPath, const std::string& verifiedModelsFile);

} // namespace qb::tools
