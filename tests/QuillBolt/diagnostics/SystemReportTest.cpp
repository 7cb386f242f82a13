#include "QuillBolt/diagnostics/SystemReport.h"

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>

using namespace qb;
using namespace qb::app;

namespace {

constexpr double kNow = 1.8e9;

// A running engine on an arm64 machine with every value present.
SystemReportFacts fullFacts()
{
    SystemReportFacts f;
    f.appVersion = "1.4.2";
    f.buildNumber = "142";
    f.hardware.architecture = llm::HardwareProfile::CPUArchitecture::arm64;
    f.hardware.chipName = "Ampere Altra";
    f.hardware.physicalMemoryBytes = 16ull << 30;
    f.hardware.physicalCoreCount = 8;
    f.hardware.usableCoreCount = 8;
    f.hardware.performanceCoreCount = 4;
    f.hardware.efficiencyCoreCount = 4;
    f.hardware.osVersion = "Debian GNU/Linux 12 (bookworm)";
    f.hasHost = true;
    f.residency = DiagnosticsHost::Residency::loaded;
    f.hasEngine = true;
    f.contextSize = 4096;
    f.metrics = core::CompletionMetricsSummary{5, 2, 1, 0, 0, 0, 0, 183.6};
    core::KeyTapHealth tap;
    tap.isInstalled = tap.isEnabled = tap.onDedicatedThread = true;
    tap.disableEventCount = 2;
    tap.secondsSinceLastDisable = 75;
    tap.keystrokesSeen = 1200;
    tap.secondsSinceLastKeystroke = 3;
    tap.pointerPressesSeen = 1;
    tap.acceptKeysSeen = 10;
    tap.acceptPressesSwallowed = 7;
    tap.acceptKeysPassedThrough = 3;
    tap.acceptKeyPassThroughReasons = {{"no suggestion", 2}, {"modifier held", 1}};
    tap.secondsSinceLastAcceptKey = 3700;
    f.keyTap = tap;
    f.state.isModelLoaded = true;
    f.state.isRunning = true;
    f.state.loadedModelPath = "/home/ada/.local/share/QuillBolt/Models/Qwen3-1.7B-Q8_0.gguf";
    f.state.engineBenchmark = core::EngineBenchmark{{412, 400, 64, 16}, {97, 320, 64, 16}, kNow - 120};
    f.state.health = EngineHealth::of(EngineHealth::Kind::healthy);
    f.settings.acceptAllKeyCode = 48;
    f.settings.acceptKeyOverrideCount = 2;
    f.settings.learningEnabled = f.settings.recallEnabled = f.settings.recentContext = true;
    f.settings.learningOptOutCount = 1;
    f.modelFileBytes = 2489909248ull;
    f.secureInputEnabled = false;
    f.memory = llm::ProcessStats::MemoryFootprint{500ull << 20, 1536ull << 20};
    f.uptime = 93784;
    f.learningState = LearningService::State::available();
    f.learningStats.eventCount = 1234;
    f.learningStats.compositionCount = 56;
    f.learningStats.phraseCount = 78;
    f.learningStats.stablePhraseCount = 9;
    f.learningStats.wordCount = 4321;
    f.learningStats.appCount = 5;
    f.learningStats.fileSizeBytes = 1536000;
    f.learningStats.logSizeBytes = 40960;
    f.learningStats.schemaVersion = 3;
    f.learningStats.rulesVersion = 1;
    f.learningStats.quarantineCopyCount = 3;
    f.learningStats.orphanedSidecarCount = 1;
    f.writingConfigFile = StoredFileFacts{"could not be loaded; set aside as writing-config.json.bak", std::nullopt};
    f.usageFile = StoredFileFacts{
        std::nullopt, "/home/ada/.local/share/QuillBolt/Insights/usage.json is kept as it is: it is read-only (mode 0444)"};
    f.now = kNow;
    return f;
}

const char* const kFullReport = R"(QuillBolt System Report
=======================
App:    1.4.2 (build 142)
OS:     Debian GNU/Linux 12 (bookworm)
Desktop inline predictions: unknown (this desktop has no inline predictive-text setting QuillBolt can read)

Hardware
--------
Chip:    Ampere Altra
Arch:    arm64
Memory:  16 GB
Cores:   8 physical (4P + 4E)
GPU:     — (unified memory: no)

Inference
---------
GPU offload:      all layers (this build runs them on the CPU)
Flash attention:  on
Threads:          default
Context:          4096 tokens (n_ctx)

Model
-----
Active:       Qwen 3 1.7B Instruct
File:         Qwen3-1.7B-Q8_0.gguf
Status:       Loaded
Residency:    model in memory
Health:       healthy
Recommended:  Gemma 3 4B IT
Core engine:  running

Key capture
-----------
Event tap:      installed, enabled (dedicated thread)
Disables:       2 since engine start (last 1m 15s ago, auto re-enable attempted)
Secure input:   off
Keystrokes:     1200 seen (last unnamed key, 3s ago); 1 pointer press seen
Accept key:     Tab (2 per-app overrides)
Accept presses: seen 10, swallowed 7, passed through 3 (2 with no suggestion, 1 with modifier held); last seen 1h 1m ago

Performance
-----------
Memory:       500 MB now / 1.50 GB peak
Uptime:       1d 2h
Model size:   2.32 GB file / 16 GB RAM
Completions:  5 shown / 2 accepted (40%) / 0 withheld
Avg latency:  184 ms
Benchmark:    cold: encode 412 ms, generate 40.0 tok/s · warm: encode 97 ms, generate 50.0 tok/s (64+16 tok, 2m 0s ago)

Learning
--------
State:        available
Switches:     learning on, recall on, voice off, same-day recall off, recent context on; 1 app opted out
Schema:       file 3 / build 3, rules 1 / build 1
Counts:       1234 events / 56 compositions / 78 phrases (9 stable) / 4321 words / 5 apps
Store:        1.5 MB (log 41 KB); set aside: 2 quarantined files, 1 orphaned log
Last error:   none

Files
-----
Writing styles: could not be loaded; set aside as writing-config.json.bak
Usage ledger:   not saved: /home/ada/.local/share/QuillBolt/Insights/usage.json is kept as it is: it is read-only (mode 0444))";

