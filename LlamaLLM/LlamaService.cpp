#include "LlamaLLM/LlamaService.h"
#include "LlamaLLM/EarlyModelLoad.h"
#include "LlamaLLM/ModelLoad.h"
#include "LlamaLLM/LogitScan.h"

#include "LlamaLLM/SamplerChain.h"

#include "Platform/linux/IcuSentenceTokenizer.h"

#include <ggml-cpu.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <limits>

namespace qb::llm {
namespace {

constexpr std::int32_t kPromptSequence = 0;
constexpr std::int32_t kGenerationSequence = 1;
constexpr std::int64_t kGenerationReserveExtra = 10;
constexpr double kSlowSampleMs = 2.0;

// Runs one model operation and turns an exception thrown inside it into the service's typed error,
// so none ever leaves the service or its queue. llama.cpp throws from some calls on damaged model
// files (an unordered_map lookup while the DRY sampler is set up); callbacks the operation runs,
// such as the word-completion provider, may throw too.
template <class Body>
auto containLibraryFailures(const QString& operation, Body&& body) -> decltype(body())
{
    QString what;
    try {
        return body();
    } catch (const std::exception& e) {
        what = QString::fromUtf8(e.what());
    } catch (...) {
        what = QStringLiteral("unknown exception");
    }
    const LlamaError error = LlamaError::libraryFailure(operation, what);
    LlamaServiceLog::write(error.description());
    return base::unexpected(error);
}

// Key-value memory of one context, as the prompt encoder sees it.
class LlamaKvMemory final : public KvMemory {
public:
    LlamaKvMemory(llama_context* ctx, std::uint64_t& decodes)
        : m_ctx(ctx), m_memory(llama_get_memory(ctx)), m_decodes(decodes)
    {
    }

    std::int32_t decode(const Token* tokens, std::int32_t count, std::int32_t startPos, std::int32_t seqId,
                        bool wantLastLogits) override
    {
        llama_batch batch = llama_batch_init(count, 0, 1);
        batch.n_tokens = count;
        for (std::int32_t j = 0; j < count; ++j) {
            batch.token[j] = tokens[j];
            batch.pos[j] = startPos + j;
            batch.n_seq_id[j] = 1;
            batch.seq_id[j][0] = seqId;
            batch.logits[j] = wantLastLogits && j == count - 1;
        }
        ++m_decodes;
        const std::int32_t code = llama_decode(m_ctx, batch);
        llama_batch_free(batch);
        return code;
    }
    void keepSequence(std::int32_t seqId) override
    {
        if (m_memory)
            llama_memory_seq_keep(m_memory, seqId);
    }
    bool removeFromSequence(std::int32_t seqId, std::int32_t p0, std::int32_t p1) override
    {
        return m_memory && llama_memory_seq_rm(m_memory, seqId, p0, p1);
    }
    bool copySequence(std::int32_t source, std::int32_t destination) override
    {
        if (!m_memory)
            return false;
        llama_memory_seq_cp(m_memory, source, destination, -1, -1);
        return true;
    }
    void clearCells() override
    {
        // Only the cells' bookkeeping: zeroing the buffer too costs a pass over the whole
        // key-value memory (over 10 ms on a 4,096-cell context of a 100 M model), and a fresh
        // encode writes every cell it reads. The library-failure recovery clears the data too.
        if (m_memory)
            llama_memory_clear(m_memory, false);
    }

private:
    llama_context* m_ctx;
    llama_memory_t m_memory;
    std::uint64_t& m_decodes;
};

// Generation's token source over one context: logits of the last decoded position, the service's
// chain and a reused one-token batch in sequence 1.
class LlamaTokenSource final : public NextTokenSource {
public:
    LlamaTokenSource(LlamaService& service, llama_context* ctx, const llama_vocab* vocab, llama_sampler* chain,
                     ShortlistSampler& sampler, GenerationTimings& timings, std::uint64_t& decodes)
        : m_service(service), m_ctx(ctx), m_vocab(vocab), m_chain(chain), m_sampler(sampler), m_timings(timings),
          m_decodes(decodes), m_nVocab(llama_vocab_n_tokens(vocab)), m_batch(llama_batch_init(1, 0, 1))
    {
    }
    ~LlamaTokenSource() override { llama_batch_free(m_batch); }
    LlamaTokenSource(const LlamaTokenSource&) = delete;
    LlamaTokenSource& operator=(const LlamaTokenSource&) = delete;

