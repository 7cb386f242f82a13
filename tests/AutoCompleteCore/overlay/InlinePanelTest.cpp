#include "AutoCompleteCore/overlay/AppPaddingStore.h"
#include "AutoCompleteCore/overlay/InlinePlacement.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/fakes/FakeOverlayWindowing.h"
#include "Platform/linux/QtOverlayWindowing.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWindow>

using namespace qb::core;
namespace pl = qb::core::placement;

TEST(InlinePlacement, WorkedExamples)
{
    // Window coordinates: the primary screen 1440 x 900 at the origin, a second one above it.
    const std::vector<QRectF> one{QRectF(0, 0, 1440, 900)};
    const std::vector<QRectF> two{QRectF(0, 0, 1440, 900), QRectF(0, 900, 1920, 1080)};
    struct Case {
        const char* name;
        std::vector<QRectF> screens;
        std::optional<QRectF> area;
        double x, cursorY, lineHeight;
        std::optional<QRectF> frame;
    };
    const Case cases[] = {
        {"one screen hangs from the caret", one, QRectF(5000, 5000, 10, 10), 40, 300, 18, QRectF(40, 480, 300, 120)},
        {"10 pt above the bottom, line 18: stays 120", two, std::nullopt, 40, 890, 18, QRectF(40, -110, 300, 120)},
        {"10 pt above the bottom, line 8: 10 high", two, std::nullopt, 40, 890, 8, QRectF(40, 0, 300, 10)},
        // The caret lies above the second screen's top: pulled down to it.
        {"above the top of its screen", two, QRectF(100, -1100, 200, 20), 40, -1100, 18, QRectF(40, 1860, 300, 120)},
        // Below the bottom of the primary screen: one line up from its bottom, one line high.
        {"below the bottom of its screen", two, QRectF(100, 920, 200, 16), 40, 920, 18, QRectF(40, 0, 300, 18)},
        {"x at the limit", one, std::nullopt, 100000, 300, 18, std::nullopt},
        {"caret y at minus the limit", one, std::nullopt, 40, -100000, 18, std::nullopt},
        {"just inside the limit", one, std::nullopt, 99999.5, 300, 18, QRectF(99999.5, 480, 300, 120)},
        {"not a number", one, std::nullopt, NAN, 300, 18, std::nullopt},
        {"no screen", {}, std::nullopt, 40, 300, 18, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto placed = pl::placePanel(c.area, c.x, c.cursorY, 300, c.lineHeight, c.screens);
        ASSERT_EQ(placed.has_value(), c.frame.has_value()) << c.name;
        if (placed) {
            EXPECT_EQ(placed->frame, *c.frame) << c.name;
        }
    }
}

TEST(InlinePlacement, ScreenChoice)
{
    const std::vector<QRectF> screens{QRectF(0, 0, 1000, 800), QRectF(1000, 0, 1000, 800), QRectF(-1000, 0, 1000, 800)};
    // A text area centred on the second screen wins over a caret point on the first.
    EXPECT_EQ(pl::targetScreen(QRectF(1200, 100, 200, 40), 100, 50, 800, screens), 1u);
    EXPECT_EQ(pl::targetScreen(std::nullopt, 100, 50, 800, screens), 0u);
    EXPECT_EQ(pl::targetScreen(QRectF(0, 0, 10, 0), 100, -500, 800, screens), 2u); // zero-height area ignored
    // Outside every screen: nearest wins; 500 below both the first and the third: the first listed.
    EXPECT_EQ(pl::targetScreen(std::nullopt, 1300, -10, 800, screens), 0u);
    EXPECT_EQ(pl::targetScreen(std::nullopt, 100, 2500, 800, screens), 1u);
    EXPECT_EQ(pl::targetScreen(std::nullopt, 100, 0, 800, {}), std::nullopt);
    EXPECT_EQ(pl::flipped(QRectF(10, 100, 50, 20), 900), QRectF(10, 780, 50, 20));
}

namespace {

struct PanelFixture : ::testing::Test {
    qb::base::ManualMainLoop loop;
    qb::platform::FakeOverlayWindowing windowing;
    OverlayVisibilityMirror mirror;
    PresentationCoordinator coordinator{mirror};
    AppPaddingStore store;
    OverlayManager manager{loop, windowing, coordinator, store, mirror};

    void SetUp() override
    {
        coordinator.hideInlineImmediately = [this] { manager.hideImmediately(); };
        OverlayWindow& w = manager.ensureWindow();
        w.setAttribute(Qt::WA_DontShowOnScreen);
        w.screens = [] {
            return std::vector<qb::platform::ScreenInfo>{{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875), 2}};
        };
    }

    void showText(const QString& text)
    {
        OverlayViewController::ShowInputs in;
        in.text = text;
        in.font = QFont(QStringLiteral("DejaVu Sans"));
        in.xOffset = 30;
        in.textColor = Qt::black;
        manager.viewController()->configure(in);
        manager.currentTextAreaBounds = QRectF(100, 200, 400, 60);
        manager.overlayWindow()->positionAtTextArea(manager.currentTextAreaBounds, 100, 200, 400, 18);
        manager.overlayWindow()->showAnimated();
    }
};

} // namespace

