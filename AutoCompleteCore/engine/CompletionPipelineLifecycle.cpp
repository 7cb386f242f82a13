// Model load with warm-up, unload, and the live settings and style the engine controller pushes.
#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "AutoCompleteCore/engine/CompletionPipelineJob.h"
#include "AutoCompleteCore/engine/PipelineTime.h"

#include "Platform/SpellChecker.h"

#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"

#include <QThreadPool>

#include <utility>

namespace qb::core {

using base::Logger;

namespace {

const QString kWarmupText = QStringLiteral("Hello, how are you doing today?");

std::optional<QString> nonEmpty(std::optional<QString> value)
{
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

void CompletionPipeline::loadAsync(std::function<void(bool)> done)
{
    if (m_llama->isReady() && m_modelUnloadsInFlight == 0) {
        post([done = std::move(done)] { done(true); });
        return;
    }
    if (m_modelLoadsInFlight != 0 && m_modelUnloadsInFlight <= 0) {
        Logger::info(QStringLiteral("[LLM] loadAsync skipped \u2014 a load is already in flight"));
        return;
    }
    ++m_modelLoadsInFlight;
    m_loadFailureReason.reset();
    // The regular expressions the requests use compile while the model loads (milliseconds the
    // first request would otherwise spend; once per process).
    QThreadPool::globalInstance()->start([] { base::text::compileDeclaredRegexes(); });
    m_llama->inferenceQueue().async(
        [job = PipelineJob(weak_from_this(), m_services.mainLoop), done = std::move(done)]() mutable {
            CompletionPipeline* p = job.lock();
            if (!p) {
                // The pipeline went away first: no model was loaded for the caller.
                job.mainLoop()->post([done = std::move(done)] { done(false); });
                return;
            }
            p->runLoadJob(std::move(done));
        });
}

void CompletionPipeline::runLoadJob(std::function<void(bool)> done)
{
    // The report runs on main, where the load bookkeeping lives; the reference it holds is
    // released there. It fires exactly once per job, also when the job ends in an exception, so
    // the in-flight count always comes down and a later load is never skipped.
    bool reported = false;
    const LoadReport report = [this, &reported, self = shared_from_this(), done = std::move(done)](
                                  std::optional<QString> failure) mutable {
        if (std::exchange(reported, true))
            return;
        post([self = std::move(self), done = std::move(done), failure = std::move(failure)] {
            --self->m_modelLoadsInFlight;
            if (!failure)
                self->m_loadFailureReason.reset();
            else if (self->m_modelLoadsInFlight == 0)
                self->m_loadFailureReason = failure;
            done(!failure);
        });
    };
    const LoadFailure fail = [&](const llm::LlamaError& error) {
        Logger::error(QStringLiteral("[LLM] Model load failed: %1").arg(error.description()));
        report(loadFailureMessage(error));
    };
    runContained(
        QStringLiteral("Load"), [&] { loadAndWarmUp(fail, report); },
        [&](const QString&) {
            // runContained logged the cause; the caller learns that the load failed.
            if (!reported)
                report(loadFailureMessage(llm::LlamaError::libraryFailure(QStringLiteral("load job"), QString())));
        });
}

void CompletionPipeline::loadAndWarmUp(const LoadFailure& fail, const LoadReport& report)
{
    if (const auto loaded = m_llama->load(); !loaded) {
        fail(loaded.error());
        return;
    }
    Logger::info(QStringLiteral("[LLM] Model loaded successfully"));

    // Warm-up: one short encode so the first real prompt does not pay for first-use costs. It has
    // no cancel check of its own; cancelInFlight's flag on the service stops it when the user types.
    const double start = pipelineNowMs();
    bool superseded = false;
    const auto tokens = m_warmUp ? m_llama->tokenize(kWarmupText, true) : std::vector<std::int32_t>();
    if (!tokens.empty()) {
        const auto encoded = m_llama->encodePrompt(tokens, 0);
        if (encoded) {
            resetCaches();
        } else if (encoded.error().kind == llm::LlamaError::Kind::encodeCancelled) {
            resetCaches();
            Logger::info(QStringLiteral("[LLM] Warmup encode superseded by user input \u2014 continuing without warmup"));
            superseded = true;
        } else {
            fail(encoded.error());
            return;
        }
    }
    if (!m_warmUp)
        Logger::info(QStringLiteral("[LLM] Warmup skipped"));
    else if (!superseded)
        Logger::info(QStringLiteral("[LLM] Warmup encode done in %1ms").arg(std::int64_t(pipelineNowMs() - start)));

    // Load the dictionary before the first request needs it; the answer is ignored.
    if (auto checker = m_services.spellChecker)
        QThreadPool::globalInstance()->start([checker] { (void)checker->completions(QStringLiteral("hello"), std::nullopt); });
    report(std::nullopt);
    // A start that warms the model up also makes the vocabulary's caches now, on this queue before
    // any request, rather than on the first request's path; a caller with one request to make
    // has them made when that request first needs them.
    if (m_warmUp)
        (void)m_llama->vocabularyCaches();
}

void CompletionPipeline::unloadAsync(std::function<void()> done)
{
    ++m_modelUnloadsInFlight;
    cancelInFlight();
    m_llama->inferenceQueue().async(
        [job = PipelineJob(weak_from_this(), m_services.mainLoop), done = std::move(done)]() mutable {
            CompletionPipeline* p = job.lock();
            if (!p) {
                job.mainLoop()->post(std::move(done));
                return;
            }
            runContained(
                QStringLiteral("Unload"),
                [p] {
                    p->m_llama->unload();
                    p->m_promptBuilder.reset();
                },
                [](const QString&) {});
            p->post([self = p->shared_from_this(), done = std::move(done)] {
                --self->m_modelUnloadsInFlight;
                self->m_loadFailureReason.reset();
                done();
            });
        });
}

void CompletionPipeline::applyLiveSettings(SuggestionFrequency frequency, std::int64_t wordBudget,
                                           bool continueAfterSentenceEnd)
{
    m_llama->inferenceQueue().async([job = PipelineJob(weak_from_this(), m_services.mainLoop), frequency, wordBudget,
                                     continueAfterSentenceEnd]() mutable {
        CompletionPipeline* p = job.lock();
        if (!p)
            return;
        p->m_suggestionFrequency = frequency;
        p->m_decisionPolicy = SuggestionDecisionPolicy(frequency);
        p->m_liveMaxWords = wordBudget;
        p->m_continueAfterSentenceEnd = continueAfterSentenceEnd;
        p->m_llama->setSamplingProfileOverride(p->currentSamplingProfile());
    });
}

void CompletionPipeline::applyLiveStyle(std::optional<QString> instruction, std::optional<QString> customInstructions,
                                        std::optional<QString> language)
{
    cancelInFlight();
    m_llama->inferenceQueue().async([job = PipelineJob(weak_from_this(), m_services.mainLoop),
                                     instruction = nonEmpty(std::move(instruction)),
                                     custom = nonEmpty(std::move(customInstructions)),
                                     language = nonEmpty(std::move(language))]() mutable {
        CompletionPipeline* p = job.lock();
        if (!p)
            return;
        p->m_userPrompt = instruction;
        p->m_customInstructions = custom;
        p->m_suggestionLanguageOverride = language;
        // A prefix built with the old instruction must not be reused.
        p->resetCaches();
        const QString prompt = instruction
            ? u'"' + base::text::graphemePrefix(*instruction, 40) + QStringLiteral("\u2026\"")
            : QStringLiteral("auto");
        Logger::info(QStringLiteral("[STYLE] Applied live: prompt=%1 custom=%2 lang=%3 \u2014 caches cleared, next "
                                    "keystroke re-encodes (no reload)")
                         .arg(prompt, custom ? QStringLiteral("true") : QStringLiteral("false"),
                              language.value_or(QStringLiteral("auto"))));
    });
}

} // namespace qb::core
