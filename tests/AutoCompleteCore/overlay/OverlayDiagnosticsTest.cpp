#include "AutoCompleteCore/fonts/FontService.h"
#include "AutoCompleteCore/fonts/GlyphProfileResolver.h"
#include "AutoCompleteCore/overlay/AppPaddingStore.h"
#include "AutoCompleteCore/overlay/OverlayDecisionEngine.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/fakes/FakeFontCatalog.h"
#include "Platform/fakes/FakeOverlayWindowing.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>

using namespace qb::core;
using qb::base::Logger;

namespace {

std::mutex g_logMutex;
std::string g_log;

void captureLog(const QByteArray& utf8)
{
    std::lock_guard lock(g_logMutex);
    g_log += utf8.toStdString();
}

struct Switches {
    bool debug = false;
    bool cursorDiag = false;
    bool timing = false;
    bool geometry = false;
};

// Captures the log and sets the diagnostic switches for one case; restores both afterwards.
class LogCapture {
public:
    explicit LogCapture(Switches s)
    {
        {
            std::lock_guard lock(g_logMutex);
            g_log.clear();
        }
        Logger::debugEnabled = s.debug;
        Logger::cursorDiagEnabled = s.cursorDiag;
        Logger::timingEnabled = s.timing;
        Logger::geometryDiagEnabled = s.geometry;
        Logger::setSinkForTesting(&captureLog);
    }
    ~LogCapture()
    {
        Logger::setSinkForTesting(nullptr);
        Logger::debugEnabled = false;
        Logger::cursorDiagEnabled = false;
        Logger::timingEnabled = false;
        Logger::geometryDiagEnabled = false;
    }
    std::string text() const
    {
        std::lock_guard lock(g_logMutex);
        return g_log;
    }
};

struct DiagnosticsFixture : ::testing::Test {
    qb::base::ManualMainLoop loop;
    qb::platform::FakeOverlayWindowing windowing;
    OverlayVisibilityMirror mirror;
    PresentationCoordinator coordinator{mirror};
    AppPaddingStore store;
    OverlayManager manager{loop, windowing, coordinator, store, mirror};
    std::vector<qb::platform::ScreenInfo> screens;

    void SetUp() override
    {
        OverlayWindow& w = manager.ensureWindow();
        w.setAttribute(Qt::WA_DontShowOnScreen);
        w.screens = [this] { return screens; };
    }
    // Main screen with a second, unscaled one on top: the caret above it is pulled down into it.
    void placeOnTwoScreens()
    {
        screens = {{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900), 2},
                   {QRectF(0, -1080, 1920, 1080), QRectF(0, -1080, 1920, 1080), 1}};
        ASSERT_TRUE(manager.overlayWindow()->positionAtTextArea(QRectF(100, -1100, 200, 20), 40, -1100, 300, 18));
    }
};

const char* const kScreenLine = "[OVERLAY-SCREEN] cursorAX_Y=-1100 appKitY=1860 overlayTop=2000 height=120 primaryH=900 "
                                "screens=(0,0 1440x900) (0,900 1920x1080)";
const char* const kCursorLine = "positionAtTextArea in: cursorAX_Y=-1100.0 cursorHeight=18.0 textAreaY=-1100.0 "
                                "-> overlay appKitY=1860.0 height=120.0";
const std::regex kSetFrameLine(R"(\[TIMING [^\]]*\] \[OVERLAY-SETFRAME\] \d+\.\dms frame=\(40,1860 300x120\) screenScale=1\.0 screens=2\n)");
const std::regex kOrderFrontLine(R"(\[TIMING [^\]]*\] \[OVERLAY-ORDERFRONT\] \d+\.\dms wasVisible=false\n)");

} // namespace