// No engine host, no model anywhere, no process figures, a closed store, an x86_64 machine.
SystemReportFacts bareFacts()
{
    SystemReportFacts f;
    f.hardware.chipName = "Unknown CPU";
    f.hardware.physicalMemoryBytes = 8ull << 30;
    f.hardware.physicalCoreCount = 4;
    f.hardware.osVersion = "Linux";
    f.state.engineBenchmarkFailure = core::EngineBenchmarkFailure::notReady;
    f.state.health = EngineHealth::of(EngineHealth::Kind::accessibilityRevoked);
    f.settings.acceptAllKeyCode = -1;
    f.settings.overlayEnabled = false;
    f.learningState = LearningService::State::closed();
    f.learningStats.lastError = "disk I/O error";
    f.now = kNow;
    return f;
}

const char* const kBareReport = R"(QuillBolt System Report
=======================
App:    — (build —)
OS:     Linux
Desktop inline predictions: unknown (this desktop has no inline predictive-text setting QuillBolt can read)

Hardware
--------
Chip:    Unknown CPU
Arch:    x86_64
Memory:  8 GB
Cores:   4 physical
GPU:     — (unified memory: no)

Inference
---------
GPU offload:      off (CPU-only)
Flash attention:  off
Threads:          4
Context:          —

Model
-----
Active:       None
File:         —
Status:       Not loaded
Residency:    —
Health:       accessibility permission missing
Recommended:  Qwen 3 1.7B Instruct
Core engine:  stopped

