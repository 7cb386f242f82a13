#include "QuillBolt/host/CoreEngineHandle.h"

#include "QuillBolt/learning/LearningService.h"

#include <QStringList>


namespace qb::app {

namespace {

class EngineLearningLink final : public LearningEngineLink {
public:
    explicit EngineLearningLink(std::weak_ptr<core::Engine> engine) : m_engine(std::move(engine)) {}

    void pushLexicon(const QSet<QString>& words) override
    {
        if (auto engine = m_engine.lock())
            engine->controller().pushLexicon(QStringList(words.begin(), words.end()));
    }
    void pushLexiconOptOutApps(const QSet<QString>& bundleIDs) override
    {
        if (auto engine = m_engine.lock())
            engine->controller().pushLexiconOptOutApps(bundleIDs);
    }

private:
    std::weak_ptr<core::Engine> m_engine;
};

} // namespace

core::Engine::Settings CoreEngineHandle::settingsFor(const EngineCreation& c)
{
    core::Engine::Settings s;
    s.overlayEnabled = c.overlayEnabled;
    s.engineSuspended = c.suspended;
    s.overlayMode = c.overlayMode;
    s.inputFieldPolicy = c.fieldPolicy;
    s.modelPath = c.modelPath;
    s.modelFormat = c.modelFormat;
    s.frequency = c.frequency;
    s.cadence = c.cadence;
    s.continueAfterSentenceEnd = c.continueAfterSentenceEnd;
    s.insertsSpaceAfterAcceptedWord = c.insertsSpaceAfterAcceptedWord;
    s.maxWords = c.maxWords;
    s.stopAtSentence = c.stopAtSentenceEnd;
    s.activeConfig = c.activeConfig;
    s.suppressedBundleIDs = c.suppressedBundleIDs;
    s.keys.acceptAllKeyCode = c.acceptAllKeyCode;
    s.keys.acceptAllModifiers = c.acceptAllModifiers;
    s.keys.acceptWordKeyCode = c.acceptWordKeyCode;
    s.keys.acceptWordModifiers = c.acceptWordModifiers;
    s.keys.dismissKeyCode = c.dismissKeyCode;
    s.keys.dismissModifiers = c.dismissModifiers;
    s.contextSwitches.contextPipelineEnabled = c.contextPipelineEnabled;
    s.contextSwitches.contextPipelineApplyDefaultProfile = c.contextPipelineApplyDefaultProfile;
    s.contextSwitches.contextPipelineTraceEnabled = c.contextPipelineTraceEnabled;
    s.contextSwitches.contextInspectorEnabled = c.contextInspectorEnabled;
    s.latchAuthorityDisabled = c.latchAuthorityDisabled;
    s.offMainTap = qEnvironmentVariable("QUILLBOLT_OFFMAIN_TAP") != QLatin1String("0");
    s.modelCheck.verifiedFilesPath = c.verifiedModelsPath;
    s.cacheFolder = c.cacheFolder;
    return s;
}

std::shared_ptr<CoreEngineHandle> CoreEngineHandle::create(core::Engine::Platform platform, const EngineCreation& creation,
                                                           std::shared_ptr<void> keepAlive)
{
    auto engine = core::Engine::create(std::move(platform), settingsFor(creation));
    // The engine-wide context switches hold before anything starts.
    engine->setWindowContextEnabled(!creation.windowContextDisabled);
    engine->setClipboardContextEnabled(!creation.clipboardContextDisabled);
    return std::make_shared<CoreEngineHandle>(std::move(engine), std::move(keepAlive));
}

CoreEngineHandle::CoreEngineHandle(std::shared_ptr<core::Engine> engine, std::shared_ptr<void> keepAlive)
    : m_keepAlive(std::move(keepAlive))
    , m_engine(std::move(engine))
    , m_link(std::make_shared<EngineLearningLink>(m_engine))
{
}

CoreEngineHandle::~CoreEngineHandle() = default;

void CoreEngineHandle::setRecordUsage(UsageRecorder recorder)
{
    if (!recorder) {
        m_engine->setRecordUsage({});
        return;
    }
    // The engine passes an empty application name when it knows none.
    m_engine->setRecordUsage([recorder = std::move(recorder)](core::UsageEventKind kind, const QString& text,
                                                              const std::optional<QString>& bundleID, const QString& appName) {
        recorder(kind, text, bundleID, appName.isEmpty() ? std::nullopt : std::optional<QString>(appName));
    });
}

void CoreEngineHandle::setOnCompletionDemand(std::function<void()> onDemand) { m_engine->setOnCompletionDemand(std::move(onDemand)); }
void CoreEngineHandle::setLearningProvider(core::LearningProviding* provider) { m_engine->controller().setLearningProvider(provider); }
std::shared_ptr<LearningEngineLink> CoreEngineHandle::learningLink() { return m_link; }
void CoreEngineHandle::applicationDidFinishLaunching() { m_engine->applicationDidFinishLaunching(); }

void CoreEngineHandle::applyGhostTextAppearance(const GhostTextAppearanceChoice& a)
{
    m_engine->applyGhostTextAppearance(core::GhostTextAppearance(a.colorHex, a.visibility, a.bold));
}

void CoreEngineHandle::applyEffectiveConfig(const core::EffectiveConfig& config) { m_engine->applyEffectiveConfig(config); }
void CoreEngineHandle::setSuppressedBundleIDs(const QSet<QString>& ids) { m_engine->setSuppressedBundleIDs(ids); }
void CoreEngineHandle::setTerminalEnabledBundleIDs(const QSet<QString>& ids) { m_engine->setTerminalEnabledBundleIDs(ids); }
void CoreEngineHandle::setEditorEnabledBundleIDs(const QSet<QString>& ids) { m_engine->setEditorEnabledBundleIDs(ids); }
void CoreEngineHandle::setWindowContextDisabledBundleIDs(const QSet<QString>& ids) { m_engine->setWindowContextDisabledBundleIDs(ids); }
void CoreEngineHandle::setClipboardContextDisabledBundleIDs(const QSet<QString>& ids) { m_engine->setClipboardContextDisabledBundleIDs(ids); }
void CoreEngineHandle::setWindowContextForceOnBundleIDs(const QSet<QString>& ids) { m_engine->setWindowContextForceOnBundleIDs(ids); }
void CoreEngineHandle::setClipboardContextForceOnBundleIDs(const QSet<QString>& ids) { m_engine->setClipboardContextForceOnBundleIDs(ids); }

void CoreEngineHandle::setPerAppShortcutKeys(const KeyTable& acceptAll, const KeyTable& acceptWord, const KeyTable& dismiss)
{
    m_engine->setPerAppShortcutKeys(acceptAll, acceptWord, dismiss);
}

void CoreEngineHandle::updateShortcutKeys(std::int64_t acceptAllKeyCode, std::uint64_t acceptAllModifiers,
                                          std::int64_t acceptWordKeyCode, std::uint64_t acceptWordModifiers,
                                          std::int64_t dismissKeyCode, std::uint64_t dismissModifiers)
{
    m_engine->updateShortcutKeys(acceptAllKeyCode, acceptAllModifiers, acceptWordKeyCode, acceptWordModifiers,
                                 dismissKeyCode, dismissModifiers);
}

void CoreEngineHandle::setWindowContextEnabled(bool enabled) { m_engine->setWindowContextEnabled(enabled); }
void CoreEngineHandle::setClipboardContextDisabled(bool disabled) { m_engine->setClipboardContextEnabled(!disabled); }

void CoreEngineHandle::setEngineSuspended(bool suspended) { m_engine->setEngineSuspended(suspended); }
bool CoreEngineHandle::hasCompletionPipeline() const { return m_engine->hasModel(); }
bool CoreEngineHandle::isModelLoaded() const { return m_engine->isModelLoaded(); }
std::optional<llm::ModelLoadOutcome> CoreEngineHandle::modelLoadOutcome() const { return m_engine->modelLoadOutcome(); }
void CoreEngineHandle::reloadModel(bool demand, std::function<void(bool)> loaded) { m_engine->reloadModel(demand, std::move(loaded)); }
void CoreEngineHandle::unloadModel(std::function<void()> completion) { m_engine->unloadModel(std::move(completion)); }

std::optional<std::int64_t> CoreEngineHandle::modelContextSize() const { return m_engine->modelContextSize(); }
std::optional<core::CompletionMetricsSummary> CoreEngineHandle::completionMetricsSummary() const { return m_engine->completionMetricsSummary(); }
core::KeyTapHealth CoreEngineHandle::keyTapHealth() const { return m_engine->keyTapHealth(); }
void CoreEngineHandle::runEngineBenchmark(std::function<void(BenchmarkOutcome)> completion) { m_engine->runEngineBenchmark(std::move(completion)); }

void CoreEngineHandle::shutdown(std::function<void()> completion)
{
    m_engine->shutdown(std::move(completion));
}

void CoreEngineHandle::applicationWillTerminate(std::function<void()> drained)
{
    m_engine->applicationWillTerminate(std::move(drained));
}

} // namespace qb::app