    int applyPrefixConstraint(const QString& prefix, bool withWordValidation) override
    {
        const WordCompletionProvider& provider = m_service.wordCompletionProvider();
        return qb::llm::applyPrefixConstraint(m_service.vocabularyCaches(), logits(), m_nVocab, prefix,
                                              withWordValidation ? &provider : nullptr);
    }
    std::optional<HealingSplit> multiTokenHealingSplit(const QString& partialWord) override
    {
        return qb::llm::multiTokenHealingSplit(
            partialWord, [this](const QString& s) { return m_service.tokenize(s, false); },
            [this](Token t) { return m_service.tokenPiece(t); });
    }
    void acceptForced(Token token) override { llama_sampler_accept(m_chain, token); }
    void applyFirstTokenBiases(bool wordBoundary, bool newWordStart, const std::set<Token>& avoid) override
    {
        float* row = logits();
        if (!row)
            return;
        const VocabularyCaches& caches = m_service.vocabularyCaches();
        if (wordBoundary && applyBiasVector(caches.wordBoundaryBiases, row, m_nVocab))
            LlamaServiceLog::write(QStringLiteral("[GEN] Word boundary filter applied (vectorized)"));
        if (newWordStart && applyBiasVector(caches.newWordStartBiases, row, m_nVocab))
            LlamaServiceLog::write(QStringLiteral("[GEN] New-word-start filter applied (space-seam context)"));
        for (const Token t : avoid)
            if (t >= 0 && t < m_nVocab)
                row[t] += -3.0f;
    }
    Token sample(std::int64_t keptSoFar) override
    {
        const auto start = std::chrono::steady_clock::now();
        const float* row = logits();
        const Token token = row ? m_sampler.sample(row, m_nVocab) : llama_sampler_sample(m_chain, m_ctx, -1);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        m_timings.sampleMs += ms;
        ++m_timings.samples;
        if (ms > kSlowSampleMs)
            LlamaServiceLog::write(QStringLiteral("[GEN] Sampler took %1ms (token %2)")
                                       .arg(QString::asprintf("%.1f", ms))
                                       .arg(keptSoFar));
        return token;
    }
    bool isEndOfGeneration(Token token) const override
    {
        return llama_vocab_is_eog(m_vocab, token) || llama_vocab_is_control(m_vocab, token);
    }
    std::optional<QByteArray> pieceBytes(Token token) const override { return m_service.tokenPieceBytes(token); }
    std::int32_t decode(Token token, std::int32_t position) override
    {
        m_batch.n_tokens = 1;
        m_batch.token[0] = token;
        m_batch.pos[0] = position;
        m_batch.n_seq_id[0] = 1;
        m_batch.seq_id[0][0] = kGenerationSequence;
        m_batch.logits[0] = true;
        const auto start = std::chrono::steady_clock::now();
        ++m_decodes;
        const std::int32_t code = llama_decode(m_ctx, m_batch);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        m_timings.decodeMs += ms;
        ++m_timings.decodes;
        if (code == 0 && m_afterDecode)
            m_afterDecode(ms);
        return code;
    }
    // Called with each generated token's decode time, after the decode.
    void setAfterDecode(std::function<void(double ms)> afterDecode) { m_afterDecode = std::move(afterDecode); }
    float top2Gap() override
    {
        const float* row = logits();
        if (!row || m_nVocab < 2)
            return 0.0f;
        return LogitScan::top2Gap(row, std::size_t(m_nVocab));
    }

private:
    // The last logits row; null (for example after a failed decode) leaves the filters idle.
    float* logits() { return llama_get_logits_ith(m_ctx, -1); }

