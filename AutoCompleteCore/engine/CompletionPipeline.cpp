#include "AutoCompleteCore/engine/CompletionPipeline.h"

#include "AutoCompleteCore/engine/CompletionPipelineJob.h"

#include "LlamaLLM/HardwareProfile.h"
#include "Platform/SpellChecker.h"
#include "Platform/UserAccount.h"

#include "Base/log/Logger.h"
#include "Base/runtime/MainLoop.h"
#include "Base/text/Canonical.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qb::core {

using base::Logger;

namespace {

constexpr std::size_t kRecentCompletionLimit = 10;
constexpr qsizetype kLearnedCompletionLimit = 32;

} // namespace

std::shared_ptr<CompletionPipeline> CompletionPipeline::create(const Options& options, Services services)
{
    assert(services.mainLoop && services.languageRecognizer && services.localeServices && services.userAccount
           && services.hardwareInfo && services.spellChecker);
    if (options.modelPath.isEmpty())
        return nullptr;
    std::optional<llm::ModelFormat> format = options.format;
    if (!format)
        format = llm::detectModelFormat(QFileInfo(options.modelPath).fileName());
    if (!format) {
        Logger::warn(QStringLiteral("[LLM] Unsupported model format for path: %1. Suggestions disabled.")
                         .arg(options.modelPath));
        return nullptr;
    }
    if (!services.spellCheckCache)
        services.spellCheckCache = std::make_shared<SpellCheckCache>(*services.spellChecker);
    const llm::HardwareProfile& profile = llm::HardwareProfile::current(*services.hardwareInfo);
    Logger::info(llm::hardwareLogLine(profile, llm::InferenceTuning::recommended(profile)));
    return std::make_shared<CompletionPipeline>(Private{}, options, std::move(services), *format);
}

llm::LlamaServiceConfig CompletionPipeline::serviceConfig(const Options& options,
                                                          const platform::HardwareInfo& hardware)
{
    const llm::HardwareProfile& profile = llm::HardwareProfile::current(hardware);
    const llm::InferenceTuning tuning = llm::InferenceTuning::recommended(profile);

    const GenerationLimits limits = generationLimits(options.wordBudget);
    llm::LlamaServiceConfig c;
    c.modelPath = options.modelPath;
    c.nGpuLayers = tuning.nGpuLayers;
    c.nThreads = tuning.nThreads;
    // Fewer threads while other processes keep the CPUs busy; the hardware info is the pipeline's
    // and outlives its service. QB_LOAD_AWARE_THREADS=0 keeps the count fixed for the prompt and
    // the generated tokens alike, as llama.cpp's own tools do (for measuring the same work side by
    // side).
    if (qgetenv("QB_LOAD_AWARE_THREADS") != "0") {
        c.cpuActivity = [&hardware] { return hardware.cpuActivity(); };
        c.busyGroups = [&hardware] { return hardware.busyGroups(); };
        c.cpuCounters = [&hardware] { return hardware.cpuCounters(); };
    } else {
        c.measureTokenThreads = false;
    }
    c.flashAttention = tuning.flashAttention;
    c.nCtx = 4096;
    c.nBatch = 512;
    c.nUBatch = 256;
    c.temperature = std::max(0.0f, std::min(options.temperatureOverride.value_or(0.2f), 1.5f));
    c.minP = std::max(0.001f, std::min(options.minPOverride.value_or(0.1f), 1.0f));
    c.maxTokens = std::clamp<std::int64_t>(options.maxTokensOverride.value_or(limits.maxTokens), 8, 160);
    c.maxWords = limits.maxWords;
    c.maxWordsAfterComma =
        std::max(std::min<std::int64_t>(options.maxWordsAfterCommaOverride.value_or(limits.maxWordsAfterComma), 50),
                 c.maxWords);
    c.stopAtSentence = options.stopAtSentence;
    c.confidenceStopGap = std::clamp(options.confidenceStopGapOverride.value_or(0.35f), 0.05f, 3.0f);
    c.samplerSeed = std::nullopt;
    c.modelCheck = options.modelCheck;
    c.cacheFolder = options.cacheFolder;
    return c;
}

CompletionPipeline::CompletionPipeline(Private, const Options& options, Services services, llm::ModelFormat format)
    : m_services(std::move(services))
    , m_llama(std::make_unique<llm::LlamaService>(serviceConfig(options, *m_services.hardwareInfo),
                                                  m_services.sentenceTokenizer))
    , m_writerIdentity(m_services.userAccount->fullUserName())
    , m_postProcessor(std::make_unique<SuggestionPostProcessor>(*m_services.spellCheckCache, m_writerIdentity))
    , m_userPrompt(options.effectivePrompt)
    , m_customInstructions(options.customInstructions)
    , m_suggestionLanguageOverride(options.language)
    , m_suggestionFrequency(options.frequency)
    , m_decisionPolicy(options.frequency)
    , m_continueAfterSentenceEnd(options.continueAfterSentenceEnd)
    , m_modelFormat(format)
    , m_warmUp(options.warmUp)
{
    // The provider runs inside generation, in a job that holds the pipeline; the service it is
    // installed in is owned by the pipeline, so `this` outlives every call.
    m_llama->setWordCompletionProvider([this](const QString& prefix) { return wordCompletions(prefix); });
    m_llama->setModelFormat(m_modelFormat);
    applySamplerProfile();
    Logger::info(QStringLiteral("[LLM] Instruct model detected (%1): using chat-template prompt format")
                     .arg(llm::modelFormatName(m_modelFormat)));
}

