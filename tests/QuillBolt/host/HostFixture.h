#pragma once
// The engine host on virtual time with a scripted engine, the real settings and writing
// configuration stores over an in-memory defaults domain, fakes of every desktop service, and a
// clipboard that records the system reports the host copies.
#include "QuillBolt/stores/WritingConfigStoreFixture.h"

#include "QuillBolt/app/AppState.h"
#include "QuillBolt/diagnostics/SystemReportCopier.h"
#include "QuillBolt/host/QuillBoltAppDelegate.h"
#include "QuillBolt/learning/LearningService.h"
#include "Platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <memory>
#include <vector>

namespace qb::app::testing {

// Records what the host asks; the model load and the unload complete when the test says so.
class FakeEngine final : public EngineHandle, public LearningEngineLink {
public:
    explicit FakeEngine(EngineCreation c) : creation(std::move(c)) {}

    EngineCreation creation;
    QStringList calls;
    std::optional<llm::ModelLoadOutcome> outcome;
    bool suspended = false;
    std::function<void()> onDemand;
    std::vector<std::function<void()>> unloadCompletions;
    std::vector<std::function<void(bool)>> reloadCompletions;
    std::vector<std::function<void(BenchmarkOutcome)>> benchmarkCompletions;
    std::optional<std::int64_t> contextSize = 512;
    std::optional<core::CompletionMetricsSummary> metrics;
    core::KeyTapHealth tap;
    std::function<void()> shutdownCompletion;
    bool shutDown = false;
    bool terminated = false;
    std::optional<core::EffectiveConfig> lastConfig;
    QSet<QString> suppressed;
    QSet<QString> optOut;
    std::weak_ptr<LearningEngineLink> self; // weak: the engine must not keep itself alive

    int count(const QString& prefix) const
    {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const QString& c) { return c.startsWith(prefix); }));
    }
    void finishUnloads()
    {
        auto pending = std::exchange(unloadCompletions, {});
        for (auto& f : pending)
            f();
    }

    void setRecordUsage(UsageRecorder) override { calls << "setRecordUsage"; }
    void setOnCompletionDemand(std::function<void()> f) override { onDemand = std::move(f); }
    void setLearningProvider(core::LearningProviding*) override { calls << "setLearningProvider"; }
    std::shared_ptr<LearningEngineLink> learningLink() override { return self.lock(); }
    void applicationDidFinishLaunching() override { calls << "launch"; }
    void applyGhostTextAppearance(const GhostTextAppearanceChoice&) override { calls << "ghost"; }
    void applyEffectiveConfig(const core::EffectiveConfig& c) override
    {
        calls << "config";
        lastConfig = c;
    }
    void setSuppressedBundleIDs(const QSet<QString>& ids) override { suppressed = ids; calls << "suppressed"; }
    void setTerminalEnabledBundleIDs(const QSet<QString>&) override {}
    void setEditorEnabledBundleIDs(const QSet<QString>&) override {}
    void setWindowContextDisabledBundleIDs(const QSet<QString>&) override {}
    void setClipboardContextDisabledBundleIDs(const QSet<QString>&) override {}
    void setWindowContextForceOnBundleIDs(const QSet<QString>&) override {}
    void setClipboardContextForceOnBundleIDs(const QSet<QString>&) override {}
    void setPerAppShortcutKeys(const KeyTable&, const KeyTable&, const KeyTable&) override {}
    void updateShortcutKeys(std::int64_t a, std::uint64_t am, std::int64_t w, std::uint64_t wm, std::int64_t d,
                            std::uint64_t dm) override
    {
        calls << QStringLiteral("keys(%1,%2,%3,%4,%5,%6)").arg(a).arg(am).arg(w).arg(wm).arg(d).arg(dm);
    }
    void setWindowContextEnabled(bool on) override { calls << QStringLiteral("windowContext(%1)").arg(on); }
    void setClipboardContextDisabled(bool off) override { calls << QStringLiteral("clipboardOff(%1)").arg(off); }
    void setEngineSuspended(bool s) override { suspended = s; }
    bool hasCompletionPipeline() const override { return creation.modelPath.has_value(); }
    bool isModelLoaded() const override { return outcome == llm::ModelLoadOutcome::loaded(); }
    std::optional<llm::ModelLoadOutcome> modelLoadOutcome() const override { return outcome; }
    void reloadModel(bool demand, std::function<void(bool)> loaded) override
    {
        calls << QStringLiteral("reload(%1)").arg(demand);
        outcome.reset();
        if (loaded)
            reloadCompletions.push_back(std::move(loaded));
    }
    void unloadModel(std::function<void()> completion) override
    {
        calls << "unload";
        unloadCompletions.push_back(std::move(completion));
    }
    std::optional<std::int64_t> modelContextSize() const override { return isModelLoaded() ? contextSize : std::nullopt; }
    std::optional<core::CompletionMetricsSummary> completionMetricsSummary() const override { return metrics; }
    core::KeyTapHealth keyTapHealth() const override { return tap; }
    void runEngineBenchmark(std::function<void(BenchmarkOutcome)> completion) override
    {
        calls << "benchmark";
        benchmarkCompletions.push_back(std::move(completion));
    }
    // The reloads asked with a completion land, in turn, with `ok`.
    void finishReloads(bool ok)
    {
        for (auto& f : std::exchange(reloadCompletions, {}))
            f(ok);
    }
    void finishBenchmarks(const BenchmarkOutcome& outcome)
    {
        for (auto& f : std::exchange(benchmarkCompletions, {}))
            f(outcome);
    }
    void shutdown(std::function<void()> completion) override
    {
        shutDown = true;
        shutdownCompletion = std::move(completion);
    }
    void applicationWillTerminate(std::function<void()> drained) override
    {
        terminated = true;
        if (drained)
            drained();
    }
    void pushLexicon(const QSet<QString>&) override {}
    void pushLexiconOptOutApps(const QSet<QString>& ids) override { optOut = ids; }
};

