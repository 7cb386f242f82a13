#pragma once
// The engine's completion component: turns a completion context into at most one suggestion, or a
// named abstention, on the model service's inference queue.
//
// Sequences:
// - Main thread: construction (through create), every public operation, the increments of the
//   three generation ids, the load/unload bookkeeping and every callback the caller passes.
// - Inference queue (the model service's): every job. The request state (last results, lexicon,
//   live settings and style, prompt builder, model) is touched only there, without locks.
// - speculativeLock and preEncodeLock guard the speculative result and the pre-encoded state; never
//   both at once, each only for one read or write.
//
// Ownership: made with std::make_shared (create); jobs hold it weakly. A job that locks the
// pipeline hands its reference back to the main thread before it ends (PipelineJob), so the last
// reference is never dropped on the inference thread, where destroying the model service would
// join its own queue. Every outcome reaches the caller through the MainLoop: at most one partial
// text, then exactly one outcome, or nothing at all when the work went stale.
#include "AutoCompleteCore/configuration/ConfigEnums.h"
#include "AutoCompleteCore/configuration/SuggestionDecisionPolicy.h"
#include "AutoCompleteCore/engine/CompletionMetrics.h"
#include "AutoCompleteCore/engine/SpellCheckCache.h"
#include "AutoCompleteCore/engine/SuggestionOutputGuards.h"
#include "AutoCompleteCore/engine/SuggestionPostProcessor.h"
#include "AutoCompleteCore/engine/EngineBenchmark.h"
#include "AutoCompleteCore/models/AutoCompleteContext.h"

#include "LlamaLLM/LlamaService.h"
#include "LlamaLLM/ModelFormat.h"
#include "LlamaLLM/PromptBuilder.h"
#include "LlamaLLM/PromptContract.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace qb::base { class MainLoop; }
namespace qb::platform {
class HardwareInfo;
class LanguageRecognizer;
class LocaleServices;
class SentenceTokenizer;
class SpellChecker;
class UserAccount;
} // namespace qb::platform

namespace qb::core {

class CompletionPipeline final : public std::enable_shared_from_this<CompletionPipeline> {
    struct Private {};

public:
    using PartialCallback = std::function<void(const QString& text)>;
    // (display text, abstain reason): a suggestion has text; an abstention has none and usually a reason.
    using CompletionCallback = std::function<void(std::optional<QString> text, std::optional<QString> reason)>;
    using BenchmarkOutcome = std::variant<EngineBenchmark, EngineBenchmarkFailure>;

    // Collaborators. The main loop must outlive the pipeline and every job it queued; the services
    // are shared with the jobs (read-only, any thread). All are required except spellCheckCache,
    // the process's shared cache over spellChecker (one is made when none is given), and
    // sentenceTokenizer (none: the model service's default).
    struct Services {
        base::MainLoop* mainLoop = nullptr;
        std::shared_ptr<const platform::LanguageRecognizer> languageRecognizer;
        std::shared_ptr<const platform::LocaleServices> localeServices;
        std::shared_ptr<const platform::UserAccount> userAccount;
        std::shared_ptr<const platform::HardwareInfo> hardwareInfo;
        std::shared_ptr<const platform::SpellChecker> spellChecker;
        std::shared_ptr<const SpellCheckCache> spellCheckCache;
        std::shared_ptr<const platform::SentenceTokenizer> sentenceTokenizer;
    };

    // What the engine controller passes at construction. Absent overrides take the defaults.
    struct Options {
        QString modelPath;
        std::int64_t wordBudget = 4;
        std::optional<std::int64_t> maxWordsAfterCommaOverride;
        std::optional<std::int64_t> maxTokensOverride;
        std::optional<float> temperatureOverride;
        std::optional<float> minPOverride;
        std::optional<float> confidenceStopGapOverride;
        bool stopAtSentence = true;
        std::optional<QString> effectivePrompt;
        std::optional<QString> customInstructions;
        std::optional<QString> language;
        SuggestionFrequency frequency = SuggestionFrequency::standard;
        bool continueAfterSentenceEnd = true;
        // Absent: detected from the model path's file name.
        std::optional<llm::ModelFormat> format;
        // A short encode right after every load, so the first real prompt does not pay the
        // context's first-use costs. A caller with exactly one request to make gains nothing by it.
        bool warmUp = true;
        // How the model file is vetted before it is loaded (known digests, the memory of files
        // that loaded before, the checking helper).
        llm::ModelFileCheckOptions modelCheck;
        // Where what is derived from the model file is kept built (LlamaServiceConfig::cacheFolder).
        QString cacheFolder;
    };

    struct SpeculativeResult {
        QString text;
        QString contextTextBefore;
        ContextRevision contextRevision;
        QString language;
    };

    struct GenerationLimits {
        std::int64_t maxWords = 0;
        std::int64_t maxWordsAfterComma = 0;
        std::int64_t maxTokens = 0;
        bool operator==(const GenerationLimits&) const = default;
    };

