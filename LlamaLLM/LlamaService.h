#pragma once
// The one object that talks to llama.cpp: it owns the model, the context (two key-value
// sequences: 0 holds the prompt, 1 the generation), the sampler chain, the vocabulary caches, the
// cancel flag and the service's inference queue.
//
// Threads: every model operation (load, unload, tokenize, encodePrompt, generate, the key-value
// wrappers) runs on inferenceQueue() only; callers dispatch there. cancel(), the sampling override
// and the model format may be set from any thread (each under its lock). Destruction unloads on
// the queue, so never destroy the service from a job running on its own queue.
#include "LlamaLLM/GenerationLoop.h"
#include "LlamaLLM/HardwareProfile.h"
#include "LlamaLLM/LlamaServiceLog.h"
#include "LlamaLLM/GenerationThreadChoice.h"
#include "LlamaLLM/LlamaServiceTypes.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "LlamaLLM/ModelFormat.h"
#include "LlamaLLM/PromptEncoder.h"
#include "LlamaLLM/SamplerChain.h"
#include "LlamaLLM/TokenFilters.h"
#include "LlamaLLM/TokenThreadProbe.h"
#include "LlamaLLM/VocabularyCacheFile.h"
#include "LlamaLLM/VocabularyCaches.h"

#include "Base/Expected.h"
#include "Base/runtime/SerialQueue.h"

#include <llama-cpp.h>

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qb::platform { class SentenceTokenizer; }

namespace qb::llm {

class LlamaService {
public:
    using Config = LlamaServiceConfig;
    using Token = std::int32_t;
    using CancelCheck = std::function<bool()>;

    static inline const QString inferenceQueueLabel = QStringLiteral("ai.quillbolt.llama.inference");

    // Loads nothing. The sentence tokenizer serves the sentence-end stop (ICU's when none is given).
    explicit LlamaService(Config config, std::shared_ptr<const platform::SentenceTokenizer> sentenceTokenizer = nullptr);
    ~LlamaService();
    LlamaService(const LlamaService&) = delete;
    LlamaService& operator=(const LlamaService&) = delete;

    base::SerialQueue& inferenceQueue() { return m_queue; }
    const Config& config() const { return m_config; }

    // --- inference queue only ---------------------------------------------------------------
    // Loads the model, creates the context, the sampler chain and the vocabulary caches. A loaded
    // service logs "already-loaded" and succeeds; a service left half-loaded by a failed context
    // creation is unloaded first and loaded again. A file not yet verified is first opened by the
    // model-check helper in a child process (see ModelFileCheck). Errors: modelLoadFailed,
    // contextCreationFailed (with llama.cpp's last error text), notReady, modelFileRejected,
    // modelCheckUnavailable, libraryFailure (an exception inside the load; nothing stays loaded).
    //
    // No model operation lets an exception out: one thrown inside it (by llama.cpp or a callback)
    // becomes libraryFailure (encodePrompt, generate; the encoded prompt is then forgotten and the
    // memory cleared) or an empty answer (tokenize, tokenPiece, tokenPieceBytes).
    base::Expected<void, LlamaError> load();
    // Frees everything load created; harmless when nothing is loaded.
    void unload();
    // Tokens of text (special-token syntax parsed); empty without a vocabulary or on failure.
    std::vector<Token> tokenize(const QString& text, bool addSpecial) const;
    // Tokens of a whole prompt (BOS added as the model asks) where only the template's `markers`
    // may become control tokens; see tokenizePrompt in VocabularyCaches.h.
    std::vector<Token> tokenizePrompt(const QString& text, const std::vector<TextRange>& markers) const;
    std::optional<QString> tokenPiece(Token token) const;
    std::optional<QByteArray> tokenPieceBytes(Token token) const;
    // Empties the whole key-value memory (its cells, not their data); sequence 0 no longer holds
    // a prompt.
    void clearMemory();
    // Puts tokens into sequence 0, re-decoding only what follows the first `reuse` tokens already
    // there, or fewer when the prompt kept beside it shares more (PromptEncoder; sequences 2 and
    // 3). Clears a previous cancel(). Errors: notReady, emptyPrompt, decodeFailed,
    // encodeCancelled (sequence 0 then holds the decoded prefix).
    base::Expected<void, LlamaError> encodePrompt(const std::vector<Token>& tokens, std::int64_t reuse,
                                                  const CancelCheck& isCancelled = {});
    // One continuation of the encoded prompt, generated in sequence 1 (removed afterwards; sequence
    // 0 is never written). Only notReady is an error (no context, or no logits row because nothing
    // was decoded); every other failure is a stop reason.
    base::Expected<CompletionResult, LlamaError> generate(const GenerationRequest& request);
    // Key-value wrappers; nothing (false) without a context. p1 = -1: to the end of the sequence.
    void copySequence(std::int32_t source, std::int32_t destination, std::int32_t p0, std::int32_t p1);
    void keepSequence(std::int32_t sequence);
    bool removeFromSequence(std::int32_t sequence, std::int32_t p0, std::int32_t p1);
    // Worker pools alive (inference queue): the attached ones, and those of the attachment under
    // which the last graph ran.
    std::size_t threadPoolCount() const;
    // Prompt index from which generation primes the sampler chain.
    std::int64_t drySeedStart() const;

