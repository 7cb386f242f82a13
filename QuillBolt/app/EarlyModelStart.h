#pragma once
// The model the settings choose starts loading before the toolkit and the rest of the program are
// built, with the settings the engine's model service will load it with; the service takes it
// (llm::EarlyModelLoad). A load the engine does not take is freed once the program has started.
namespace qb::base { class MainLoop; }

namespace qb::app {

class AppState;

class EarlyModelStart {
public:
    // How long a model loaded early may wait for the engine to take it before it is freed.
    static constexpr int kUnclaimedMs = 30000;

    // Begins the early load, when there is one to begin. Nothing starts for a model whose last
    // load ended the program, nor for a file not verified before.
    //
    // While it loads, a note of its own (beside the host's note of a load in progress) names the
    // model. A start that finds that note left behind hands it to the host as the host's own note,
    // so the host learns that the last run ended while loading that model, and does not load it
    // again.
    static void begin();
    // Once the engine host has started: a model loaded early that the engine does not load (or
    // loads with other settings) is freed, off the main thread; one it is loading is freed after
    // kUnclaimedMs unless the engine took it.
    static void releaseUnclaimed(const AppState& state, base::MainLoop& loop);
};

} // namespace qb::app
