#pragma once
// The model load of a program's start, begun before the program builds anything the model does
// not need: on a thread of its own it loads the model file, creates the context and builds the
// vocabulary caches through the service's own load (loadModelAndContext), and the first service
// that loads that configuration takes them instead of loading again. The rest of the
// program (its toolkit, stores, windows and engine) is composed while the model loads.
//
// Only a file that the model check lets through without hashing it or running its helper (the
// check is off, or the file is in the memory of verified files unchanged) is loaded early: any
// other is checked and loaded by the service, as always.
//
// One early load per process at a time; every function may be called from any thread.
#include "LlamaLLM/LlamaServiceTypes.h"
#include "LlamaLLM/ModelLoad.h"

#include <functional>
#include <optional>

namespace qb::llm {

class EarlyModelLoad {
public:
    // Begins loading `config` on a thread of its own; `finished` runs on that thread once the load
    // has ended, loaded or not (a load that ends the process never gets there). False when the
    // file does not qualify (see above) or an early load is already held; nothing begins then, and
    // `finished` never runs.
    static bool begin(const LlamaServiceConfig& config, std::function<void()> finished = {});
    // The early load of this configuration (same file and the same model and context
    // parameters), once it has finished; none when there was none or it failed. An early load of
    // another configuration is freed: nothing else would take it.
    static std::optional<LoadedModel> take(const LlamaServiceConfig& config);
    // Frees an early load that nobody took (the program will not load that model) without
    // blocking the caller: a thread of its own waits for the load to end, then frees it.
    static void discard();
    // Blocks until every early load, still loading or being freed after discard(), has ended and
    // is freed. For the end of the process only, once nothing else is left to do.
    static void waitUntilFreed();
    // Whether an early load is held (begun and not yet taken or discarded).
    static bool isHeld();
};

} // namespace qb::llm