struct FakePressure final : MemoryPressureSource {
    std::function<void(core::EnginePressureLevel)> onLevel;
    base::Subscription start(std::function<void(core::EnginePressureLevel)> f) override
    {
        onLevel = std::move(f);
        return base::Subscription([this] { onLevel = nullptr; });
    }
};

// The answer changes only through set(), which tells the watcher as the desktop does; writing
// `trusted` directly is a change nobody announces (only an explicit check sees it).
struct FakeTrust final : AccessibilityTrust {
    bool trusted = true;
    int prompts = 0;
    int checks = 0;
    std::function<void()> onChange;
    bool isTrusted() override
    {
        ++checks;
        return trusted;
    }
    void prompt() override { ++prompts; }
    base::Subscription observeChanges(std::function<void()> f) override
    {
        onChange = std::move(f);
        return base::Subscription([this] { onChange = nullptr; });
    }
    void set(bool on)
    {
        trusted = on;
        if (onChange)
            onChange();
    }
};

struct FakeSleep final : SleepWatcher {
    std::function<void()> onWake;
    base::Subscription observeWake(std::function<void()> f) override
    {
        onWake = std::move(f);
        return base::Subscription([this] { onWake = nullptr; });
    }
};

struct FakeWorkspace final : platform::Workspace {
    std::optional<platform::RunningApplication> front;
    std::vector<platform::WindowInfo> windows;
    std::vector<platform::ScreenInfo> screenList{{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875), 1}};
    std::function<void(const platform::RunningApplication&)> onActivate;

    void activate(int pid, const QString& bundleID, std::optional<QSizeF> windowSize = std::nullopt)
    {
        front = platform::RunningApplication{pid, bundleID, bundleID, {}};
        windows.clear();
        if (windowSize)
            windows.push_back({1, pid, {}, QRectF(QPointF(0, 0), *windowSize), 1.0, 0, {}});
        if (onActivate)
            onActivate(*front);
    }
    int currentProcessId() const override { return 1; }
    std::optional<platform::RunningApplication> frontmostApplication() const override { return front; }
    std::optional<platform::RunningApplication> runningApplication(int) const override { return std::nullopt; }
    std::vector<platform::RunningApplication> runningApplications(const QString&) const override { return {}; }
    base::Subscription observeActivation(std::function<void(const platform::RunningApplication&)> f) override
    {
        onActivate = std::move(f);
        return base::Subscription([this] { onActivate = nullptr; });
    }
    std::vector<platform::WindowInfo> onScreenWindows(std::optional<qint64>) const override { return windows; }
    int screenSaverWindowLevel() const override { return 1000; }
    std::vector<platform::ScreenInfo> screens() const override { return screenList; }
};