CompletionPipeline::~CompletionPipeline() = default;

void CompletionPipeline::post(std::function<void()> fn) const
{
    main().post(std::move(fn));
}

// --- ids and caches ----------------------------------------------------------------------------------

void CompletionPipeline::cancelInFlight()
{
    m_generationId.fetch_add(1, std::memory_order_relaxed);
    m_preEncodeId.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(m_preEncodeLock);
        m_preEncoded.tokenCount.reset();
    }
    m_llama->cancel();
    m_speculativeGenerationId.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(m_speculativeLock);
        m_speculativeResult.reset();
    }
}

void CompletionPipeline::resetCaches()
{
    m_promptBuilder.reset();
    m_llama->clearMemory();
}

void CompletionPipeline::clearModelCaches()
{
    cancelInFlight();
    m_llama->inferenceQueue().async(
        [job = PipelineJob(weak_from_this(), m_services.mainLoop)]() mutable {
            if (auto p = job.lock())
                p->resetCaches();
        });
}

void CompletionPipeline::clearWindowContextOverflows()
{
    m_llama->inferenceQueue().async([job = PipelineJob(weak_from_this(), m_services.mainLoop)]() mutable {
        if (auto p = job.lock())
            p->m_windowContextOverflows = false;
    });
}

void CompletionPipeline::shutdown(std::function<void()> done)
{
    m_llama->inferenceQueue().async(
        [job = PipelineJob(weak_from_this(), m_services.mainLoop), done = std::move(done)]() mutable {
            if (auto p = job.lock())
                p->m_llama->unload();
            if (done)
                job.mainLoop()->post(std::move(done));
        });
}

void CompletionPipeline::setLastShownCompletion(const QString& text)
{
    m_llama->inferenceQueue().async(
        [job = PipelineJob(weak_from_this(), m_services.mainLoop), text]() mutable {
            if (auto p = job.lock())
                p->m_lastShownCompletion = text;
        });
}

// --- lexicon -----------------------------------------------------------------------------------------

bool CompletionPipeline::lexiconLess(const QString& a, const QString& b)
{
    const std::u32string x = base::text::nfc(a).toStdU32String();
    const std::u32string y = base::text::nfc(b).toStdU32String();
    return x < y;
}

void CompletionPipeline::updateLexicon(const QSet<QString>& words)
{
    QStringList sorted(words.begin(), words.end());
    std::sort(sorted.begin(), sorted.end(), lexiconLess);
    Logger::learning(QStringLiteral("lexicon pushed: %1 words").arg(sorted.size()));
    m_llama->inferenceQueue().async(
        [job = PipelineJob(weak_from_this(), m_services.mainLoop), sorted = std::move(sorted)]() mutable {
            if (auto p = job.lock())
                p->m_learnedWordsSorted = std::move(sorted);
        });
}

void CompletionPipeline::updateLexiconOptOutApps(const QSet<QString>& bundleIDs)
{
    QStringList sorted(bundleIDs.begin(), bundleIDs.end());
    std::sort(sorted.begin(), sorted.end(), lexiconLess);
    Logger::learning(QStringLiteral("lexicon opt-out apps: %1").arg(sorted.join(QStringLiteral(", "))));
    m_llama->inferenceQueue().async(
        [job = PipelineJob(weak_from_this(), m_services.mainLoop), bundleIDs]() mutable {
            if (auto p = job.lock())
                p->m_learningDisabledBundleIDs = bundleIDs;
        });
}

QStringList CompletionPipeline::learnedCompletions(const QString& prefix) const
{
    if (prefix.isEmpty() || m_learnedWordsSorted.isEmpty())
        return {};
    if (m_activeRequestBundleID && m_learningDisabledBundleIDs.contains(*m_activeRequestBundleID))
        return {};
    const auto first = std::lower_bound(m_learnedWordsSorted.begin(), m_learnedWordsSorted.end(), prefix, lexiconLess);
    const QString nfcPrefix = base::text::nfc(prefix);
    QStringList out;
    for (auto it = first; it != m_learnedWordsSorted.end() && out.size() < kLearnedCompletionLimit; ++it) {
        if (!base::text::nfc(*it).startsWith(nfcPrefix))
            break;
        out.append(*it);
    }
    return out;
}

QSet<QString> CompletionPipeline::wordCompletions(const QString& prefix) const
{
    QSet<QString> out;
    std::optional<QString> language;
    if (m_resolvedLanguage && m_resolvedLanguage->source != llm::ResolvedLanguage::Source::system)
        language = m_resolvedLanguage->localeIdentifier();
    for (const QString& word : m_services.spellChecker->completions(prefix, language))
        out.insert(base::text::lowercased(word));
    for (const QString& word : learnedCompletions(base::text::lowercased(prefix)))
        out.insert(word);
    return out;
}

