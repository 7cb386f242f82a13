#pragma once
// The one way a model configuration is loaded, for the model service and for the early load of
// the program's start alike, so that what the service takes over from the early load is what it
// would have loaded itself: the model file, then its context (key-value memory advised for huge
// pages) while the vocabulary caches are built on a thread of their own.
#include "LlamaLLM/LlamaServiceTypes.h"
#include "LlamaLLM/VocabularyCaches.h"

#include <llama-cpp.h>

#include <functional>

namespace qb::llm {

// The model parameters and context parameters a configuration is loaded with.
llama_model_params serviceModelParams(const LlamaServiceConfig& config);
llama_context_params serviceContextParams(const LlamaServiceConfig& config);

struct LoadedModel {
    llama_model_ptr model;
    llama_context_ptr context;
    VocabularyCaches caches;
    // Wall time of the model file's load and of the context's creation.
    qint64 modelMs = 0;
    qint64 contextMs = 0;
};

// Loads `config`'s model file and creates its context. No model: the file did not load, and
// nothing else was made. A model but no context: the context could not be created (llama.cpp's
// log says why); the caches are then left empty. Otherwise all three are made, and the caches are
// complete: their thread has been joined before this returns, also when an exception leaves it.
// `beforeContext` runs once the model has loaded, just before the context is created (the
// service's log line of the context's settings). llama.cpp's backend must have been initialised.
// Any thread; the caller owns what is returned.
LoadedModel loadModelAndContext(const LlamaServiceConfig& config, const std::function<void()>& beforeContext = {});

} // namespace qb::llm