    LlamaService& m_service;
    llama_context* m_ctx;
    const llama_vocab* m_vocab;
    llama_sampler* m_chain;
    ShortlistSampler& m_sampler;
    GenerationTimings& m_timings;
    std::uint64_t& m_decodes;
    int m_nVocab;
    llama_batch m_batch;
    std::function<void(double)> m_afterDecode;
};

} // namespace

LlamaService::LlamaService(Config config, std::shared_ptr<const platform::SentenceTokenizer> sentenceTokenizer)
    : m_config(std::move(config)), m_sentenceTokenizer(std::move(sentenceTokenizer))
{
    if (!m_sentenceTokenizer)
        m_sentenceTokenizer = std::make_shared<platform::IcuSentenceTokenizer>();
}

LlamaService::~LlamaService()
{
    m_queue.sync([this] { unload(); });
    m_queue.shutdown();
}

void LlamaService::assertOnQueue() const
{
    Q_ASSERT_X(m_queue.isCurrent(), "LlamaService", "model work must run on the inference queue");
}

base::Expected<void, LlamaError> LlamaService::load()
{
    assertOnQueue();
    auto loaded = containLibraryFailures(QStringLiteral("load"), [this] { return loadModel(); });
    if (!loaded && loaded.error().kind == LlamaError::Kind::libraryFailure)
        unload(); // whatever the throw left half-built; a later load starts from nothing
    return loaded;
}

base::Expected<void, LlamaError> LlamaService::loadModel()
{
    assertOnQueue();
    if (m_model && m_isReady) {
        LlamaServiceLog::write(QStringLiteral("[LOAD] load() called on an already-loaded service — ignoring"));
        return {};
    }
    if (m_model) // left attached by a failed context creation: start from nothing again
        unload();

    // The load-aware thread count takes its first sample of the CPU counters now, as the load
    // begins, so that the first request measures the load over the model's load. Its slow reads
    // (every task's state, every process's group) run on threads of their own, never on a
    // request's path.
    if (m_config.cpuActivity && m_config.nThreads > 0)
        m_threadCount = std::make_unique<LoadAwareThreadCount>(m_config.nThreads, m_config.cpuActivity,
                                                               m_config.busyGroups, m_config.cpuCounters);
    // The program's start may have loaded this configuration already (EarlyModelLoad); waited for
    // here, and used only once the file passes the check below.
    std::optional<LoadedModel> early = EarlyModelLoad::take(m_config);
    llama_log_set([](ggml_log_level level, const char* text, void*) { LlamaServiceLog::handleLlamaLog(int(level), text); },
                  nullptr);
    LlamaServiceLog::clearLastLlamaError();
    llama_backend_init();

    if (auto vetted = m_fileCheck.vet(m_config.modelPath); !vetted) {
        LlamaServiceLog::write(QStringLiteral("[LOAD] ") + vetted.error().description());
        return vetted;
    }

    // The settings the context is made with, logged before it is made (by the early load, before
    // the service took it).
    const auto logContextSettings = [this, fromEarlyLoad = early.has_value()] {
        LlamaServiceLog::write(QStringLiteral("[LOAD] flashAttn=%1 kvCache=%2 gpuLayers=%3 threads=%4 nCtx=%5%6")
                                   .arg(m_config.flashAttention ? "on" : "off")
                                   .arg(m_config.flashAttention ? "q8_0" : "f16")
                                   .arg(m_config.nGpuLayers)
                                   .arg(m_config.nThreads)
                                   .arg(m_config.nCtx)
                                   .arg(fromEarlyLoad ? QStringLiteral(" (model and context from the early load)")
                                                      : QString()));
    };
    LoadedModel loaded;
    if (early) {
        loaded = std::move(*early);
        logContextSettings();
    } else {
        loaded = loadModelAndContext(m_config, logContextSettings);
    }
    m_model = std::move(loaded.model);
    if (!m_model) {
        LlamaServiceLog::write(QStringLiteral("[LOAD] ") + LlamaError::modelLoadFailed(m_config.modelPath).description());
        return base::unexpected(LlamaError::modelLoadFailed(m_config.modelPath));
    }
    m_vocab = llama_model_get_vocab(m_model.get());
    m_ctx = std::move(loaded.context);
    if (!m_ctx) {
        const LlamaError error = LlamaError::contextCreationFailed(LlamaServiceLog::lastLlamaError());
        LlamaServiceLog::write(QStringLiteral("[LOAD] ") + error.description());
        return base::unexpected(error);
    }
    m_contextSize = std::int64_t(llama_n_ctx(m_ctx.get()));
    if (m_contextSize != std::int64_t(m_config.nCtx))
        LlamaServiceLog::write(QStringLiteral("[LOAD] WARNING: Requested nCtx=%1 but actual context=%2")
                                   .arg(m_config.nCtx)
                                   .arg(m_contextSize.load()));
    if (auto built = rebuildSamplerChain(); !built)
        return built;
    if (m_config.nThreads > 0 && m_config.measuredGenerationThreads)
        m_generationThreads.emplace(m_config.nThreads);
    const auto promptThreads = std::int32_t(llama_n_threads_batch(m_ctx.get()));
    measureTokenThreads(promptThreads);
    useThreads(promptThreads, firstGenerationThreads(promptThreads));
    m_caches.reset(m_vocab, m_config.cacheFolder);
    m_fileCheck.rememberLoaded(m_config.modelPath);
    m_isReady = true;
    return {};
}

void LlamaService::ThreadPoolFree::operator()(ggml_threadpool* pool) const
{
    ggml_threadpool_free(pool);
}

ggml_threadpool* LlamaService::threadPool(std::int32_t threads)
{
    threads = std::max<std::int32_t>(threads, 1);
    auto& pool = m_threadPools[threads];
    if (!pool) {
        // Workers poll briefly for the next graph before they sleep, which keeps a token's
        // turnaround short without spinning once a request is over. A new pool starts paused:
        // unpaused, its workers would poll at once (measured: a fresh pool of 4 burns 0.46
        // CPU-seconds in its first second, beside the request that made it); the first graph
        // run on it wakes them.
        ggml_threadpool_params params = ggml_threadpool_params_default(threads);
        params.poll = kThreadPoolPollLevel;
        params.paused = true;
        pool.reset(ggml_threadpool_new(&params));
    }
    return pool.get();
}

void LlamaService::attachThreadPools(std::int32_t promptThreads, std::int32_t tokenThreads)
{
    // ggml's CPU backend keeps the pool of the last graph it ran and pauses it when the next graph
    // runs on another, so that pool must outlive the switch: it is one of the pools attached
    // when the last decode ran.
    if (m_decodes != m_decodesAtAttach)
        m_poolsBackendMayHold = m_attachedPools;
    ggml_threadpool* batch = threadPool(promptThreads);
    ggml_threadpool* token = threadPool(tokenThreads);
    if (!batch || !token) {
        LlamaServiceLog::write(QStringLiteral("[LOAD] WARNING: no thread pool; each decode starts its own threads"));
        llama_detach_threadpool(m_ctx.get());
        m_attachedPools = {};
        m_decodesAtAttach = m_decodes;
        return;
    }
    llama_attach_threadpool(m_ctx.get(), token, batch);
    m_attachedPools = {batch, token};
    m_decodesAtAttach = m_decodes;
    // Only the attached pools run; the others sleep until freed. Pausing is a flag and a wake-up:
    // harmless on a pool already paused.
    const auto among = [](const std::array<ggml_threadpool*, 2>& pools, ggml_threadpool* pool) {
        return pools[0] == pool || pools[1] == pool;
    };
    for (auto it = m_threadPools.begin(); it != m_threadPools.end();) {
        ggml_threadpool* pool = it->second.get();
        if (among(m_attachedPools, pool)) {
            ++it;
            continue;
        }
        if (pool)
            ggml_threadpool_pause(pool);
        if (pool && among(m_poolsBackendMayHold, pool))
            ++it;
        else
            it = m_threadPools.erase(it);
    }
}

void LlamaService::restThreadPools()
{
    for (ggml_threadpool* pool : m_attachedPools)
        if (pool)
            ggml_threadpool_pause(pool);
}

std::size_t LlamaService::threadPoolCount() const
{
    return m_threadPools.size();
}

void LlamaService::unload()
{
    assertOnQueue();
    m_shortlist = {};
    m_sampler.reset();
    m_samplerKey.reset();
    m_threadCount.reset();
    m_requestThreads = 0;
    m_tokenThreads = 0;
    m_generationThreads.reset();
    m_ctx.reset();
    m_threadPools.clear();
    m_attachedPools = {};
    m_poolsBackendMayHold = {};
    m_model.reset();
    m_vocab = nullptr;
    m_isReady = false;
    m_contextSize = 0;
    m_caches.reset();
    m_gemma4BiasCache.reset();
    m_encoder.forgetEncodedTokens();
    llama_backend_free();
}

std::vector<LlamaService::Token> LlamaService::tokenize(const QString& text, bool addSpecial) const
{
    using Result = base::Expected<std::vector<Token>, LlamaError>;
    const auto tokens = containLibraryFailures(QStringLiteral("tokenize"),
                                               [&]() -> Result { return tokenizeText(m_vocab, text, addSpecial); });
    return tokens ? *tokens : std::vector<Token>();
}

std::vector<LlamaService::Token> LlamaService::tokenizePrompt(const QString& text,
                                                             const std::vector<TextRange>& markers) const
{
    return qb::llm::tokenizePrompt(m_vocab, text, markers, true);
}

std::optional<QByteArray> LlamaService::tokenPieceBytes(Token token) const
{
    using Result = base::Expected<std::optional<QByteArray>, LlamaError>;
    const auto bytes = containLibraryFailures(QStringLiteral("tokenPiece"),
                                              [&]() -> Result { return qb::llm::tokenPieceBytes(m_vocab, token); });
    return bytes ? *bytes : std::nullopt;
}

std::optional<QString> LlamaService::tokenPiece(Token token) const
{
    const auto bytes = tokenPieceBytes(token);
    return bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
}

void LlamaService::clearMemory()
{
    assertOnQueue();
    if (!m_ctx)
        return;
    // The cells' bookkeeping only, as the encoder's own full encode does: zeroing the buffer too
    // is a pass over the whole key-value memory (10 ms and more for a 4,096-cell context of a
    // 100 M model, on every reset and after the warm-up), and an encode writes every cell it reads.
    if (llama_memory_t memory = llama_get_memory(m_ctx.get()))
        llama_memory_clear(memory, false);
    m_encoder.forgetEncodedTokens();
}

void LlamaService::copySequence(std::int32_t source, std::int32_t destination, std::int32_t p0, std::int32_t p1)
{
    if (llama_memory_t memory = m_ctx ? llama_get_memory(m_ctx.get()) : nullptr)
        llama_memory_seq_cp(memory, source, destination, p0, p1);
}

void LlamaService::keepSequence(std::int32_t sequence)
{
    if (llama_memory_t memory = m_ctx ? llama_get_memory(m_ctx.get()) : nullptr)
        llama_memory_seq_keep(memory, sequence);
}

bool LlamaService::removeFromSequence(std::int32_t sequence, std::int32_t p0, std::int32_t p1)
{
    llama_memory_t memory = m_ctx ? llama_get_memory(m_ctx.get()) : nullptr;
    return memory && llama_memory_seq_rm(memory, sequence, p0, p1);
}

const std::vector<llama_logit_bias>& LlamaService::gemma4Biases()
{
    if (!m_gemma4BiasCache)
        m_gemma4BiasCache = gemma4LogitBias([this](const QString& s) { return tokenize(s, false); });
    return *m_gemma4BiasCache;
}

base::Expected<void, LlamaError> LlamaService::rebuildSamplerChain()
{
    m_shortlist = {};
    m_sampler.reset();
    m_samplerKey.reset();
    if (!m_vocab || !m_model)
        return base::unexpected(LlamaError::notReady());
    const std::optional<std::uint32_t> seed = m_config.samplerSeed ? m_config.samplerSeed : samplerSeedFromEnvironment();
    SamplerChainOptions options{effectiveSampling(), modelFormat(), seed};
    static const std::vector<llama_logit_bias> none;
    const auto& biases = options.format == ModelFormat::gemma4Turn ? gemma4Biases() : none;
    m_sampler = makeSamplerChain(m_vocab, options, biases);
    if (!m_sampler)
        return base::unexpected(LlamaError::notReady());
    m_shortlist = ShortlistSampler(m_sampler.get(), options.sampling.minP);
    m_samplerKey = SamplerKey{options.sampling.temperature, options.sampling.minP, options.format};
    return {};
}

void LlamaService::recoverFromLibraryFailure()
{
    // The throw may have come mid-decode or mid-sampling: what the two sequences and the chain
    // hold is unknown, so the memory is emptied, the next encode decodes its prompt in full and
    // builds a new chain instead of resetting this one.
    m_encoder.forgetEncodedTokens();
    m_samplerKey.reset();
    try {
        if (llama_memory_t memory = m_ctx ? llama_get_memory(m_ctx.get()) : nullptr)
            llama_memory_clear(memory, true);
    } catch (...) {
        m_isReady = false; // the context cannot be trusted any more; a reload is needed
    }
}

base::Expected<void, LlamaError> LlamaService::freshSamplerChain()
{
    // Building a chain costs over a millisecond on a large vocabulary (the DRY sampler scans the
    // whole vocabulary for its breaker); resetting one clears the penalty and DRY
    // histories and re-seeds the distribution sampler with its seed (a fixed seed repeats its
    // sequence, an absent one draws a new seed), which is the state of a new chain.
    const EffectiveSampling sampling = effectiveSampling();
    const SamplerKey wanted{sampling.temperature, sampling.minP, modelFormat()};
    if (m_sampler && m_samplerKey == wanted) {
        llama_sampler_reset(m_sampler.get());
        return {};
    }
    return rebuildSamplerChain();
}

std::int32_t LlamaService::firstGenerationThreads(std::int32_t promptThreads) const
{
    return m_tokenThreadProbe.fastestUpTo(promptThreads);
}

void LlamaService::measureTokenThreads(std::int32_t promptThreads)
{
    m_tokenThreadProbe = {};
    if (!m_config.measureTokenThreads || promptThreads <= 1 || llama_model_size(m_model.get()) >= kMeasuredBelowBytes)
        return;
    const llama_token bos = llama_vocab_bos(m_vocab);
    const llama_token token = bos != LLAMA_TOKEN_NULL ? bos : 0;
    LlamaKvMemory memory(m_ctx.get(), m_decodes);
    // A token of a model this small takes a few milliseconds at most on free CPUs; a decode still
    // running after kProbeDecodeLimit (a team waiting for time slices on busy CPUs) is stopped at
    // the graph's next node and counts as that slow, so the load never waits long for it.
    constexpr auto kProbeDecodeLimit = std::chrono::milliseconds(10);
    std::chrono::steady_clock::time_point deadline;
    llama_set_abort_callback(
        m_ctx.get(), [](void* at) { return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(at); },
        &deadline);
    m_tokenThreadProbe = TokenThreadProbe::measure(promptThreads, [&](std::int32_t threads) {
        useThreads(promptThreads, threads);
        const auto start = std::chrono::steady_clock::now();
        deadline = start + kProbeDecodeLimit;
        const std::int32_t code = memory.decode(&token, 1, 0, 0, true);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        memory.removeFromSequence(0, -1, -1);
        constexpr std::int32_t kAborted = 2;
        return code == 0 || code == kAborted ? ms : -1.0;
    });
    llama_set_abort_callback(m_ctx.get(), nullptr, nullptr);
    restThreadPools();
    memory.clearCells();
    QStringList times;
    for (const auto& [threads, ms] : m_tokenThreadProbe.msPerToken())
        times << QStringLiteral("%1: %2 ms").arg(threads).arg(QString::asprintf("%.3f", ms));
    LlamaServiceLog::write(QStringLiteral("[THREADS] one token by thread count (%1) → generation on %2")
                               .arg(times.join(QStringLiteral(", ")))
                               .arg(firstGenerationThreads(promptThreads)));
}

void LlamaService::useThreads(std::int32_t promptThreads, std::int32_t tokenThreads)
{
    if (promptThreads == m_requestThreads && tokenThreads == m_tokenThreads)
        return;
    llama_set_n_threads(m_ctx.get(), tokenThreads, promptThreads);
    attachThreadPools(promptThreads, tokenThreads);
    m_requestThreads = promptThreads;
    m_tokenThreads = tokenThreads;
}

void LlamaService::chooseRequestThreads()
{
    const auto start = std::chrono::steady_clock::now();
    if (!m_threadCount || !m_ctx)
        return;
    const std::int32_t threads = m_threadCount->threadsNow();
    LlamaServiceLog::write(QStringLiteral("[ENCODE] Thread count %1 chosen in %2ms")
                               .arg(threads)
                               .arg(QString::asprintf("%.2f", std::chrono::duration<double, std::milli>(
                                                                  std::chrono::steady_clock::now() - start)
                                                                  .count())));
    if (threads == m_requestThreads)
        return;
    const std::int32_t previous = m_requestThreads;
    // Without measurements the generated tokens follow the prompt's count; with them the
    // generation chooses its own when it starts.
    useThreads(threads, m_generationThreads ? m_tokenThreads : firstGenerationThreads(threads));
    const auto groups = m_threadCount->lastBusyGroups();
    LlamaServiceLog::write(QStringLiteral("[THREADS] %1 → %2 threads (other processes busy on %3 CPUs%4)")
                               .arg(previous)
                               .arg(threads)
                               .arg(QString::asprintf("%.1f", m_threadCount->lastOtherBusyCpus()))
                               .arg(groups ? QStringLiteral(", %1 scheduling groups").arg(*groups) : QString()));
}

base::Expected<void, LlamaError> LlamaService::encodePrompt(const std::vector<Token>& tokens, std::int64_t reuse,
                                                            const CancelCheck& isCancelled)
{
    const auto start = std::chrono::steady_clock::now();
    auto encoded = containLibraryFailures(QStringLiteral("encodePrompt"),
                                          [&] { return encodePromptContained(tokens, reuse, isCancelled); });
    m_modelWorkMs.fetch_add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!encoded && encoded.error().kind == LlamaError::Kind::libraryFailure)
        recoverFromLibraryFailure();
    return encoded;
}

