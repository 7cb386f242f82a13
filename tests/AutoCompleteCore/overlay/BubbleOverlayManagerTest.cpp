#include "AutoCompleteCore/overlay/BubbleOverlayManager.h"
#include "AutoCompleteCore/overlay/OverlayVisibilityMirror.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/fakes/FakeOverlaySystemEvents.h"
#include "Platform/fakes/FakeOverlayWindowing.h"

#include <gtest/gtest.h>

using namespace qb::core;
using qb::platform::ScreenInfo;

namespace {

struct MainScreenWorkspace final : qb::platform::Workspace {
    std::vector<ScreenInfo> list{{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875), 2}};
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
    std::vector<ScreenInfo> screens() const override { return list; }
};

const QRectF kField(100, 500, 600, 40);

struct BubbleManagerFixture : ::testing::Test {
    qb::base::ManualMainLoop loop;
    qb::platform::FakeOverlayWindowing windowing;
    OverlayVisibilityMirror flags;
    MainScreenWorkspace workspace;
    BubbleOverlayManager manager{loop, windowing, flags};

    void SetUp() override { manager.workspace = &workspace; }

    void show(const QRectF& area = kField, const QString& before = QStringLiteral("Dear Sam, "),
              const QString& ghost = QStringLiteral("thanks for"), const QString& after = QString())
    {
        manager.showMirror(area, before, after, ghost, std::nullopt);
    }
    bool onScreen() const { return manager.window() && manager.window()->isPanelVisible(); }
    bool ghostFlag() const { return flags.flags().bubbleVisible; }
    bool sessionFlag() const { return flags.flags().fieldMirrorWindowVisible; }
    static QString lines(int count)
    {
        QStringList l;
        for (int i = 1; i <= count; ++i)
            l << QStringLiteral("line %1").arg(i);
        return l.join(u'\n');
    }
};

} // namespace

TEST_F(BubbleManagerFixture, FirstShowPlacesTheBubbleAndStartsTheSession)
{
    show();
    ASSERT_TRUE(onScreen());
    EXPECT_TRUE(manager.isFieldMirrorPersisting());
    EXPECT_TRUE(manager.sessionAnchored());
    EXPECT_TRUE(sessionFlag());
    EXPECT_TRUE(ghostFlag());
    EXPECT_EQ(manager.currentTextAreaBounds, kField);
    const QRectF frame = manager.window()->panelFrame();
    EXPECT_EQ(frame.width(), 600); // as wide as the field, the bubble starting at its left edge
    EXPECT_EQ(frame.x(), 84);
    EXPECT_EQ(frame.y(), 900 - (500 - 4 + 16)); // bubble bottom 4 pt above the field
    EXPECT_EQ(manager.window()->alpha(), 0);
    loop.advance(0.1);
    EXPECT_EQ(manager.window()->alpha(), 1);

    // A ghost with trailing blanks is the same ghost for the layout.
    const int renders = manager.viewController()->mirrorTextView()->renderCount();
    EXPECT_TRUE(manager.updateGhostText(QStringLiteral("thanks for \n ")));
    EXPECT_EQ(manager.viewController()->mirrorTextView()->renderCount(), renders);
}

TEST_F(BubbleManagerFixture, GracedHideLingersAndTheNextShowTakesTheBubbleOver)
{
    show();
    loop.advance(0.1);
    manager.hideGraced();
    EXPECT_TRUE(onScreen());
    EXPECT_FALSE(ghostFlag());
    EXPECT_TRUE(sessionFlag());
    loop.advance(0.1);
    manager.hideGraced(); // does not push the deadline back
    loop.advance(0.149);
    EXPECT_TRUE(onScreen());
    loop.advance(0.002);
    EXPECT_FALSE(onScreen());
    EXPECT_FALSE(manager.isFieldMirrorPersisting());
    EXPECT_FALSE(sessionFlag());
    EXPECT_EQ(manager.currentTextAreaBounds, std::nullopt);

    show();
    loop.advance(0.1);
    manager.hideGraced();
    loop.advance(0.1);
    show(kField, QStringLiteral("Dear Sam, t"), QStringLiteral("hanks"));
    EXPECT_EQ(manager.window()->alpha(), 1); // never left the screen, no fade-in
    EXPECT_FALSE(manager.sessionEndHidePending());
    loop.advance(1);
    EXPECT_TRUE(onScreen());
    EXPECT_TRUE(manager.isFieldMirrorPersisting());
    EXPECT_TRUE(ghostFlag());
}