TEST_F(PanelFixture, FadesRunOnTheMainLoopAndAShowOvertakesAFadeOut)
{
    showText(QStringLiteral("hello"));
    OverlayWindow& w = *manager.overlayWindow();
    EXPECT_TRUE(mirror.flags().inlineVisible);
    EXPECT_EQ(w.alpha(), 0);
    loop.advance(0.02);
    EXPECT_GT(w.alpha(), 0.5); // ease-out: past the middle at half time
    EXPECT_LT(w.alpha(), 1);
    loop.advance(0.03);
    EXPECT_EQ(w.alpha(), 1);
    EXPECT_EQ(windowing.configured, 1);

    bool completed = false;
    w.fadeOut([&] { completed = true; });
    loop.advance(0.03);
    EXPECT_TRUE(w.isAnimatingOut());
    w.showAnimated(); // overtakes
    loop.advance(0.2);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(w.isPanelVisible());
    EXPECT_EQ(w.alpha(), 1);
    EXPECT_TRUE(mirror.flags().inlineVisible);

    manager.hideAnimated();
    EXPECT_EQ(manager.currentTextAreaBounds, std::nullopt);
    EXPECT_EQ(manager.viewController()->ghostTextView()->currentText, QStringLiteral("hello")); // cleared at the end
    loop.advance(0.07);
    EXPECT_FALSE(w.isPanelVisible());
    EXPECT_FALSE(mirror.flags().inlineVisible);
    EXPECT_TRUE(manager.viewController()->ghostTextView()->currentText.isEmpty());

    bool immediate = false;
    w.fadeOut([&] { immediate = true; }); // not visible: at once
    EXPECT_TRUE(immediate);
}

TEST_F(PanelFixture, RepositionRefusesAbsurdCaretsAndClipsAtTheAreaBottom)
{
    EXPECT_TRUE(manager.reposition(QRectF(120, 210, 2, 18), std::nullopt, std::nullopt)); // hidden: nothing to do
    showText(QStringLiteral("hello"));
    loop.advance(0.1);
    EXPECT_FALSE(manager.reposition(QRectF(10000, 210, 2, 18), std::nullopt, std::nullopt));
    EXPECT_FALSE(manager.reposition(QRectF(NAN, 210, 2, 18), std::nullopt, std::nullopt));
    EXPECT_TRUE(manager.reposition(QRectF(120, 10000, 2, 18), QRectF(100, 9990, 400, 60), std::nullopt));

    EXPECT_TRUE(manager.reposition(QRectF(180, 220, 2, 18), QRectF(100, 200, 400, 60), 6));
    GhostTextView* view = manager.viewController()->ghostTextView();
    EXPECT_EQ(view->currentFirstLineIndent, 82);
    EXPECT_EQ(view->currentHeadIndent, 6);
    EXPECT_EQ(view->clipHeight(), 40.0);
    EXPECT_EQ(manager.overlayWindow()->panelFrame(), QRectF(100, 900 - 220 - 120, 400, 120));

    // A caret below the area's bottom removes the clip.
    EXPECT_TRUE(manager.reposition(QRectF(180, 270, 2, 18), std::nullopt, std::nullopt));
    EXPECT_EQ(view->clipHeight(), std::nullopt);
}