base::Expected<void, LlamaError> LlamaService::encodePromptContained(const std::vector<Token>& tokens,
                                                                     std::int64_t reuse, const CancelCheck& isCancelled)
{
    assertOnQueue();
    m_modelWorkCount.fetch_add(1);
    if (!m_ctx || !m_sampler)
        return base::unexpected(LlamaError::notReady());
    if (tokens.empty())
        return base::unexpected(LlamaError::emptyPrompt());
    {
        std::lock_guard lock(m_cancelLock);
        m_cancelFlag = false;
    }
    if (auto fresh = freshSamplerChain(); !fresh)
        return fresh;
    chooseRequestThreads();
    LlamaKvMemory memory(m_ctx.get(), m_decodes);
    auto encoded = m_encoder.encode(memory, tokens, reuse, m_contextSize, m_config.nBatch,
                                    [&] { return isCancelRequested() || (isCancelled && isCancelled()); });
    restThreadPools();
    return encoded;
}

std::int64_t LlamaService::drySeedStart() const
{
    const std::vector<Token>& prompt = m_encoder.lastEncodedPromptTokens();
    std::vector<QString> pieces;
    pieces.reserve(prompt.size());
    for (const Token t : prompt)
        pieces.push_back(tokenPiece(t).value_or(QString()));
    return qb::llm::drySeedStart(pieces);
}

