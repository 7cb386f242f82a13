#pragma once
// The one way a model configuration is loaded, for the model service and for the early load of
// the program's start alike, so that what the service takes over from the early load is what it
// would have loaded itself: the model file, then its context (key-value memory advised for huge
// pages). The vocabulary caches are not made here: the service makes them when first asked for
// (LazyVocabularyCaches).
#include "LlamaLLM/LlamaServiceTypes.h"

#include <llama-cpp.h>

#include <functional>

namespace qb::llm {

// The model parameters and context parameters a configuration is loaded with.
llama_model_params serviceModelParams(const LlamaServiceConfig& config);
llama_context_params serviceContextParams(const LlamaServiceConfig& config);

struct LoadedModel {
    llama_model_ptr model;
    llama_context_ptr context;
    // Wall time of the model file's load and of the context's creation.
    qint64 modelMs = 0;
    qint64 contextMs = 0;
};

// Loads `config`'s model file and creates its context. No model: the file did not load, and
// nothing else was made. A model but no context: the context could not be created (llama.cpp's
// log says why). Otherwise both are made.
// `beforeContext` runs once the model has loaded, just before the context is created (the
// service's log line of the context's settings). llama.cpp's backend must have been initialised.
// Any thread; the caller owns what is returned.
LoadedModel loadModelAndContext(const LlamaServiceConfig& config, const std::function<void()>& beforeContext = {});

} // namespace qb::llm
