// What typing costs the model service to encode: a writer types a text word by word into a field,
// and the completion pipeline is asked for a suggestion twice per word, once with the word typed
// and no space yet (a mid-word request) and once after the space (an after-space request). Every
// request goes through the program's own path (CompletionPipeline::requestCompletion: the gates,
// the contract, PromptBuilder, prefix reuse against the pipeline's record, the service's encode
// and a generation), with the service configured as the pipeline configures it. After each
// request the figures are read from the service: the tokens it decoded for the prompt, and the
// prompt's length (what a full encode would decode). Requests a gate answers without model work
// are counted apart.
//
// The figure per scenario is the tokens decoded over the prompt tokens, summed over the requests
// that encoded: the share of a full encode that each request re-encodes. Mid-word and after-space
// requests are also shown apart. Scenarios: a plain field (no window or clipboard text) and a
// reply in a mail window (the window's visible text, its terms and recently copied text, as the
// engine hands them to the pipeline), each over a short text (words 10 to 55) and a long one
// (words 150 to 240, across the text cut several times). Target: at most 0.10 for each.
//
//   typing_reuse_bench [MODEL] [WORDS]   MODEL: "bench" (default), "stories" or a path;
//                                        WORDS: words typed per text (default 45 and 90)
//
// Exit status: 0 when every figure meets the target, 1 when one does not, 2 when a figure could
// not be measured (no model, no outcome in time, no request that encoded).
// Token counts do not depend on timing; pin it anyway (taskset -c N) on a shared machine, as the
// generations take a while.
#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "LlamaLLM/LlamaServiceLog.h"
#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/LinuxHardwareInfo.h"
#include "Platform/linux/LinuxLocaleServices.h"
#include "Platform/linux/LinuxUserAccount.h"

#include "Base/log/Logger.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Base/text/Graphemes.h"

#include "BenchSupport.h"

#include <llama.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace qb;

namespace {

const QStringList kWords = QStringLiteral(
    "Thanks for sending the figures over so quickly. I went through the quarterly numbers with the team this "
    "morning and we agree that the growth in the northern region looks solid, although the margins are a little "
    "thinner than we hoped. Could you check whether the shipping costs were booked in the right month? If they "
    "were, I think we should talk about the pricing before the next review, because the same pattern showed up "
    "last year and nobody followed it through. I will put together a short summary for Friday and send it to "
    "everyone who was in the meeting, together with the open questions and a proposal for the budget.")
                                .split(QLatin1Char(' '));

const QString kMailWindow = QStringLiteral(
    "Inbox - Mail\n"
    "From: Jordan Lee\n"
    "To: Alex Morgan\n"
    "Subject: Quarterly figures\n"
    "Hi Alex,\n"
    "attached are the figures for the third quarter. Revenue in the northern region grew by 12 percent, the "
    "southern region stayed flat. Shipping costs rose again, mostly because of the new carrier contract.\n"
    "Could you go through them before Thursday and tell me what you think? We need to agree on the pricing "
    "proposal before the review.\n"
    "Best,\n"
    "Jordan");
const QString kClipboard = QStringLiteral("Q3 shipping costs: 48,200 (Q2: 41,900), carrier contract from 1 July");

QString typedWords(int words)
{
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << kWords[i % kWords.size()];
    return out.join(QLatin1Char(' '));
}

struct Scenario {
    const char* name;
    bool mailWindow;
};

core::AutoCompleteContext contextFor(const Scenario& scenario, const QString& textBefore)
{
    core::TextFieldInfo field;
    field.applicationName = scenario.mailWindow ? QStringLiteral("Mail") : QStringLiteral("Notes");
    field.pid = 4242;
    field.bundleID = scenario.mailWindow ? QStringLiteral("org.example.mail") : QStringLiteral("org.example.notes");
    field.role = QStringLiteral("AXTextArea");
    field.textContent = textBefore;
    field.cursorPosition = base::text::graphemeCount(textBefore);
    field.isMultiline = true;
    field.windowTitle = scenario.mailWindow ? QStringLiteral("Re: Quarterly figures") : QStringLiteral("Notes");
    auto context = *core::AutoCompleteContext::make(field, 10);
    context.bundleID = field.bundleID;
    if (scenario.mailWindow) {
        context.windowContext = kMailWindow;
        context.contextTerms = {QStringLiteral("Jordan Lee"), QStringLiteral("Quarterly figures"),
                                QStringLiteral("northern region"), QStringLiteral("carrier contract")};
        context.clipboardContext = kClipboard;
    }
    return context;
}

struct Tally {
    std::int64_t requests = 0;
    std::int64_t encoded = 0;
    std::int64_t decoded = 0;
    std::int64_t promptTokens = 0;
    std::int64_t worstDecoded = 0;