struct FakeWindows final : HostWindows {
    QStringList calls;
    std::optional<bool> taskbar;
    void setShownInTaskbar(bool shown) override { taskbar = shown; }
    void openSettingsWindow(bool general, std::optional<SettingsTab> tab) override
    {
        calls << QStringLiteral("settings(%1,%2)").arg(general).arg(tab ? rawValue(*tab) : QStringLiteral("-"));
    }
    void showOnboarding() override { calls << "onboarding"; }
    void showLearningIntro(std::function<void(LearningIntroChoice)> onChoice) override
    {
        calls << "learningIntro";
        learningIntroChoice = std::move(onChoice);
    }
    void closeLearningIntro() override { calls << "closeLearningIntro"; }
    bool isOnboardingOpen() const override { return false; }
    bool isLearningIntroOpen() const override { return false; }
    void tellAccessibilityOutcome(bool granted) override { calls << QStringLiteral("accessibility(%1)").arg(granted); }
    std::function<void(LearningIntroChoice)> learningIntroChoice;
};

struct RecordingClipboard final : ReportClipboard {
    QStringList texts;
    void setText(const QString& text) override { texts << text; }
};

class HostFixture : public WritingConfigStoreFixture {
protected:
    HostFixture() : state(loop.clock())
    {
        make();
        settings.setHasCompletedOnboarding(true);
        settings.setLearningIntroShown(true);
        models = dir.filePath("models");
        QDir().mkpath(models);
    }
    ~HostFixture() override
    {
        host.reset();
    }

    // Creates an empty model file and returns its path.
    QString modelFile(const QString& name)
    {
        const QString path = models + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("GGUF");
        return path;
    }

    QuillBoltAppDelegate& launch(QStringList arguments = {})
    {
        HostLearning learning;
        learning.setCore = [this](const std::shared_ptr<LearningEngineLink>& link) { learningCore = link; };
        learning.hasCore = [this] { return learningCore.lock() != nullptr; };
        learning.refreshLexicon = [this] { ++lexiconRefreshes; };
        learning.isAvailable = [] { return true; };
        learning.prewarm = [this](const std::optional<QString>& id) { prewarmed << id.value_or("-"); };
        learning.discardMigrationMarker = [this] { ++markerDiscards; };
        host = std::make_unique<QuillBoltAppDelegate>(QuillBoltAppDelegate::Services{
            loop, notifications, settings, *store, state, learning,
            [](core::UsageEventKind, const QString&, const std::optional<QString>&, const std::optional<QString>&) {},
            [this] { ++usageFlushes; },
            HostPlatform{pressure, trust, sleep, workspace, windows, [this] { return loop.now(); },
                         [] { return 100LL; }, [this](const QString& name) -> std::optional<QString> {
                             const auto it = env.find(name);
                             return it == env.end() ? std::nullopt : std::optional(it->second);
                         }},
            engineFactory ? engineFactory : [this](const EngineCreation& c) -> std::shared_ptr<EngineHandle> {
                auto e = std::make_shared<FakeEngine>(c);
                e->self = e;
                engines.push_back(e);
                return e;
            },
            arguments, &clipboard,
            [this](const DiagnosticsHost& diagnostics) { return systemReport ? systemReport(diagnostics) : QString(); },
            loadMarkerPath, verifiedModelsPath});
        host->applicationDidFinishLaunching();
        loop.runUntilIdle();
        return *host;
    }

    FakeEngine& engine() { return *engines.back(); }
    // The running engine's model load finishes and the poll sees it.
    void modelLoads()
    {
        engine().outcome = llm::ModelLoadOutcome::loaded();
        loop.advance(0.5);
    }
    void settle() { loop.runUntilIdle(); }

    AppState state;
    QString models;
    FakePressure pressure;
    FakeTrust trust;
    FakeSleep sleep;
    FakeWorkspace workspace;
    FakeWindows windows;
    std::map<QString, QString> env;
    std::vector<std::shared_ptr<FakeEngine>> engines;
    // Makes the host's engines instead of the scripted FakeEngine when set.
    EngineFactory engineFactory;
    std::weak_ptr<LearningEngineLink> learningCore;
    int lexiconRefreshes = 0;
    int markerDiscards = 0;
    int usageFlushes = 0;
    QStringList prewarmed;
    RecordingClipboard clipboard;
    // The host's note of a model load under way and its memory of verified models; none when empty.
    QString loadMarkerPath;
    QString verifiedModelsPath;
    // The report the host copies; empty text when unset.
    std::function<QString(const DiagnosticsHost&)> systemReport;
    std::unique_ptr<QuillBoltAppDelegate> host;
};

} // namespace qb::app::testing
