#include "tools/completion/CompletionCommand.h"

#include "tools/completion/GreedyCompleter.h"

#include <charconv>

namespace qb::tools {

namespace {

struct Arguments {
    std::string modelPath;
    int tokens = kDefaultCompletionTokens;
    bool verbose = false;
    bool help = false;
    std::string text;
};

void printUsage(std::ostream& to, const std::string& defaultModelPath)
{
    to << "usage: quillbolt [--model PATH] [--tokens N] [--verbose] [--] TEXT...\n"
          "Continues TEXT greedily with a local GGUF model and prints TEXT followed by its\n"
          "continuation.\n"
          "  --model PATH   GGUF model file (default " << defaultModelPath << ")\n"
          "  --tokens N     generate at most N tokens, 0 or more (default "
       << kDefaultCompletionTokens << ")\n"
          "  --verbose      show llama.cpp's own log on standard error\n"
          "  --help         show this text\n"
          "Exit status: 0 done, 1 generation failed, 2 model missing or unloadable, 64 bad usage.\n";
}

bool parseCount(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= 0;
}

// Returns an empty string when parsed, otherwise the problem.
std::string parse(const std::vector<std::string>& args, Arguments& a)
{
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.rfind("--", 0) != 0 || arg == "-") {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            a.help = true;
        } else if (arg == "--verbose") {
            a.verbose = true;
        } else if (arg == "--model" || arg == "--tokens") {
            if (i + 1 >= args.size())
                return arg + " needs a value";
            const std::string& value = args[++i];
            if (arg == "--model")
                a.modelPath = value;
            else if (!parseCount(value, a.tokens))
                return "--tokens needs a whole number of 0 or more, not '" + value + "'";
        } else {
            return "unknown option " + arg;
        }
    }
    for (size_t i = 0; i < words.size(); ++i)
        a.text += (i ? " " : "") + words[i];
    if (!a.help && words.empty())
        return "no TEXT given";
    return {};
}

void quietLog(ggml_log_level, const char*, void*) {}

} // namespace

int runCompletionCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         const std::string& defaultModelPath)
{
    Arguments a;
    a.modelPath = defaultModelPath;
    if (const std::string problem = parse(args, a); !problem.empty()) {
        err << "quillbolt: " << problem << "\n";
        printUsage(err, defaultModelPath);
        return kExitUsage;
    }
    if (a.help) {
        printUsage(out, defaultModelPath);
        return kExitOk;
    }
    if (!a.verbose)
        llama_log_set(quietLog, nullptr);

    auto completer = GreedyCompleter::load(a.modelPath);
    if (!completer) {
        err << "quillbolt: " << describe(completer.error()) << ": " << a.modelPath << "\n";
        return kExitModelUnavailable;
    }
    auto continuation = completer->complete(a.text, a.tokens);
    if (!continuation) {
        err << "quillbolt: " << describe(continuation.error()) << "\n";
        return kExitGenerationFailed;
    }
    out << a.text << *continuation << "\n";
    out.flush();
    return kExitOk;
}

} // namespace qb::tools
