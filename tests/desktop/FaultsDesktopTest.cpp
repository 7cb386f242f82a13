// The desktop program composed as for the user (DesktopProgram, the bundled model) with mousepad
// on the private X11 desktop, keys typed through XTest as another program types them: the zoom
// chords reach the engine as the X server reports them, Shift included.
#include "RecordedLog.h"
#include "AutoCompleteCore/accessibility/AccessibilityService.h"
#include "AutoCompleteCore/engine/Engine.h"
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/QuillBoltAppDelegate.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "EngineProcessHome.h"
#include "RealApps.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <gtest/gtest.h>

namespace qb::test {
namespace {

// The model load and its warm-up on a busy machine.
constexpr double kModelWait = 120;
constexpr double kWait = 30;


class FaultsDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ranElsewhere = ranInOwnProcess(kModelWait * 3);
        if (ranElsewhere)
            return;
        base::Logger::setSinkForTesting(&qb::test::recordedlog::sink);
        base::Logger::debugEnabled = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        home.emplace(std::initializer_list<const char*>{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"});
        ASSERT_TRUE(home->isValid());
        const auto bundled = base::findResource(base::kBundledModelResource);
        ASSERT_TRUE(bundled) << "the bundled model is missing from the build tree";
        // The host takes only models whose file name says they follow a chat template.
        model = home->filePath(QStringLiteral("stories260K-chat.gguf"));
        ASSERT_TRUE(QFile::copy(*bundled, model));
    }

    void TearDown() override
    {
        if (ranElsewhere)
            return;
        if (program) {
            bool drained = false;
            program->terminate([&drained] { drained = true; });
            EXPECT_TRUE(s().waitFor([&] { return drained; }, kModelWait)) << "the engine did not drain";
            program.reset();
            QCoreApplication::processEvents();
        }
        if (mousepad)
            mousepad->stop();
        mousepad.reset();
        home.reset();
        base::Logger::setSinkForTesting(nullptr);
        base::Logger::debugEnabled = false;
    }

    static DesktopSession& s() { return DesktopSession::shared(); }

    // The program as the user runs it: set up, the model chosen and loaded.
    void startProgram()
    {
        program = std::make_unique<app::DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
        program->settings().setHasCompletedOnboarding(true);
        program->settings().setLearningIntroShown(true);
        program->settings().setModelPath(model);
        program->start();
        ASSERT_TRUE(s().waitFor([&] { return handle() && handle()->isModelLoaded(); }, kModelWait)) << "the model did not load";
    }

    // mousepad in front with its new document, watched by the engine.
    void launchMousepad()
    {
        QString error;
        mousepad = DesktopProcess::start({QStringLiteral("/usr/bin/mousepad"), QStringLiteral("--disable-server")},
                                         {QStringLiteral("GDK_BACKEND=x11"), QStringLiteral("NO_AT_BRIDGE="),
                                          QStringLiteral("GTK_A11Y="), QStringLiteral("GNOME_ACCESSIBILITY=1")},
                                         false, -1, &error);
        ASSERT_TRUE(mousepad) << error.toStdString();
        ASSERT_TRUE(s().waitFor([&] { return !realapps::windowOf(int(mousepad->pid())).isEmpty(); }, kModelWait))
            << "mousepad never showed a window";
        // mousepad places and sizes its window after showing it; a move sends the engine's work
        // for the field back to the start.
        QRect frame;
        QElapsedTimer unchanged;
        unchanged.start();
        ASSERT_TRUE(s().waitFor([&] {
            const QRect now = realapps::windowOf(int(mousepad->pid()));
            if (now != frame) {
                frame = now;
                unchanged.restart();
            }
            return unchanged.elapsed() >= 1000;
        }, kWait)) << "mousepad's window never settled";
        ASSERT_TRUE(s().waitFor([&] {
            auto* service = handle()->engine().accessibilityService();
            return service && service->observedPid() == int(mousepad->pid()) && service->hasCurrentTextField();
        }, kModelWait)) << "the engine never watched mousepad's text";
    }

    app::CoreEngineHandle* handle() const
    {
        return program ? dynamic_cast<app::CoreEngineHandle*>(program->host().engine()) : nullptr;
    }

    bool ranElsewhere = false;
    std::optional<TemporaryHome> home;
    QString model;
    std::unique_ptr<app::DesktopProgram> program;
    std::unique_ptr<DesktopProcess> mousepad;
};

// Control with "=" and Control with "+" (Shift and the same key on a US keyboard, which the X
// server reports as the "plus" keysym on the "equal" keycode) each reach the engine as the zoom-in
// chord, which hides the ghost and reads the field again until its layout settles.
TEST_F(FaultsDesktop, ZoomChordWithShiftIsTakenLikeThePlainOne)
{
    if (ranElsewhere)
        return;
    startProgram();
    launchMousepad();
    s().typeAsUser(QStringLiteral("Once upon a time "));

    struct Chord {
        const char* name;
        std::vector<unsigned long> modifiers;
    };
    const Chord chords[] = {{"Control-=", {XK_Control_L}}, {"Control-Shift-=", {XK_Control_L, XK_Shift_L}}};
    const QString zoomIn = QStringLiteral("[ZOOM] Detected zoom-in shortcut");
    for (const Chord& chord : chords) {
        SCOPED_TRACE(chord.name);
        const int before = qb::test::recordedlog::count(zoomIn);
        s().pressChordAsUser(chord.modifiers, XK_equal);
        EXPECT_TRUE(s().waitFor([&] { return qb::test::recordedlog::count(zoomIn) > before; }, kWait)) << "not taken as a zoom chord";
    }
}

} // namespace
} // namespace qb::test