// --- recent completions ------------------------------------------------------------------------------

void CompletionPipeline::recordRecentCompletion(const QString& text)
{
    const QString trimmed = base::text::trimmed(text, base::text::TrimSet::horizontalBlanks);
    if (trimmed.isEmpty())
        return;
    const bool wasFull = std::size_t(m_recentCompletions.size()) >= kRecentCompletionLimit;
    m_recentCompletions.append(trimmed);
    if (wasFull)
        m_recentCompletions.removeFirst();
}

std::set<std::int32_t> CompletionPipeline::repeatedOpenerTokens() const
{
    QHash<QString, int> counts;
    QStringList order;
    for (const QString& entry : m_recentCompletions) {
        const QStringList words = base::text::splitOnSet(entry);
        const QString opener = base::text::lowercased(words.mid(0, 2).join(u' '));
        if (!counts.contains(opener))
            order.append(opener);
        ++counts[opener];
    }
    std::set<std::int32_t> out;
    for (const QString& opener : order) {
        if (counts.value(opener) < 2)
            continue;
        const auto tokens = m_llama->tokenize(opener, false);
        if (!tokens.empty())
            out.insert(tokens.front());
    }
    return out;
}

// --- pure settings -----------------------------------------------------------------------------------

CompletionPipeline::GenerationLimits CompletionPipeline::generationLimits(std::int64_t w)
{
    GenerationLimits l;
    l.maxWords = std::clamp<std::int64_t>(w, 1, 40);
    const auto r = std::int64_t(std::round(double(l.maxWords) * 1.35));
    l.maxWordsAfterComma = std::min<std::int64_t>(std::max(r, l.maxWords + 2), 50);
    if (w < 4)
        l.maxTokens = 24;
    else if (w <= 37)
        l.maxTokens = 4 * l.maxWords + 8;
    else
        l.maxTokens = 160;
    return l;
}

QString CompletionPipeline::loadFailureMessage(const llm::LlamaError& error)
{
    using Kind = llm::LlamaError::Kind;
    switch (error.kind) {
    case Kind::modelLoadFailed:
        return QStringLiteral("The model file could not be opened \u2014 it may be missing or damaged. "
                              "Re-download it in Settings \u2192 Model.");
    case Kind::contextCreationFailed: {
        QString text = QStringLiteral("The model could not start \u2014 there may not be enough free memory. "
                                      "Try a smaller model in Settings \u2192 Model.");
        if (error.detail) {
            QStringList kept;
            for (const QString& piece : base::text::splitOnSet(*error.detail))
                if (!piece.contains(u'/') && !piece.contains(u'\\'))
                    kept.append(piece);
            // No file path ever reaches the user through the detail.
            const QString cleaned = kept.join(u' ');
            if (!cleaned.isEmpty())
                text += QStringLiteral(" (") + base::text::graphemePrefix(cleaned, 160) + u')';
        }
        return text;
    }
    case Kind::modelFileRejected:
        return QStringLiteral("The model file is damaged or not supported. Re-download it or choose another model in "
                              "Settings \u2192 Model.");
    case Kind::modelCheckUnavailable:
        return QStringLiteral("The model file could not be checked before loading \u2014 QuillBolt's installation "
                              "is incomplete. Reinstall QuillBolt.");
    default:
        return QStringLiteral("The model failed to load. Try re-downloading it in Settings \u2192 Model.");
    }
}

llm::SamplingProfile CompletionPipeline::samplingProfile(llm::ModelFormat format, SuggestionFrequency frequency,
                                                         std::optional<std::int64_t> liveMaxWords)
{
    const bool chatml = format == llm::ModelFormat::chatml;
    llm::SamplingProfile p;
    p.temperature = chatml ? 0.22f : 0.16f;
    p.minP = 0.08f;
    if (liveMaxWords) {
        const GenerationLimits l = generationLimits(*liveMaxWords);
        p.maxTokens = l.maxTokens;
        p.maxWords = l.maxWords;
        p.maxWordsAfterComma = l.maxWordsAfterComma;
    }
    const float base = chatml ? 0.40f : 0.30f;
    p.confidenceStopGap = std::max(0.05f, std::min(base + SuggestionDecisionPolicy(frequency).confidenceStopGapOffset, 3.0f));
    return p;
}

llm::SamplingProfile CompletionPipeline::currentSamplingProfile() const
{
    return samplingProfile(m_modelFormat, m_suggestionFrequency, m_liveMaxWords);
}

void CompletionPipeline::applySamplerProfile()
{
    m_llama->setSamplingProfileOverride(currentSamplingProfile());
    Logger::info(QStringLiteral("[LLM] Applied model sampler profile for format=%1 frequency=%2")
                     .arg(llm::modelFormatName(m_modelFormat), toString(m_suggestionFrequency)));
}

} // namespace qb::core