TEST_F(BubbleManagerFixture, FailedCoordinatesHideGracefullyOrAtOnce)
{
    manager.showMirror(QRectF(12000, 500, 600, 40), QStringLiteral("a"), QString(), QStringLiteral("b"), std::nullopt);
    EXPECT_FALSE(onScreen());
    EXPECT_FALSE(manager.isFieldMirrorPersisting());

    show();
    loop.advance(0.1);
    manager.showMirror(QRectF(12000, 500, 600, 40), QStringLiteral("a"), QString(), QStringLiteral("b"), std::nullopt);
    EXPECT_TRUE(onScreen());
    loop.advance(0.26);
    EXPECT_FALSE(onScreen());

    // A size that is not a number is a failed read as well, never laid out.
    show();
    manager.showMirror(QRectF(100, 500, NAN, 40), QStringLiteral("a"), QString(), QStringLiteral("b"), std::nullopt);
    EXPECT_TRUE(manager.sessionEndHidePending());
    EXPECT_EQ(manager.currentTextAreaBounds, kField);
}

TEST_F(BubbleManagerFixture, AShownBubbleFollowsItsFieldOnlyWhenItReallyMoved)
{
    show();
    loop.advance(0.1);
    const int writes = manager.window()->frameWrites();
    show(kField.translated(0, 3)); // same texts, 3 pt: resized in place only
    EXPECT_EQ(manager.window()->anchoredFieldTopAX(), 500);
    EXPECT_EQ(manager.window()->frameWrites(), writes);
    show(kField.translated(0, 5)); // 5 pt: placed again
    EXPECT_EQ(manager.window()->anchoredFieldTopAX(), 505);
    EXPECT_EQ(manager.window()->frameWrites(), writes + 1);

    // New text after the caret with the field moved by 1 pt: no placement.
    show(kField.translated(0, 6), QStringLiteral("Dear Sam, "), QStringLiteral("thanks for"), QStringLiteral("Best"));
    EXPECT_EQ(manager.window()->anchoredFieldTopAX(), 505);

    // A refused placement on a shown bubble leaves it where it was.
    show(QRectF(100, 505, 2, 40));
    EXPECT_TRUE(onScreen());
    EXPECT_EQ(manager.window()->anchoredFieldTopAX(), 505);
}

TEST_F(BubbleManagerFixture, GhostUpdatesOnlyInAShownMirror)
{
    EXPECT_FALSE(manager.updateGhostText(QStringLiteral("x")));
    show();
    loop.advance(0.1);
    const QRectF frame = manager.window()->panelFrame();
    EXPECT_TRUE(manager.updateGhostText(QString()));
    EXPECT_FALSE(ghostFlag());
    EXPECT_EQ(manager.window()->panelFrame(), frame);
    EXPECT_TRUE(manager.updateGhostText(QStringLiteral("a much longer suggestion that wraps onto a second line of the mirror "
                                                       "and then onto a third one as well, and more")));
    EXPECT_TRUE(ghostFlag());
    EXPECT_GT(manager.window()->panelFrame().height(), frame.height());

    manager.hideImmediately();
    EXPECT_FALSE(manager.updateGhostText(QStringLiteral("x")));
    EXPECT_FALSE(manager.viewController()->mirrorTextView()->blinkActive());
}

TEST_F(BubbleManagerFixture, ABubbleInItsGracePeriodTakesNoGhostAndStillLeavesOnTime)
{
    show();
    loop.advance(0.1);
    manager.hideGraced();
    // Recording a ghost in a bubble about to vanish would leave a shown state with nothing shown.
    EXPECT_FALSE(manager.updateGhostText(QStringLiteral("late")));
    EXPECT_FALSE(ghostFlag());
    loop.advance(0.1);
    // A show for a field that cannot anchor the bubble must not keep the old one up for good.
    show(QRectF(100, 500, 2, 40));
    EXPECT_TRUE(onScreen());
    loop.advance(0.149);
    EXPECT_TRUE(onScreen());
    loop.advance(0.002);
    EXPECT_FALSE(onScreen());
    EXPECT_FALSE(sessionFlag());
}

TEST_F(BubbleManagerFixture, AnimatedHideEndsTheSessionAtOnceAndClearsTheGhostFlagWhenFaded)
{
    show();
    loop.advance(0.1);
    manager.hideAnimated();
    EXPECT_FALSE(manager.isFieldMirrorPersisting());
    EXPECT_FALSE(sessionFlag());
    EXPECT_TRUE(ghostFlag());
    loop.advance(0.1);
    EXPECT_FALSE(onScreen());
    EXPECT_FALSE(ghostFlag());
    EXPECT_FALSE(manager.viewController()->mirrorTextView()->caretContentRect()); // content reset

    // A show during the fade brings the bubble back and keeps its content.
    show();
    loop.advance(0.1);
    manager.hideAnimated();
    loop.advance(0.03);
    show();
    loop.advance(0.2);
    EXPECT_TRUE(onScreen());
    EXPECT_EQ(manager.window()->alpha(), 1);
    EXPECT_TRUE(ghostFlag());
    EXPECT_TRUE(manager.viewController()->mirrorTextView()->caretContentRect());
}

