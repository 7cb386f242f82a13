#include "QuillBolt/diagnostics/ModelPathDiagnostics.h"

#include "Base/runtime/ManualMainLoop.h"
#include "QuillBolt/diagnostics/InlinePrediction.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qb;
using namespace qb::app;

namespace {

TEST(ModelPathDiagnosticsTest, WritesEighteenPaddedLines)
{
    ModelPathFacts f;
    f.resolvedModelPath = "/models/missing.gguf";
    f.hasEngine = true;
    f.engineHasPipeline = true;
    f.isModelLoading = true;
    f.modelError = "no such file";
    f.axPermissionGranted = true;
    f.pausedUntil = 1.8e9; // 2027-01-15 08:00:00 UTC
    f.isEffectivelyEnabled = true;
    f.modelPollRunning = true;
    const char* expected = R"([DIAG] ---- poll timed out ----
[DIAG]   settings.modelPath (raw):   (none)
[DIAG]   settings.resolvedModelPath: /models/missing.gguf
[DIAG]   file exists:                false
[DIAG]   file size:                  n/a
[DIAG]   core running:               true
[DIAG]   core.hasModel:              true
[DIAG]   core.isModelLoaded:         false
[DIAG]   appState.isModelLoading:    true
[DIAG]   appState.isModelLoaded:     false
[DIAG]   appState.modelError:        no such file
[DIAG]   appState.axPermission:      true
[DIAG]   appState.isPaused:          false (until: 2027-01-15 08:00:00 +0000)
[DIAG]   appState.isFullScreen:      false
[DIAG]   isEffectivelyEnabled:       true
[DIAG]   model load poll running:    true
[DIAG]   hasCompletedOnboarding:     false
[DIAG] ---- end poll timed out ----)";
    EXPECT_EQ(modelPathDiagnosticsText("poll timed out", f).toStdString(), std::string(expected));
}

TEST(ModelPathDiagnosticsTest, FileSizesComeFromRegularFilesOnly)
{
    QTemporaryDir dir;
    const QString model = dir.filePath("m.gguf");
    QFile file(model);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1500, 'x'));
    file.close();
    EXPECT_EQ(modelFileSizeBytes(model), 1500);
    EXPECT_EQ(formattedFileSize(model), "2 KB");
    EXPECT_EQ(modelFileSizeBytes(dir.path()), std::nullopt);
    EXPECT_EQ(modelFileSizeBytes(dir.filePath("absent.gguf")), std::nullopt);
    EXPECT_EQ(formattedFileSize(""), std::nullopt);
}

TEST(InlinePredictionTest, TheDesktopPreferenceIsUnknownAndARepeatedReadChangesNothing)
{
    base::ManualMainLoop loop;
    AppState state(loop.clock());
    state.setInlinePredictionStatus(InlinePredictionStatus::enabled);
    int notified = 0;
    const auto subscription = state.observe(AppState::Property::inlinePredictionStatus, [&notified] { ++notified; });
    EXPECT_TRUE(refreshInlinePredictionStatus(state));
    EXPECT_EQ(state.inlinePredictionStatus(), InlinePredictionStatus::unknown);
    EXPECT_FALSE(refreshInlinePredictionStatus(state));
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(openKeyboardSettingsOnActiveScreen());
}

} // namespace
