#include "LlamaLLM/EarlyModelLoad.h"

#include "LlamaLLM/LlamaServiceLog.h"
#include "LlamaLLM/ModelFileCheck.h"

#include <chrono>
#include <exception>
#include <memory>
#include <vector>
#include <future>
#include <mutex>

namespace qb::llm {

namespace {

// What the early load was made with: the fields its model and context depend on.
struct LoadKey {
    QString modelPath;
    std::int32_t nGpuLayers = 0;
    std::uint32_t nCtx = 0;
    std::uint32_t nBatch = 0;
    std::uint32_t nUBatch = 0;
    std::int32_t nThreads = 0;
    bool flashAttention = false;
    bool operator==(const LoadKey&) const = default;

    explicit LoadKey(const LlamaServiceConfig& c)
        : modelPath(c.modelPath), nGpuLayers(c.nGpuLayers), nCtx(c.nCtx), nBatch(c.nBatch), nUBatch(c.nUBatch),
          nThreads(c.nThreads), flashAttention(c.flashAttention)
    {
    }
};

struct Pending {
    LoadKey key;
    std::future<std::optional<LoadedModel>> result;
};

std::mutex g_lock;
// Never destroyed: a load still running when the process ends must not meet its destructor.
std::optional<Pending>& pending()
{
    static auto* slot = new std::optional<Pending>();
    return *slot;
}

// Early loads handed over by discard(), each freed on a thread of its own once loaded. Never
// destroyed, like the pending load.
std::vector<std::future<void>>& freeing()
{
    static auto* slot = new std::vector<std::future<void>>();
    return *slot;
}

std::optional<LoadedModel> load(const LlamaServiceConfig& config)
{
    try {
        LlamaServiceLog::write(QStringLiteral("[LOAD] Early load begun"));
        llama_log_set([](ggml_log_level level, const char* text, void*) { LlamaServiceLog::handleLlamaLog(int(level), text); },
                      nullptr);
        llama_backend_init();
        LoadedModel loaded = loadModelAndContext(config);
        if (!loaded.context)
            return std::nullopt;
        LlamaServiceLog::write(
            QStringLiteral("[LOAD] Early load of the model and its context done in %1 ms (model %2 ms, context %3 ms)")
                .arg(loaded.modelMs + loaded.contextMs)
                .arg(loaded.modelMs)
                .arg(loaded.contextMs));
        return loaded;
    } catch (const std::exception&) {
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

bool EarlyModelLoad::begin(const LlamaServiceConfig& config, std::function<void()> finished)
{
    std::lock_guard lock(g_lock);
    if (pending())
        return false;
    if (config.modelPath.isEmpty() || !ModelFileCheck(config.modelCheck).passesWithoutCheck(config.modelPath))
        return false;
    // Only the fields the load reads are kept: the configuration's callbacks may refer to objects
    // of the caller's that do not live as long as the load.
    LlamaServiceConfig copy;
    copy.modelPath = config.modelPath;
    copy.nGpuLayers = config.nGpuLayers;
    copy.nCtx = config.nCtx;
    copy.nBatch = config.nBatch;
    copy.nUBatch = config.nUBatch;
    copy.nThreads = config.nThreads;
    copy.flashAttention = config.flashAttention;
    pending().emplace(Pending{LoadKey(copy), std::async(std::launch::async, [copy, finished = std::move(finished)] {
                                  std::optional<LoadedModel> loaded = load(copy);
                                  if (finished)
                                      finished();
                                  return loaded;
                              })});
    return true;
}

std::optional<LoadedModel> EarlyModelLoad::take(const LlamaServiceConfig& config)
{
    std::optional<Pending> held;
    {
        std::lock_guard lock(g_lock);
        held.swap(pending());
    }
    if (!held)
        return std::nullopt;
    std::optional<LoadedModel> loaded = held->result.get();
    if (!(held->key == LoadKey(config))) {
        if (loaded)
            LlamaServiceLog::write(QStringLiteral("[LOAD] The early load was of other settings; freed"));
        return std::nullopt;
    }
    return loaded;
}

void EarlyModelLoad::discard()
{
    std::lock_guard lock(g_lock);
    if (!pending())
        return;
    auto held = std::make_shared<Pending>(std::move(*pending()));
    pending().reset();
    // Loads freed before are done with: their threads have ended.
    std::erase_if(freeing(), [](const std::future<void>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // The load ends, then what it loaded is freed, both on this thread.
    freeing().push_back(std::async(std::launch::async, [held] { held->result.get(); }));
}

void EarlyModelLoad::waitUntilFreed()
{
    discard();
    std::vector<std::future<void>> waiting;
    {
        std::lock_guard lock(g_lock);
        waiting.swap(freeing());
    }
    for (std::future<void>& f : waiting)
        f.wait();
}

bool EarlyModelLoad::isHeld()
{
    std::lock_guard lock(g_lock);
    return pending().has_value();
}

} // namespace qb::llm