TEST_F(BubbleManagerFixture, KeystrokesKeepTheCaretSolid)
{
    show();
    BubbleCaretView* caret = manager.viewController()->mirrorTextView()->caretView();
    loop.advance(0.1);
    ASSERT_TRUE(caret->isLit());
    for (int key = 0; key < 10; ++key) {
        for (int step = 0; step < 3; ++step) {
            loop.advance(0.1);
            EXPECT_TRUE(caret->isLit()) << key << " " << step;
        }
        manager.noteKeystroke();
    }
    loop.advance(0.6); // a pause: it blinks again
    EXPECT_FALSE(caret->isLit());
}

TEST_F(BubbleManagerFixture, AppearanceReachesTheBubbleWhenItShows)
{
    manager.applyGhostTextAppearance(GhostTextAppearance(QStringLiteral("#FF0000"), 0.4, true));
    show();
    BubbleOverlayViewController* content = manager.viewController();
    EXPECT_EQ(content->customTextColor(), QColor(255, 0, 0));
    EXPECT_TRUE(content->ghostBold());

    manager.applyGhostTextAppearance(GhostTextAppearance(QStringLiteral("not a colour"), 0.4, false));
    EXPECT_EQ(content->customTextColor(), std::nullopt);
    EXPECT_FALSE(content->ghostBold());

    // Reduce transparency: followed on the display-options change, and forced without compositing.
    bool reduce = false;
    manager.reduceTransparency = [&] { return reduce; };
    reduce = true;
    manager.handleAccessibilityDisplayChange();
    EXPECT_TRUE(content->look().reduceTransparency);
    reduce = false;
    windowing.compositing = false;
    manager.handleAccessibilityDisplayChange();
    EXPECT_TRUE(content->look().reduceTransparency);
    windowing.compositing = true;
    manager.hideImmediately();
    manager.handleAccessibilityDisplayChange(); // hidden: nothing happens
    EXPECT_TRUE(content->look().reduceTransparency);
}

TEST_F(BubbleManagerFixture, ThePanelIsPinnedToTheScheme)
{
    manager.scheme = [] { return BubbleScheme::dark; };
    show();
    EXPECT_EQ(manager.window()->appearance, BubbleScheme::dark);
    EXPECT_EQ(manager.viewController()->look().scheme, BubbleScheme::dark);
}

TEST_F(BubbleManagerFixture, ScreenChangeDropsThePanelAndTheNextShowMakesANewOne)
{
    show();
    loop.advance(0.1);
    manager.destroyWindowForScreenChange();
    EXPECT_EQ(manager.window(), nullptr);
    EXPECT_EQ(manager.viewController(), nullptr);
    EXPECT_FALSE(sessionFlag());
    EXPECT_FALSE(ghostFlag());
    EXPECT_FALSE(manager.isFieldMirrorPersisting());
    show();
    EXPECT_TRUE(onScreen());
}

TEST_F(BubbleManagerFixture, CoordinatorHooksReachTheManager)
{
    qb::platform::FakeOverlaySystemEvents events;
    PresentationCoordinator coordinator{flags};
    manager.installCoordinatorHooks(coordinator);
    coordinator.installSystemEventMonitors(events);

    show(kField, lines(20), QStringLiteral("ghost"));
    loop.advance(0.1);
    EXPECT_TRUE(coordinator.isBubbleVisible());
    EXPECT_TRUE(coordinator.isFieldMirrorPersisting());

    // A scroll over the panel scrolls the mirror; elsewhere it does nothing.
    BubbleMirrorTextView* text = manager.viewController()->mirrorTextView();
    const QRectF panel = manager.window()->frameGlobal();
    events.emitScroll({40, panel.center() + QPointF(0, panel.height())});
    EXPECT_FALSE(text->manualScrollActive());
    events.emitScroll({40, panel.center()});
    EXPECT_TRUE(text->manualScrollActive());

    // Focus lost ends the mirror with the grace; a type-through only clears its ghost.
    coordinator.hide(HideReason::textChanged, false);
    EXPECT_TRUE(onScreen());
    EXPECT_FALSE(ghostFlag());
    coordinator.hide(HideReason::focusLost, false);
    EXPECT_TRUE(onScreen());
    loop.advance(0.3);
    EXPECT_FALSE(onScreen());
    EXPECT_FALSE(coordinator.isBubbleVisible());
}

TEST(BubbleOverlayManagerHooks, DoNothingOnceTheManagerIsGone)
{
    qb::base::ManualMainLoop loop;
    qb::platform::FakeOverlayWindowing windowing;
    OverlayVisibilityMirror flags;
    PresentationCoordinator coordinator{flags};
    {
        BubbleOverlayManager manager{loop, windowing, flags};
        manager.installCoordinatorHooks(coordinator);
    }
    EXPECT_FALSE(coordinator.isBubbleVisible());
    EXPECT_FALSE(coordinator.scrollFieldMirror(QPointF(), 1));
    coordinator.hide(HideReason::focusLost, true); // no crash
}
