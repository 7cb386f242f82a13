#include "ReferenceSide.h"

#include "Process.h"

#include <QRegularExpression>
#include <QStringList>

#include <llama.h>

namespace qb::bench::sidebyside {

std::optional<std::string> promptTextOf(const QString& model, const std::vector<int>& tokens)
{
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    llama_model* m = llama_model_load_from_file(model.toUtf8().constData(), params);
    if (!m)
        return std::nullopt;
    const llama_vocab* vocab = llama_model_get_vocab(m);
    std::vector<llama_token> rest(tokens.begin(), tokens.end());
    if (!rest.empty() && llama_vocab_get_add_bos(vocab) && rest.front() == llama_vocab_bos(vocab))
        rest.erase(rest.begin());
    // Control tokens as their text (unparse_special); the leading space the tokenizer puts before
    // the text dropped, as the tool's tokenizer puts it back.
    std::string text(rest.size() * 16 + 64, '\0');
    int n = llama_detokenize(vocab, rest.data(), int(rest.size()), text.data(), int(text.size()), false, true);
    if (n < 0) {
        text.resize(std::size_t(-n));
        n = llama_detokenize(vocab, rest.data(), int(rest.size()), text.data(), int(text.size()), false, true);
    }
    llama_model_free(m);
    if (n < 0)
        return std::nullopt;
    text.resize(std::size_t(n));
    return text;
}

std::vector<std::string> completionArgs(const QString& tool, const QString& model, const QString& promptFile,
                                        const CompletionWork& work, int threads, bool showPrompt)
{
    const bool flash = work.flashAttention;
    // The program's chain (makeSamplerChain): penalties over the last 64 tokens (repeat 1.1, no
    // frequency or presence penalty), DRY (1.5, base 1.75, allowed length 3, last 256 tokens, the
    // breaker "\n\n" only), min-p, temperature, then the distribution draw with the same seed.
    char temperature[32], minP[32];
    std::snprintf(temperature, sizeof temperature, "%.9g", double(work.temperature));
    std::snprintf(minP, sizeof minP, "%.9g", double(work.minP));
    std::vector<std::string> args{tool.toStdString(),
                                  "-m", model.toStdString(),
                                  // Read as it is: -f drops a last newline, and escapes
                                  // ("\\n" in the writer's text) are left as they are.
                                  "-bf", promptFile.toStdString(), "--no-escape",
                                  "-n", std::to_string(work.generated),
                                  "-t", std::to_string(threads),
                                  "-c", "4096", "-b", "512", "-ub", "256",
                                  "-fa", flash ? "on" : "off",
                                  "-ctk", flash ? "q8_0" : "f16", "-ctv", flash ? "q8_0" : "f16",
                                  // Left to itself the tool first fits its settings to the device's
                                  // memory, work the program does not do.
                                  "-fit", "off",
                                  "--samplers", "penalties;dry;min_p;temperature",
                                  "--repeat-last-n", "64", "--repeat-penalty", "1.1",
                                  "--frequency-penalty", "0", "--presence-penalty", "0",
                                  "--dry-multiplier", "1.5", "--dry-base", "1.75", "--dry-allowed-length", "3",
                                  "--dry-penalty-last-n", "256", "--dry-sequence-breaker", "\n\n",
                                  "--min-p", minP, "--temp", temperature,
                                  "--seed", std::to_string(kSamplerSeed),
                                  "--ignore-eos", "-no-cnv", "--no-warmup", "--simple-io", "--no-display-prompt"};
    if (showPrompt)
        args.push_back("--verbose-prompt");
    return args;
}

std::optional<std::vector<int>> theirPromptTokens(const std::string& log)
{
    const QString text = QString::fromStdString(log);
    const auto count = QRegularExpression(QStringLiteral("number of tokens in prompt = (\\d+)")).match(text);
    if (!count.hasMatch())
        return std::nullopt;
    const int n = count.captured(1).toInt();
    // Each line after the tool's own prefix (its time and level, "0.00.514.191 I ").
    static const QRegularExpression line(QStringLiteral("^(?:[0-9.]+ [A-Z] )?\\s*(\\d+) -> '"));
    std::vector<int> tokens;
    for (const QString& l : text.mid(count.capturedEnd()).split(QLatin1Char('\n'))) {
        if (int(tokens.size()) == n)
            break;
        if (const auto m = line.match(l); m.hasMatch())
            tokens.push_back(m.captured(1).toInt());
    }
    if (int(tokens.size()) != n)
        return std::nullopt;
    return tokens;
}

std::optional<int> theirThreads(const std::string& log)
{
    static const QRegularExpression line(QStringLiteral("n_threads = (\\d+) \\(n_threads_batch = (\\d+)\\)"));
    const auto m = line.match(QString::fromStdString(log));
    if (!m.hasMatch() || m.captured(1) != m.captured(2))
        return std::nullopt;
    return m.captured(1).toInt();
}

std::vector<std::string> bareStartArgs(const QString& model, int threads, bool flashAttention)
{
    return {(buildDir() + QStringLiteral("/bench/bare_model_start")).toStdString(), model.toStdString(),
            std::to_string(threads), flashAttention ? "1" : "0"};
}

} // namespace qb::bench::sidebyside