    double share() const { return promptTokens > 0 ? double(decoded) / double(promptTokens) : -1; }
};

struct Figure {
    Tally midWord;
    Tally afterSpace;
    Tally all() const
    {
        Tally t;
        for (const Tally& part : {midWord, afterSpace}) {
            t.requests += part.requests;
            t.encoded += part.encoded;
            t.decoded += part.decoded;
            t.promptTokens += part.promptTokens;
            t.worstDecoded = std::max(t.worstDecoded, part.worstDecoded);
        }
        return t;
    }
};

class Typist {
public:
    Typist(core::CompletionPipeline& pipeline, base::ManualMainLoop& main) : m_pipeline(pipeline), m_main(main) {}

    // One request for `text`, counted in `tally`; false when no outcome came within two minutes
    // or the service's figures cannot be read.
    bool request(const Scenario& scenario, const QString& text, Tally& tally)
    {
        const Reading before = read();
        bool done = false;
        m_pipeline.requestCompletion(contextFor(scenario, text), {}, [&](auto, auto) { done = true; });
        if (!m_main.runUntil([&] { return done; }, 120))
            return false;
        m_pipeline.inferenceQueue().drain();
        m_main.runUntilIdle();
        const Reading after = read();
        ++tally.requests;
        if (after.encodesCompleted == before.encodesCompleted)
            return after.encodesStarted == before.encodesStarted; // a gate answered: no model work
        if (after.encodesCompleted != before.encodesCompleted + 1 || after.decoded < before.decoded
            || after.promptTokens == 0)
            return false;
        const std::int64_t decoded = after.decoded - before.decoded;
        ++tally.encoded;
        tally.decoded += decoded;
        tally.promptTokens += after.promptTokens;
        tally.worstDecoded = std::max(tally.worstDecoded, decoded);
        return true;
    }

private:
    struct Reading {
        std::int64_t encodesStarted = 0;
        std::int64_t encodesCompleted = 0;
        std::int64_t decoded = 0;
        std::int64_t promptTokens = 0;
    };

    Reading read()
    {
        Reading r;
        auto& service = m_pipeline.llamaService();
        m_pipeline.inferenceQueue().sync([&] {
            r.encodesStarted = service.encodeStats().encodesStarted;
            r.encodesCompleted = service.encodeStats().encodesCompleted;
            r.decoded = service.encodeStats().tokensDecoded;
            r.promptTokens = std::int64_t(service.lastEncodedPromptTokens().size());
        });
        return r;
    }