    // Counts every encodePrompt and generate begun (successful or not). Model state recorded
    // after one of them is still current while this number is unchanged: any later encode or
    // generation replaces the prompt in sequence 0 or the last output row that sampling reads.
    std::uint64_t modelWorkCount() const { return m_modelWorkCount.load(); }
    // Wall time spent inside encodePrompt and generate since the service was made, in
    // milliseconds (any thread): the model's share of a request.
    double modelWorkMilliseconds() const { return m_modelWorkMs.load(); }
    bool isReady() const { return m_isReady.load(); }
    std::int64_t contextSize() const { return m_contextSize.load(); }
    const std::vector<Token>& lastEncodedPromptTokens() const { return m_encoder.lastEncodedPromptTokens(); }
    const PromptEncoder::Stats& encodeStats() const { return m_encoder.stats(); }
    // Where the last generate() spent its time: decoding its tokens and choosing them.
    const GenerationTimings& lastGenerationTimings() const { return m_generationTimings; }
    const ShortlistSampler::Stats& samplingStats() const { return m_shortlist.stats(); }
    // The loaded vocabulary's caches, made on the first call after a load (read back from the
    // configuration's cache folder, or built and kept there: LazyVocabularyCaches); empty with no
    // model loaded. Inference queue.
    const VocabularyCaches& vocabularyCaches() { return m_caches.get(); }
    bool vocabularyCachesMade() const { return m_caches.isMade(); }
    void setWordCompletionProvider(WordCompletionProvider provider) { m_wordCompletionProvider = std::move(provider); }
    const WordCompletionProvider& wordCompletionProvider() const { return m_wordCompletionProvider; }

    // --- any thread ---------------------------------------------------------------------------
    // Ends the running encode at its next chunk and the running generation at its next step; the
    // flag stays set until the next encodePrompt begins.
    void cancel();
    bool isCancelRequested() const;
    void setSamplingProfileOverride(std::optional<SamplingProfile> profile);
    void setModelFormat(ModelFormat format);
    ModelFormat modelFormat() const;
    EffectiveSampling effectiveSampling() const;
    // Context positions the prompt budget keeps free: the effective maxTokens plus 10.
    std::int64_t reservedGenerationTokens() const;

private:
    base::Expected<void, LlamaError> loadModel();
    base::Expected<void, LlamaError> encodePromptContained(const std::vector<Token>& tokens, std::int64_t reuse,
                                                           const CancelCheck& isCancelled);
    base::Expected<CompletionResult, LlamaError> generateContained(const GenerationRequest& request);
    void recoverFromLibraryFailure();
    base::Expected<void, LlamaError> rebuildSamplerChain();
    // The chain of the next prompt in the state of a freshly built one: reset when the options it
    // was built with still hold, rebuilt otherwise.
    base::Expected<void, LlamaError> freshSamplerChain();
    // Sets the context's thread count for the request that starts now (LoadAwareThreadCount).
    void chooseRequestThreads();
    // Prompts run promptThreads, generated tokens tokenThreads: sets the context's counts and
    // attaches worker pools of those sizes (at load, and whenever either count changes), pauses
    // every other pool and frees those that ggml's CPU backend can no longer hold.
    void useThreads(std::int32_t promptThreads, std::int32_t tokenThreads);
    void attachThreadPools(std::int32_t promptThreads, std::int32_t tokenThreads);
    // Puts the attached pools' workers to sleep once a prompt or a generation is decoded: they
    // would otherwise poll for a next graph while this thread does the serial work between the two
    // (and after the request, until their polling runs out). The next decode wakes them.
    void restThreadPools();
    // Sets the count of the generation that starts now (GenerationThreadChoice) and returns what
    // each of its tokens' decode times goes to: the measurement, and the end of a trial.
    std::function<void(double ms)> generationThreadsRun();
    // The generation count before any measurement of generations: the count of the load's
    // one-token measurement (TokenThreadProbe) that was fastest, else the prompt's.
    std::int32_t firstGenerationThreads(std::int32_t promptThreads) const;
    // Times one token at each thread count up to promptThreads (small models only; at load).
    void measureTokenThreads(std::int32_t promptThreads);
    // The pool of exactly `threads` workers, created on first use; null when ggml cannot make one.
    ggml_threadpool* threadPool(std::int32_t threads);
    // ggml's polling level (0–100) for workers waiting for the next graph.
    static constexpr std::uint32_t kThreadPoolPollLevel = 50;
    const std::vector<llama_logit_bias>& gemma4Biases();
    void assertOnQueue() const;