base::Expected<CompletionResult, LlamaError> LlamaService::generate(const GenerationRequest& request)
{
    const auto start = std::chrono::steady_clock::now();
    auto generated = containLibraryFailures(QStringLiteral("generate"), [&] { return generateContained(request); });
    m_modelWorkMs.fetch_add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!generated && generated.error().kind == LlamaError::Kind::libraryFailure)
        recoverFromLibraryFailure();
    return generated;
}

std::function<void(double)> LlamaService::generationThreadsRun()
{
    const GenerationThreadChoice::Plan plan =
        m_generationThreads->plan(m_requestThreads, firstGenerationThreads(m_requestThreads));
    const std::int32_t first = plan.trial.value_or(plan.threads);
    if (first != m_tokenThreads)
        LlamaServiceLog::write(QStringLiteral("[THREADS] generation: %1 threads%2 (prompt: %3)")
                                   .arg(plan.threads)
                                   .arg(plan.trial ? QStringLiteral(", %1 for its first tokens").arg(*plan.trial) : QString())
                                   .arg(m_requestThreads));
    useThreads(m_requestThreads, first);
    auto trialLeft = std::make_shared<int>(plan.trial ? GenerationThreadChoice::kTrialTokens : 0);
    return [this, plan, trialLeft](double ms) {
        const std::int32_t used = m_tokenThreads;
        m_generationThreads->record(used, ms);
        if (*trialLeft == 0 || used != plan.trial)
            return;
        --*trialLeft;
        if (*trialLeft == 0 || m_generationThreads->abandonTrial(used, ms)) {
            *trialLeft = 0;
            useThreads(m_requestThreads, m_generationThreads->fastestOr(plan.threads));
        }
    };
}