TEST_F(PanelFixture, EmptyTextUpdateHidesAndRecordsUnlessTheBubbleShows)
{
    showText(QStringLiteral("hello"));
    coordinator.setState(PresentationState::shown(OverlayStyle::inline_));
    manager.updateText(QStringLiteral("world"));
    EXPECT_EQ(manager.viewController()->ghostTextView()->currentText, QStringLiteral("world"));

    bool bubble = true;
    coordinator.isBubbleVisible = [&] { return bubble; };
    manager.updateText(QString());
    EXPECT_FALSE(manager.isVisible());
    EXPECT_EQ(coordinator.state(), PresentationState::shown(OverlayStyle::inline_));

    showText(QStringLiteral("again"));
    bubble = false;
    manager.updateText(QString());
    EXPECT_EQ(coordinator.state(), PresentationState::hidden(HideReason::emptyText));
    manager.updateText(QStringLiteral("ignored while hidden"));
    EXPECT_TRUE(manager.viewController()->ghostTextView()->currentText.isEmpty());
}

TEST_F(PanelFixture, LeftPaddingSources)
{
    struct Case {
        std::optional<double> detected;
        const char* app;
        bool electron;
        double zoom;
        double value;
        QString source;
    };
    const Case cases[] = {
        {0, "Slack", false, 1, 0, "detected"},
        {50, "Slack", false, 1, 12, "default:Slack"},
        {-1, "Slack", false, 1, 12, "default:Slack"},
        {std::nullopt, "Slack", false, 1.25, 15, "default:Slack \u00d71.25 (zoom)"},
        {std::nullopt, "Slack", false, 1.04, 12, "default:Slack"},
        {std::nullopt, "Slack", false, 1.05, 12.6, "default:Slack \u00d71.05 (zoom)"},
        {std::nullopt, "Slack", false, 5, 36, "default:Slack \u00d73.00 (zoom)"},
        {std::nullopt, "Slack", false, 0.2, 6, "default:Slack \u00d70.50 (zoom)"},
        {std::nullopt, "Slack", false, 0, 12, "default:Slack"},
        {std::nullopt, "Editor", false, 1, 4, "default:native"},
        {std::nullopt, "Editor", true, 1, 8, "default:electron"},
        {std::nullopt, "Editor", true, 2, 16, "default:electron \u00d72.00 (zoom)"},
    };
    for (const Case& c : cases) {
        const auto p = manager.resolveLeftPadding(c.detected, QString::fromLatin1(c.app), c.electron, c.zoom);
        EXPECT_NEAR(p.value, c.value, 1e-9) << c.app << " " << c.zoom;
        EXPECT_EQ(p.source, c.source);
    }
    store.capture(QStringLiteral("Slack"), std::nullopt, 60, 0); // a cached value is used unbounded
    EXPECT_EQ(manager.resolveLeftPadding(std::nullopt, QStringLiteral("Slack"), false, 2).value, 60);
    EXPECT_EQ(manager.resolveLeftPadding(std::nullopt, QStringLiteral("Slack"), false, 2).source, QStringLiteral("cached"));
}

