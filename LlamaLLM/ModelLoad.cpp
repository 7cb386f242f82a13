#include "LlamaLLM/ModelLoad.h"

#include "LlamaLLM/KvMemoryPages.h"

#include <QByteArray>
#include <QElapsedTimer>

namespace qb::llm {

llama_model_params serviceModelParams(const LlamaServiceConfig& config)
{
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = config.nGpuLayers;
    params.main_gpu = 1;
    return params;
}

llama_context_params serviceContextParams(const LlamaServiceConfig& config)
{
    llama_context_params params = llama_context_default_params();
    params.n_ctx = config.nCtx;
    params.n_batch = config.nBatch;
    params.n_ubatch = config.nUBatch;
    // The prompt, the generation, the prompt kept beside it and the one the two trade through
    // (PromptEncoder).
    params.n_seq_max = 4;
    if (config.nThreads > 0) {
        params.n_threads = config.nThreads;
        params.n_threads_batch = config.nThreads;
    }
    params.flash_attn_type = config.flashAttention ? LLAMA_FLASH_ATTN_TYPE_ENABLED : LLAMA_FLASH_ATTN_TYPE_DISABLED;
    params.type_k = config.flashAttention ? GGML_TYPE_Q8_0 : GGML_TYPE_F16;
    params.type_v = params.type_k;
    params.no_perf = true;
    params.kv_unified = true;
    return params;
}

LoadedModel loadModelAndContext(const LlamaServiceConfig& config, const std::function<void()>& beforeContext)
{
    LoadedModel loaded;
    QElapsedTimer timer;
    timer.start();
    const QByteArray path = config.modelPath.toUtf8();
    loaded.model.reset(llama_model_load_from_file(path.constData(), serviceModelParams(config)));
    loaded.modelMs = timer.elapsed();
    if (!loaded.model)
        return loaded;
    if (beforeContext)
        beforeContext();
    {
        const llama_context_params params = serviceContextParams(config);
        const HugePagesForKvMemory hugePages(kvMemoryBytes(loaded.model.get(), params));
        loaded.context.reset(llama_init_from_model(loaded.model.get(), params));
    }
    loaded.contextMs = timer.elapsed() - loaded.modelMs;
    return loaded;
}

} // namespace qb::llm
