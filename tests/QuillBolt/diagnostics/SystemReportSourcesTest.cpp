#include "QuillBolt/diagnostics/SystemReport.h"

#include "../learning/LearningServiceFixture.h"
#include "DiagnosticsFakes.h"
#include "Platform/fakes/FakeProcessInfo.h"
#include "QuillBolt/settings/KeyRecorder.h"

#include <QFile>

using namespace qb;
using namespace qb::app;

namespace {

class SystemReportSourcesTest : public qb::app::testing::LearningServiceFixture {};

QString line(const QString& report, const QString& label)
{
    for (const QString& l : report.split(QLatin1Char('\n')))
        if (l.startsWith(label))
            return l.mid(label.size());
    return QStringLiteral("<no line %1>").arg(label);
}

TEST_F(SystemReportSourcesTest, ReadsTheSettingsTheEngineAndTheProcessOnce)
{
    const QString model = dir.filePath("chosen.gguf");
    QFile file(model);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3 << 20, '\0'));
    file.close();
    settings.setModelPath(model);
    settings.setAcceptAllModifiers(keycodes::shift);
    defaults.setBool("quillbolt.learning.voiceEnabled", true);
    defaults.setBool("quillbolt.overlayEnabled", false);
    make();

    qb::app::testing::FakeHost host;
    auto engine = std::make_shared<qb::app::testing::FakeEngine>();
    engine->contextSize = 1024;
    engine->metrics = core::CompletionMetricsSummary{0, 0, 0, 3, 0, 0, 0, 250};
    host.engineRef = engine;
    host.residency = DiagnosticsHost::Residency::wedged;
    platform::FakeProcessInfo process;
    process.memoryValue = platform::ProcessMemory{100ull << 20, 0};
    process.start = wallNow() - 61;
    llm::HardwareProfile hardware;
    hardware.physicalCoreCount = 2;

    const SystemReportFacts facts = gatherSystemReportFacts(
        {appState, settings, styles, *service, hardware, process, loop.clock(), &host, "2.0", std::nullopt});
    const QString report = systemReportText(facts);
    EXPECT_EQ(line(report, "App:    "), "2.0 (build —)");
    EXPECT_EQ(line(report, "Context:          "), "1024 tokens (n_ctx)");
    EXPECT_EQ(line(report, "Active:       "), "Custom model");
    EXPECT_EQ(line(report, "Residency:    "), "unload wedged (restart needed)");
    EXPECT_EQ(line(report, "Event tap:      "), "off (suggestions are turned off — expected)");
    EXPECT_EQ(line(report, "Accept key:     "), "Shift+Tab");
    EXPECT_EQ(line(report, "Memory:       "), "100 MB now / 100 MB peak");
    EXPECT_EQ(line(report, "Uptime:       "), "1m 1s");
    EXPECT_EQ(line(report, "Model size:   "), "3 MB file / 0 GB RAM");
    EXPECT_EQ(line(report, "Completions:  "), "0 shown / 0 accepted / 3 withheld");
    EXPECT_EQ(line(report, "Avg latency:  "), "250 ms");
    EXPECT_TRUE(line(report, "Switches:     ").contains("voice on"));
}

} // namespace