    // Main thread. None without a model path, or when the format is neither given nor detectable
    // (then "[LLM] Unsupported model format for path: ... Suggestions disabled." is logged).
    // Does not load the model (loadAsync does).
    static std::shared_ptr<CompletionPipeline> create(const Options& options, Services services);
    CompletionPipeline(Private, const Options& options, Services services, llm::ModelFormat format);
    ~CompletionPipeline();
    CompletionPipeline(const CompletionPipeline&) = delete;
    CompletionPipeline& operator=(const CompletionPipeline&) = delete;

    // --- main thread ------------------------------------------------------------------------------
    // Makes all work in flight stale and raises the model service's cancel flag. Enqueues nothing.
    void cancelInFlight();
    // cancelInFlight, then a job that clears the KV memory and the prompt builder's tokens.
    void clearModelCaches();
    // A job that forgets that the window context did not fit the prompt, so the next request
    // tries it again (the cached window context was reset).
    void clearWindowContextOverflows();
    // A job that unloads the model, then posts `done` (also when the pipeline is gone by then).
    void shutdown(std::function<void()> done = {});
    void setLastShownCompletion(const QString& text);
    void updateLexicon(const QSet<QString>& words);
    void updateLexiconOptOutApps(const QSet<QString>& bundleIDs);
    void requestCompletion(const AutoCompleteContext& context, PartialCallback onPartial,
                           CompletionCallback completion);

    // Model lifecycle. `done(true)` once loaded and warmed up, `done(false)` on failure (then
    // loadFailureReason holds the user-facing text). A load asked for while one is in flight is
    // skipped and its callback dropped.
    void loadAsync(std::function<void(bool)> done);
    void unloadAsync(std::function<void()> done);
    void applyLiveSettings(SuggestionFrequency frequency, std::int64_t wordBudget, bool continueAfterSentenceEnd);
    void applyLiveStyle(std::optional<QString> instruction, std::optional<QString> customInstructions,
                        std::optional<QString> language);
    const std::optional<QString>& loadFailureReason() const { return m_loadFailureReason; }
    std::int64_t modelLoadsInFlight() const { return m_modelLoadsInFlight; }
    std::int64_t modelUnloadsInFlight() const { return m_modelUnloadsInFlight; }
    bool isReady() const { return m_llama->isReady(); }

    // Ahead-of-time work.
    void preEncode(const AutoCompleteContext& context);
    void generateFromPreEncoded(const AutoCompleteContext& context, PartialCallback onPartial,
                                CompletionCallback completion);
    void startSpeculative(const AutoCompleteContext& context, const QString& shownText);
    std::optional<QString> takeSpeculative(const QString& textBefore, const ContextRevision& revision);
    // Drops the stored speculative result; a speculative run in flight discards its own.
    void discardSpeculative();

    void runBenchmark(std::function<void(BenchmarkOutcome)> done);

    // Counters: the controller increments accepted, dismissed and typeThroughMatches on main.
    CompletionMetrics& metrics() { return m_metrics; }
    const CompletionMetrics& metrics() const { return m_metrics; }

    llm::ModelFormat modelFormat() const { return m_modelFormat; }
    const llm::LlamaService& llamaService() const { return *m_llama; }
    // The serial queue every job runs on (the model service's). Any thread.
    base::SerialQueue& inferenceQueue() { return m_llama->inferenceQueue(); }

    // --- pure --------------------------------------------------------------------------------------
    static GenerationLimits generationLimits(std::int64_t wordBudget);
    static QString loadFailureMessage(const llm::LlamaError& error);
    // The sampling override for a model format, frequency and live word budget (absent: the
    // load-time limits apply).
    static llm::SamplingProfile samplingProfile(llm::ModelFormat format, SuggestionFrequency frequency,
                                                std::optional<std::int64_t> liveMaxWords);
    // The load-time configuration construction derives from the options and the machine's tuning.
    // Logs nothing: the pipeline writes the hardware line once, when it is made.
    static llm::LlamaServiceConfig serviceConfig(const Options& options, const platform::HardwareInfo& hardware);
    // Lexicon order: NFC forms compared by Unicode scalar values.
    static bool lexiconLess(const QString& a, const QString& b);

    // --- inference queue only (public for the model service's callbacks and for tests) -----------
    QSet<QString> wordCompletions(const QString& prefix) const;
    QStringList learnedCompletions(const QString& prefix) const;
    void recordRecentCompletion(const QString& text);
    std::set<std::int32_t> repeatedOpenerTokens() const;
    llm::SamplingProfile currentSamplingProfile() const;
    const QStringList& recentCompletions() const { return m_recentCompletions; }
    bool windowContextOverflows() const { return m_windowContextOverflows; }

private:
    // One built and tokenized prompt, with what it carried.
    struct PreparedPrompt {
        QString text;
        std::vector<std::int32_t> tokens;
        std::size_t reuse = 0;
        bool withWindow = false;
        bool withClipboard = false;
        // The caret's line looks like a secret: nothing was built or tokenized.
        bool withheld = false;
    };
    // What the last finished pre-encode left in sequence 0. `tokens` is exactly the prompt it
    // encoded: generation uses the state only while the model service still holds those tokens.
    struct PreEncodedState {
        std::optional<std::int64_t> tokenCount;
        std::optional<AutoCompleteContext> context;
        bool isMidWord = false;
        bool afterComma = false;
        std::optional<QString> partialWord;
        std::vector<std::int32_t> tokens;
        std::uint64_t modelWorkCount = 0; // the model service's count right after the pre-encode
    };

