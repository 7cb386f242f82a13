#include "ProgramSide.h"

#include "AutoCompleteCore/engine/CompletionPipeline.h"

#include <QRegularExpression>
#include <QString>

namespace qb::bench::sidebyside {

std::optional<CompletionWork> completionWorkIn(const std::string& output, std::string& problem)
{
    const QString log = QString::fromStdString(output);
    CompletionWork work;
    const auto listed = QRegularExpression(QStringLiteral("\\[ENCODE\\] Prompt tokens: ([0-9 ]+)")).match(log);
    const auto encoded = QRegularExpression(QStringLiteral("Full encode: (\\d+) tokens")).match(log);
    const auto format = QRegularExpression(QStringLiteral("Instruct model detected \\((\\w+)\\)")).match(log);
    const std::optional<int> generated = generatedIn(output);
    if (!listed.hasMatch() || !encoded.hasMatch() || !format.hasMatch() || !generated) {
        problem = "no prompt tokens, encode, model format or generation in quillbolt-complete's log";
        return std::nullopt;
    }
    for (const QString& id : listed.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        work.promptTokens.push_back(id.toInt());
    if (int(work.promptTokens.size()) != encoded.captured(1).toInt()) {
        problem = "the listed prompt tokens are not the encoded count";
        return std::nullopt;
    }
    work.generated = *generated;
    work.flashAttention = log.contains(QStringLiteral("flashAttn=on"));
    bool known = false;
    for (const auto f : {llm::ModelFormat::gemmaInstruct, llm::ModelFormat::gemma4Turn, llm::ModelFormat::chatml})
        if (llm::modelFormatName(f) == format.captured(1))
            work.format = f, known = true;
    if (!known) {
        problem = "an unknown model format in quillbolt-complete's log";
        return std::nullopt;
    }
    // The request's sampling, from the profile the pipeline applies for this format at the
    // frequency quillbolt-complete runs with.
    const llm::SamplingProfile profile =
        core::CompletionPipeline::samplingProfile(work.format, core::SuggestionFrequency::standard, std::nullopt);
    work.temperature = profile.temperature.value_or(0);
    work.minP = profile.minP.value_or(0);
    return work;
}

std::optional<int> generatedIn(const std::string& log)
{
    static const QRegularExpression done(QStringLiteral("\\[GEN\\] Done: (\\d+) tokens"));
    const auto m = done.match(QString::fromStdString(log));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}

bool fewerThreadsIn(const std::string& log)
{
    static const QRegularExpression changed(QStringLiteral("\\[THREADS\\] \\d+ → \\d+ threads"));
    return changed.match(QString::fromStdString(log)).hasMatch();
}

RunThreads oursThreads(const std::string& log)
{
    static const QRegularExpression context(QStringLiteral("\\[LOAD\\] flashAttn=\\S+ kvCache=\\S+ gpuLayers=\\d+ threads=(\\d+)"));
    static const QRegularExpression generation(QStringLiteral("→ generation on (\\d+)"));
    const QString text = QString::fromStdString(log);
    RunThreads t;
    if (const auto m = context.match(text); m.hasMatch())
        t.prompt = m.captured(1).toInt();
    t.generation = t.prompt;
    if (const auto m = generation.match(text); m.hasMatch())
        t.generation = m.captured(1).toInt();
    return t;
}

std::map<std::string, std::string> sameWork(std::map<std::string, std::string> env)
{
    env["QB_KV_HUGE_PAGES"] = "0";
    env["QB_LOAD_AWARE_THREADS"] = "0";
    env["QB_SAMPLER_SEED"] = std::to_string(kSamplerSeed);
    return env;
}

std::map<std::string, std::string> ownChoices(std::map<std::string, std::string> env)
{
    env.erase("QB_KV_HUGE_PAGES");
    env.erase("QB_LOAD_AWARE_THREADS");
    env.erase("QB_SAMPLER_SEED");
    return env;
}

} // namespace qb::bench::sidebyside