    // The queue is declared first so that it is destroyed last, after the handles are gone.
    base::SerialQueue m_queue{inferenceQueueLabel, base::QueuePriority::userInteractive};
    const Config m_config;
    std::shared_ptr<const platform::SentenceTokenizer> m_sentenceTokenizer;
    ModelFileCheck m_fileCheck{m_config.modelCheck, m_config.flashAttention};

    struct ThreadPoolFree {
        void operator()(ggml_threadpool* pool) const;
    };
    llama_model_ptr m_model;
    // ggml's workers by pool size: without a pool attached, every decode starts and joins its own
    // threads. A request runs its prompt on the pool of its thread count and its tokens on the pool
    // of the generation count, so no worker of a larger pool sits idle beside it (ggml's idle
    // workers keep polling for the next graph, which starves the request when other programs fill
    // the CPUs). Only the attached pools run; a pool left behind is paused, and freed once ggml's
    // CPU backend cannot hold it any more (it keeps the pool of its last graph, to pause it at the
    // next switch). Declared before the context so that they outlive it.
    std::map<std::int32_t, std::unique_ptr<ggml_threadpool, ThreadPoolFree>> m_threadPools;
    std::array<ggml_threadpool*, 2> m_attachedPools{};       // batch, token
    std::array<ggml_threadpool*, 2> m_poolsBackendMayHold{}; // attached when the last decode ran
    std::uint64_t m_decodes = 0;         // llama_decode calls on the context
    std::uint64_t m_decodesAtAttach = 0; // m_decodes when the pools were last attached
    llama_context_ptr m_ctx;
    llama_sampler_ptr m_sampler;
    ShortlistSampler m_shortlist; // samples from m_sampler's chain
    GenerationTimings m_generationTimings;
    // The sampling values and format m_sampler was built with.
    struct SamplerKey {
        float temperature = 0;
        float minP = 0;
        ModelFormat format = ModelFormat::gemmaInstruct;
        bool operator==(const SamplerKey&) const = default;
    };
    std::optional<SamplerKey> m_samplerKey;
    std::unique_ptr<LoadAwareThreadCount> m_threadCount; // set by load when the config has a probe
    std::int32_t m_requestThreads = 0; // the prompt's count
    std::int32_t m_tokenThreads = 0;   // the generated tokens' count
    TokenThreadProbe m_tokenThreadProbe; // measured at load; empty for large models
    std::optional<GenerationThreadChoice> m_generationThreads; // with nThreads > 0 and measuring on
    const llama_vocab* m_vocab = nullptr; // owned by the model
    std::atomic<bool> m_isReady{false};
    std::atomic<std::uint64_t> m_modelWorkCount{0};
    std::atomic<double> m_modelWorkMs{0};
    std::atomic<std::int64_t> m_contextSize{0};
    PromptEncoder m_encoder;
    LazyVocabularyCaches m_caches;
    std::optional<std::vector<llama_logit_bias>> m_gemma4BiasCache;
    WordCompletionProvider m_wordCompletionProvider;

    mutable std::mutex m_cancelLock;
    bool m_cancelFlag = false;
    mutable std::mutex m_samplingProfileLock;
    std::optional<SamplingProfile> m_samplingProfileOverride;
    ModelFormat m_modelFormat = ModelFormat::gemmaInstruct;
};

} // namespace qb::llm