base::Expected<CompletionResult, LlamaError> LlamaService::generateContained(const GenerationRequest& request)
{
    assertOnQueue();
    m_modelWorkCount.fetch_add(1);
    if (!m_ctx || !m_sampler)
        return base::unexpected(LlamaError::notReady());
    // Sampling reads the last logits row; without one (nothing decoded yet) llama.cpp would abort.
    if (!llama_get_logits_ith(m_ctx.get(), -1)) {
        LlamaServiceLog::write(QStringLiteral("[GEN] No logits for the last prompt position — encode the prompt first"));
        return base::unexpected(LlamaError::notReady());
    }
    GenerationEnvironment env;
    env.sampling = effectiveSampling();
    env.serviceCancelled = [this] { return isCancelRequested(); };
    env.modelFormat = [this] { return modelFormat(); };
    env.sentenceTokenizer = m_sentenceTokenizer.get();

    const std::vector<Token>& prompt = m_encoder.lastEncodedPromptTokens();
    for (std::size_t i = std::size_t(std::max<std::int64_t>(drySeedStart(), 0)); i < prompt.size(); ++i)
        llama_sampler_accept(m_sampler.get(), prompt[i]);
    copySequence(kPromptSequence, kGenerationSequence, 0, -1);

    CompletionResult result;
    {
        m_generationTimings = {};
        LlamaTokenSource source(*this, m_ctx.get(), m_vocab, m_sampler.get(), m_shortlist, m_generationTimings, m_decodes);
        if (m_generationThreads)
            source.setAfterDecode(generationThreadsRun());
        result = runGenerationLoop(source, request, env);
    }
    restThreadPools();
    removeFromSequence(kGenerationSequence, 0, -1);
    return result;
}

void LlamaService::cancel()
{
    std::lock_guard lock(m_cancelLock);
    m_cancelFlag = true;
}

bool LlamaService::isCancelRequested() const
{
    std::lock_guard lock(m_cancelLock);
    return m_cancelFlag;
}

void LlamaService::setSamplingProfileOverride(std::optional<SamplingProfile> profile)
{
    std::lock_guard lock(m_samplingProfileLock);
    m_samplingProfileOverride = std::move(profile);
}

void LlamaService::setModelFormat(ModelFormat format)
{
    std::lock_guard lock(m_samplingProfileLock);
    m_modelFormat = format;
}

ModelFormat LlamaService::modelFormat() const
{
    std::lock_guard lock(m_samplingProfileLock);
    return m_modelFormat;
}

EffectiveSampling LlamaService::effectiveSampling() const
{
    std::lock_guard lock(m_samplingProfileLock);
    return qb::llm::effectiveSampling(m_config, m_samplingProfileOverride);
}

std::int64_t LlamaService::reservedGenerationTokens() const
{
    return effectiveSampling().maxTokens + kGenerationReserveExtra;
}

} // namespace qb::llm