    core::CompletionPipeline& m_pipeline;
    base::ManualMainLoop& m_main;
};

// Types words from..to: for each word a mid-word request with the word typed, then an after-space
// request. Nothing when a request could not be measured.
std::optional<Figure> typeSequence(core::CompletionPipeline& pipeline, base::ManualMainLoop& main,
                                   const Scenario& scenario, int from, int to)
{
    pipeline.clearModelCaches();
    pipeline.inferenceQueue().drain();
    main.runUntilIdle();
    Typist typist(pipeline, main);
    Figure f;
    Tally warmUp;
    // The text as it stands when the writer starts: its prompt is encoded in full, not counted.
    if (!typist.request(scenario, typedWords(from) + QLatin1Char(' '), warmUp))
        return std::nullopt;
    for (int words = from + 1; words <= to; ++words) {
        const QString text = typedWords(words);
        if (!typist.request(scenario, text, f.midWord) || !typist.request(scenario, text + QLatin1Char(' '), f.afterSpace))
            return std::nullopt;
    }
    return f;
}

void printTally(const char* label, const Tally& t)
{
    std::printf("    %-12s %3lld of %3lld requests encoded: %.3f of a full encode, %.1f tokens re-encoded of %.1f "
                "per request (worst %lld)\n",
                label, static_cast<long long>(t.encoded), static_cast<long long>(t.requests), t.share(),
                t.encoded ? double(t.decoded) / double(t.encoded) : 0.0,
                t.encoded ? double(t.promptTokens) / double(t.encoded) : 0.0, static_cast<long long>(t.worstDecoded));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString model = bench::resolveModel(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bench"));
    const int words = argc > 2 ? std::max(2, std::atoi(argv[2])) : 0;
    if (model.isEmpty()) {
        std::fprintf(stderr, "typing_reuse_bench: no model\n");
        return 2;
    }
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llm::LlamaServiceLog::setHandler([](const QString&) {});
    base::Logger::setSinkForTesting([](const QByteArray&) {});

    base::ManualMainLoop main;
    core::CompletionPipeline::Options options;
    options.modelPath = model;
    options.format = llm::ModelFormat::chatml;
    core::CompletionPipeline::Services services;
    services.mainLoop = &main;
    // Language recognition is not what is measured: a recogniser without an answer.
    services.languageRecognizer = std::make_shared<platform::FakeLanguageRecognizer>();
    services.localeServices = std::make_shared<platform::LinuxLocaleServices>();
    services.userAccount = std::make_shared<platform::LinuxUserAccount>();
    services.spellChecker = std::make_shared<platform::HunspellSpellChecker>();
    services.hardwareInfo = std::make_shared<platform::LinuxHardwareInfo>();
    auto pipeline = core::CompletionPipeline::create(options, services);
    if (!pipeline)
        return 2;
    std::optional<bool> loaded;
    pipeline->loadAsync([&](bool ok) { loaded = ok; });
    main.runUntil([&] { return loaded.has_value(); }, 120);
    if (!loaded.value_or(false)) {
        std::fprintf(stderr, "typing_reuse_bench: model did not load: %s\n", qPrintable(model));
        return 2;
    }
    const llm::LlamaServiceConfig& config = pipeline->llamaService().config();
    std::printf("model %s, batch %u, micro-batch %u, context %lld\nload before: %s\n", qPrintable(model),
                config.nBatch, config.nUBatch, static_cast<long long>(config.nCtx),
                qPrintable(bench::machineLoadText()));

    struct Range {
        const char* name;
        int from;
        int to;
    };
    int status = 0;
    for (const Scenario scenario : {Scenario{"plain field", false}, Scenario{"mail reply", true}}) {
        for (Range r : {Range{"short", 10, 55}, Range{"long", 150, 240}}) {
            if (words > 0)
                r.to = r.from + words;
            const std::optional<Figure> f = typeSequence(*pipeline, main, scenario, r.from, r.to);
            const Tally all = f ? f->all() : Tally{};
            std::printf("%-11s %-5s text, words %d-%d (%lld-%lld chars):", scenario.name, r.name, r.from, r.to,
                        static_cast<long long>(typedWords(r.from).size()), static_cast<long long>(typedWords(r.to).size()));
            if (!f || all.encoded == 0) {
                std::printf(" NOT MEASURED (%s)\n", f ? "no request encoded" : "a request gave no outcome or no figures");
                status = 2;
                continue;
            }
            const bool met = all.share() <= 0.10;
            std::printf(" %.3f of a full encode per request  %s\n", all.share(), met ? "ok (<= 0.10)" : "OVER 0.10");
            printTally("mid-word", f->midWord);
            printTally("after space", f->afterSpace);
            if (!met && status == 0)
                status = 1;
        }
    }
    std::printf("load after: %s\n", qPrintable(bench::machineLoadText()));

    bool shut = false;
    pipeline->shutdown([&] { shut = true; });
    main.runUntil([&] { return shut; }, 60);
    pipeline->inferenceQueue().drain();
    main.runUntilIdle();
    pipeline.reset();
    main.runUntilIdle();
    return status;
}