TEST_F(PanelFixture, WithoutCompositingThePanelIsShapedToItsInk)
{
    windowing.compositing = false;
    showText(QStringLiteral("shaped"));
    loop.advance(0.1);
    ASSERT_GE(windowing.shapeCalls, 1);
    const QRect ink = windowing.lastShape.boundingRect();
    EXPECT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 30); // nothing left of the first-line indent
    EXPECT_LT(ink.width(), 200);
    EXPECT_LT(ink.bottom(), 40);
}

TEST_F(PanelFixture, FractionalPlacementIsCarriedIntoTheDrawing)
{
    OverlayWindow& w = *manager.overlayWindow();
    ASSERT_TRUE(w.positionAtTextArea(QRectF(100.6, 200, 400, 60), 100.6, 200.25, 400.5, 18));
    EXPECT_EQ(w.geometry().topLeft(), QPoint(100, 200));
    const QPointF origin = manager.viewController()->ghostTextView()->subpixelOrigin;
    EXPECT_NEAR(origin.x(), 0.6, 1e-9);
    EXPECT_NEAR(origin.y(), 0.25, 1e-9);
    EXPECT_EQ(w.geometry().width(), 402); // covers the exact frame's right edge at 501.1
}

namespace {

// Only the screens matter to the panel.
struct ScreensOnlyWorkspace final : qb::platform::Workspace {
    std::vector<qb::platform::ScreenInfo> list;
    int currentProcessId() const override { return 1; }
    std::optional<qb::platform::RunningApplication> frontmostApplication() const override { return std::nullopt; }
    std::optional<qb::platform::RunningApplication> runningApplication(int) const override { return std::nullopt; }
    std::vector<qb::platform::RunningApplication> runningApplications(const QString&) const override { return {}; }
    qb::base::Subscription observeActivation(std::function<void(const qb::platform::RunningApplication&)>) override
    {
        return {};
    }
    std::vector<qb::platform::WindowInfo> onScreenWindows(std::optional<qint64>) const override { return {}; }
    int screenSaverWindowLevel() const override { return 1000; }
    std::vector<qb::platform::ScreenInfo> screens() const override { return list; }
};

} // namespace

TEST(OverlayWindowScreens, PlacementReadsTheWorkspaceScreensAndConvertsOnlyAtTheToolkit)
{
    qb::base::ManualMainLoop loop;
    qb::platform::FakeOverlayWindowing windowing;
    OverlayVisibilityMirror mirror;
    PresentationCoordinator coordinator{mirror};
    AppPaddingStore store;
    ScreensOnlyWorkspace workspace;
    // Global top-left points: the main screen, and a larger one standing on top of it.
    workspace.list = {{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875), 2},
                      {QRectF(0, -1080, 1920, 1080), QRectF(0, -1080, 1920, 1080), 1}};
    OverlayManager manager{loop, windowing, coordinator, store, mirror};
    manager.workspace = &workspace;
    OverlayWindow& w = manager.ensureWindow();
    w.setAttribute(Qt::WA_DontShowOnScreen);

    // A caret above the second screen's top is pulled down into that screen.
    ASSERT_TRUE(w.positionAtTextArea(QRectF(100, -1100, 200, 20), 40, -1100, 300, 18));
    EXPECT_EQ(w.panelFrame(), QRectF(40, 1860, 300, 120));
    EXPECT_EQ(w.geometry(), QRect(40, -1080, 300, 120));

    workspace.list.clear(); // read at every placement
    EXPECT_FALSE(w.positionAtTextArea(std::nullopt, 40, 300, 300, 18));
}

TEST(QtOverlayWindowing, PanelTakesNoFocusAndNoInput)
{
    qb::platform::QtOverlayWindowing windowing;
    EXPECT_TRUE(windowing.compositingActive()); // nothing to shape around off X11
    QWindow window;
    windowing.configurePanel(window);
    const Qt::WindowFlags flags = window.flags();
    for (Qt::WindowType f : {Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput, Qt::WindowStaysOnTopHint,
                             Qt::FramelessWindowHint, Qt::BypassWindowManagerHint})
        EXPECT_TRUE(flags.testFlag(f)) << int(f);
}