TEST_F(DiagnosticsFixture, PlacementLinesFollowTheirSwitches)
{
    struct Case {
        const char* name;
        Switches switches;
        bool screen, cursor, timing;
    };
    const Case cases[] = {
        {"all off", {}, false, false, false},
        {"diagnostics", {.debug = true}, true, false, false},
        {"cursor diagnostics", {.cursorDiag = true}, false, true, false},
        {"timing", {.timing = true}, false, false, true},
    };
    for (const Case& c : cases) {
        LogCapture capture(c.switches);
        placeOnTwoScreens();
        manager.overlayWindow()->hideNow();
        manager.overlayWindow()->showAnimated();
        const std::string log = capture.text();
        EXPECT_EQ(log.find(kScreenLine) != std::string::npos, c.screen) << c.name << "\n" << log;
        EXPECT_EQ(log.find(std::string("[CURSOR-DIAG ")) != std::string::npos, c.cursor) << c.name << "\n" << log;
        EXPECT_EQ(log.find(kCursorLine) != std::string::npos, c.cursor) << c.name << "\n" << log;
        EXPECT_EQ(std::regex_search(log, kSetFrameLine), c.timing) << c.name << "\n" << log;
        EXPECT_EQ(std::regex_search(log, kOrderFrontLine), c.timing) << c.name << "\n" << log;
    }
    // One screen: no screen line even with diagnostics on.
    LogCapture capture({.debug = true});
    screens = {{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900), 2}};
    ASSERT_TRUE(manager.overlayWindow()->positionAtTextArea(std::nullopt, 40, 300, 300, 18));
    EXPECT_EQ(capture.text().find("[OVERLAY-SCREEN]"), std::string::npos) << capture.text();
}

TEST_F(DiagnosticsFixture, LayoutLineOnlyForElectronWithDiagnosticsAndOncePerLayout)
{
    ElectronLayoutInfo info{QStringLiteral("show"), QStringLiteral("Slack"), true, QRectF(100, 200, 400, 60),
                            QRectF(130.5, 210, 2, 18), 32.5, 400, 18, std::nullopt, 13, 12};
    const std::string line = "[OVERLAY-LAYOUT] phase=show app=Slack area=(x:100.0 y:200.0 w:400.0 h:60.0) "
                             "cursor=(x:130.5 y:210.0 w:2.0 h:18.0) indent=32.5 head=12.0 overlayW=400.0 lineH=18.0 "
                             "customLH=0.0 font=13.0pt\n";
    {
        LogCapture capture({});
        manager.logLayout(info);
        EXPECT_EQ(capture.text(), "") << "diagnostics off";
    }
    {
        LogCapture capture({.debug = true});
        ElectronLayoutInfo native = info;
        native.isElectron = false;
        manager.logLayout(native);
        EXPECT_EQ(capture.text(), "") << "not an Electron field";
    }
    LogCapture capture({.debug = true});
    manager.logLayout(info);
    manager.logLayout(info); // the same layout again: not repeated
    info.phase = QStringLiteral("move");
    info.appName.reset();
    manager.logLayout(info);
    const std::string log = capture.text();
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_NE(log.find("[OVERLAY-LAYOUT] phase=move app=? area="), std::string::npos) << log;
}

// The mode decision, padding, font and heading lines are geometry diagnostics: the debug switch
// alone writes none of them.
TEST_F(DiagnosticsFixture, GeometryLinesFollowTheGeometrySwitchNotTheDebugSwitch)
{
    qb::platform::FakeFontCatalog fonts;
    fonts.add(QStringLiteral("Helvetica"), {QStringLiteral("Helvetica")});
    TextFieldInfo field;
    field.bundleID = QStringLiteral("com.example.Notes");
    field.cursorBounds = QRectF(10, 10, 2, 16);
    field.cursorBoundsSource = CursorBoundsSource::textMarkerCaret;
    FontInfo reported;
    reported.fontName = QStringLiteral("Helvetica");
    reported.pointSize = 13;
    for (const Switches& s : {Switches{.debug = true}, Switches{.geometry = true}}) {
        LogCapture capture(s);
        OverlayDecisionEngine decisions(OverlayMode::auto_, InputFieldPolicy::balanced);
        decisions.overlayStyle(field);
        OverlayManager padding{loop, windowing, coordinator, store, mirror};
        padding.resolveLeftPadding(12, QStringLiteral("Notes"), false, 1);
        FontService(fonts).resolveFont(reported, std::nullopt, false);
        QFont font(QStringLiteral("Helvetica"));
        GlyphProfileResolver::semiboldHeadingFont(font, 20, 18, false);
        const std::string log = capture.text();
        for (const char* line : {"[MODE-DECISION] overlayMode=auto", "[PADDING] Notes: 12px (detected)", "[FONT] 'Helvetica'",
                                 "[FONT-SIZE] HEADING: semibold Helvetica (weight 400) \u2192 Helvetica (weight 600)"})
            EXPECT_EQ(log.find(line) != std::string::npos, s.geometry) << line << "\n" << log;
    }
}