Key capture
-----------
Event tap:      —
Disables:       —
Secure input:   —
Keystrokes:     —
Accept key:     None
Accept presses: —

Performance
-----------
Memory:       —
Uptime:       —
Model size:   —
Completions:  none yet this session
Avg latency:  —
Benchmark:    not run (model not loaded)

Learning
--------
State:        closed (Learning is off; the store is opened when it is turned on or Settings asks)
Switches:     learning off, recall off, voice off, same-day recall off, recent context off; 0 apps opted out
Schema:       build 3, rules 1 (file not open)
Counts:       —
Store:        —
Last error:   disk I/O error

Files
-----
Writing styles: —
Usage ledger:   —)";

// A German desktop: Qt's default locale and the C library's locale both write decimal commas. The
// C locale is compiled from the system's locale sources into a temporary folder.
class GermanEnvironment {
public:
    GermanEnvironment()
    {
        const int code = QProcess::execute(QStringLiteral("localedef"),
                                           {"-i", "de_DE", "-f", "UTF-8", m_dir.filePath("de_DE.UTF-8")});
        EXPECT_EQ(code, 0) << "localedef could not build de_DE.UTF-8 (the 'locales' package provides its sources)";
        ::setenv("LOCPATH", m_dir.path().toLocal8Bit().constData(), 1);
        ready = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanEnvironment()
    {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        QLocale::setDefault(QLocale::c());
    }
    bool ready = false;

private:
    QTemporaryDir m_dir;
};

TEST(SystemReportTest, ReportsTheFactsInTheFixedTemplate)
{
    struct Case {
        const char* name;
        SystemReportFacts facts;
        const char* expected;
        bool german;
    };
    const Case cases[] = {
        {"every value present", fullFacts(), kFullReport, false},
        {"nothing available", bareFacts(), kBareReport, false},
        {"every value present, German locale", fullFacts(), kFullReport, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<GermanEnvironment> german;
        if (c.german) {
            german.emplace();
            ASSERT_TRUE(german->ready) << "the German C locale could not be selected";
            char probe[16];
            std::snprintf(probe, sizeof probe, "%.1f", 1.5);
            ASSERT_STREQ(probe, "1,5") << "the environment does not write decimal commas";
        }
        EXPECT_EQ(systemReportText(c.facts).toStdString(), std::string(c.expected));
    }
}

TEST(SystemReportTest, ComposedLinesFollowTheirCounts)
{
    using State = LearningService::State;
    core::LearningStats stats;
    stats.schemaVersion = 4;
    stats.rulesVersion = 1;
    stats.eventCount = 7;
    stats.fileSizeBytes = -5;
    stats.quarantineCopyCount = 1;
    stats.orphanedSidecarCount = 0;
    const State readOnly = State::readOnly(core::LearningStore::ReadOnlyReason::newerSchema(4));

    core::KeyTapHealth tap;
    tap.keystrokesSeen = 3;
    tap.lastKeystrokeName = "a";
    tap.pointerPressesSeen = 2;

    ReportSettings one;
    one.acceptKeyOverrideCount = 1;
    one.learningOptOutCount = 2;

    ReportAppState paused;
    paused.isEngineSuspendedByUser = true;
    ReportAppState brokenLoaded;
    brokenLoaded.isModelLoaded = true;
    brokenLoaded.modelError = "custom file unreadable";
    ReportAppState benchmarking;
    benchmarking.isBenchmarkRunning = true;

    const std::pair<QString, QString> cases[] = {
        {learningStateText(readOnly), "read-only (the file's schema 4 is newer than this build's 3)"},
        {learningStateText(State::readOnly(core::LearningStore::ReadOnlyReason::newerRules(2))),
         "read-only (the file's rules version 2 is newer than this build's 1)"},
        {learningStateText(State::unavailable("locked")), "unavailable (locked)"},
        {learningStateText(State::readOnly(core::LearningStore::ReadOnlyReason::fileNotWritable(
             "/d/learning.sqlite is kept as it is: it is read-only (mode 0444)"))),
         "read-only (/d/learning.sqlite is kept as it is: it is read-only (mode 0444))"},
        {storedFileText(StoredFileFacts{}), "ok"},
        {storedFileText(StoredFileFacts{"could not be loaded; set aside as usage.json.bak", "/d/usage.json is kept as it is"}),
         "could not be loaded; set aside as usage.json.bak; not saved: /d/usage.json is kept as it is"},
        {learningSchemaText(readOnly, stats), "file 4 / build 3, rules 1 / build 1"},
        {learningCountsText(readOnly, stats), "7 events / 0 compositions / 0 phrases (0 stable) / 0 words / 0 apps"},
        {learningStoreText(readOnly, stats), "0 KB (log 0 KB); set aside: 1 quarantined file, 0 orphaned logs"},
        {keystrokesText(tap), "3 seen (last a); 2 pointer presses seen"},
        {acceptKeyText(one), "Tab (1 per-app override)"},
        {learningSwitchesText(one).section(';', 1), " 2 apps opted out"},
        {modelStatusText(paused), "Paused (model loaded)"},
        {modelStatusText(brokenLoaded), "Loaded (warning: custom file unreadable)"},
        {benchmarkStatusText(benchmarking, kNow), "still running — copy this report again shortly for the result"},
        {fileByteCountText(999'499), "999 KB"},
        {fileByteCountText(999'500), "1 MB"},
        {fileByteCountText(12'345'678'901), "12.35 GB"},
        {fileByteCountText(512, true), "512 bytes"},
        {fileByteCountText(0, true), "Zero KB"},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST(SystemReportTest, EventTapExplainsWhyTheTapIsNotRunning)
{
    core::KeyTapHealth installedOff;
    installedOff.isInstalled = true;
    core::KeyTapHealth missing;
    ReportAppState running;
    running.health = EngineHealth::of(EngineHealth::Kind::healthy);
    ReportAppState suspended = running;
    suspended.isEngineSuspendedByUser = true;
    ReportAppState revoked;
    revoked.health = EngineHealth::of(EngineHealth::Kind::accessibilityRevoked);
    ReportSettings on;
    ReportSettings off;
    off.overlayEnabled = false;

    EXPECT_EQ(eventTapText(missing, suspended, off), "off (QuillBolt is paused — expected)");
    EXPECT_EQ(eventTapText(missing, running, off), "off (suggestions are turned off — expected)");
    EXPECT_EQ(eventTapText(missing, revoked, on), "not installed (accessibility permission missing)");
    EXPECT_EQ(eventTapText(missing, running, on), "NOT INSTALLED while running — accept keys can't work");
    EXPECT_EQ(eventTapText(installedOff, running, on), "installed but DISABLED — accept keys can't work");
}

TEST(SystemReportTest, ModelPathFallsBackFromLoadedToStoredToDiscovered)
{
    ReportAppState state;
    ReportSettings settings;
    EXPECT_EQ(reportModelPath(state, settings), std::nullopt);
    settings.discoveredModelPath = "/m/found.gguf";
    EXPECT_EQ(reportModelPath(state, settings), "/m/found.gguf");
    settings.resolvedModelPath = "/m/chosen.gguf";
    EXPECT_EQ(reportModelPath(state, settings), "/m/chosen.gguf");
    state.loadedModelPath = "/m/loaded.gguf";
    EXPECT_EQ(reportModelPath(state, settings), "/m/loaded.gguf");

    // A file outside the catalogue is a custom model, named by its file.
    SystemReportFacts facts = fullFacts();
    facts.state.loadedModelPath = "/elsewhere/my-model.gguf";
    const QString report = systemReportText(facts);
    EXPECT_TRUE(report.contains("\nActive:       Custom model\nFile:         my-model.gguf\n"));
}

} // namespace