    base::MainLoop& main() const { return *m_services.mainLoop; }
    void post(std::function<void()> fn) const;
    void applySamplerProfile();
    void runLoadJob(std::function<void(bool)> done);
    // The load job's steps; each outcome leaves through `fail` or `report` (inference queue).
    using LoadFailure = std::function<void(const llm::LlamaError&)>;
    using LoadReport = std::function<void(std::optional<QString> failure)>;
    void loadAndWarmUp(const LoadFailure& fail, const LoadReport& report);

    // Shared by the request, the pre-encode and the speculation (inference queue).
    QString combinedInstruction(const llm::ResolvedLanguage& language) const;
    PreparedPrompt preparePrompt(const AutoCompleteContext& context, const QString& promptText,
                                 const QString& wholeTextBefore, bool withWindow, bool withClipboard);
    bool fits(std::size_t tokenCount) const;
    SuggestionOutcome finalizeFor(const AutoCompleteContext& context, const QString& text, bool isMidWord,
                                  const std::optional<ConfidenceSignals>& confidence,
                                  const std::optional<QString>& stopReason, bool enforce) const;
    bool endsWithSignOffSignature(const QString& text) const;
    QString spellCheckLanguage() const;
    std::optional<QString> requestGate(const AutoCompleteContext& context, bool isMidWord,
                                       const std::optional<QString>& partialWord, bool writeLog) const;

    void runRequest(std::uint64_t id, const AutoCompleteContext& context, double enqueueTime,
                    const PartialCallback& onPartial, const CompletionCallback& completion);
    void runPreEncode(std::uint64_t id, std::uint64_t capturedGenerationId, const AutoCompleteContext& context);
    void runPreEncodedGeneration(std::uint64_t id, const AutoCompleteContext& context, double startTime,
                                 PartialCallback onPartial, CompletionCallback completion);
    void runSpeculation(std::uint64_t id, const AutoCompleteContext& context, const QString& assumedText);
    void runBenchmarkJob(std::uint64_t capturedId, const std::function<void(BenchmarkOutcome)>& done);
    std::optional<EngineBenchmarkFailure> runBenchmarkPass(const QString& label, const std::vector<std::int32_t>& tokens,
                                                           std::uint64_t capturedId, EngineBenchmark::Pass& pass);
    void resetCaches();

    Services m_services;
    std::unique_ptr<llm::LlamaService> m_llama;
    // The account's full name as name tokens; the account does not change while the engine runs.
    SuggestionOutputGuards::WriterIdentity m_writerIdentity;
    std::unique_ptr<SuggestionPostProcessor> m_postProcessor;
    llm::PromptBuilder m_promptBuilder;

    std::atomic<std::uint64_t> m_generationId{0};
    std::atomic<std::uint64_t> m_speculativeGenerationId{0};
    std::atomic<std::uint64_t> m_preEncodeId{0};
    // The generation that took over the pre-encode still under way (the debounce ended before it
    // did, for the same text and context): the pre-encode goes on for it instead of stopping.
    std::atomic<std::uint64_t> m_generationTakingPreEncode{0};
    // What the latest pre-encode was asked for, until a generation or a request follows it
    // (m_preEncodeLock).
    std::optional<AutoCompleteContext> m_preEncodeAskedFor;
    CompletionMetrics m_metrics;

    // Inference queue.
    std::optional<QString> m_lastShownCompletion;
    QStringList m_recentCompletions;
    bool m_windowContextOverflows = false;
    std::optional<QString> m_userPrompt;
    std::optional<QString> m_customInstructions;
    std::optional<QString> m_suggestionLanguageOverride;
    std::optional<llm::ResolvedLanguage> m_resolvedLanguage;
    SuggestionFrequency m_suggestionFrequency;
    SuggestionDecisionPolicy m_decisionPolicy;
    bool m_continueAfterSentenceEnd;
    std::optional<std::int64_t> m_liveMaxWords;
    QStringList m_learnedWordsSorted;
    QSet<QString> m_learningDisabledBundleIDs;
    std::optional<QString> m_activeRequestBundleID;
    const llm::ModelFormat m_modelFormat;
    const bool m_warmUp;

    // Main thread.
    std::optional<QString> m_loadFailureReason;
    std::int64_t m_modelLoadsInFlight = 0;
    std::int64_t m_modelUnloadsInFlight = 0;

    std::mutex m_speculativeLock;
    std::optional<SpeculativeResult> m_speculativeResult;
    std::mutex m_preEncodeLock;
    PreEncodedState m_preEncoded;
};

} // namespace qb::core
