#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/fakes/FakeOverlaySystemEvents.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace qb::core;

namespace {

struct CoordinatorFixture : ::testing::Test {
    qb::base::ManualMainLoop loop;
    qb::platform::FakeOverlaySystemEvents events;
    OverlayVisibilityMirror mirror;
    PresentationCoordinator coordinator{mirror};
    QStringList calls;
    bool inlineVisible = false;
    bool bubbleVisible = false;
    bool mirrorPersisting = false;

    void SetUp() override
    {
        auto record = [this](const char* name) { return [this, name] { calls << QString::fromLatin1(name); }; };
        coordinator.hideInlineImmediately = record("inline");
        coordinator.hideInlineAnimated = record("inlineAnimated");
        coordinator.hideBubbleImmediately = record("bubble");
        coordinator.hideBubbleAnimated = record("bubbleAnimated");
        coordinator.hideBubbleGraced = record("bubbleGraced");
        coordinator.clearFieldMirrorGhost = record("clearGhost");
        coordinator.setVisibleSuggestionBundleID = [this](std::optional<QString> id) {
            calls << (QStringLiteral("bundle=") + id.value_or(QStringLiteral("none")));
        };
        coordinator.isInlineVisible = [this] { return inlineVisible; };
        coordinator.isBubbleVisible = [this] { return bubbleVisible; };
        coordinator.isFieldMirrorPersisting = [this] { return mirrorPersisting; };
        coordinator.hopToMain = [this](std::function<void()> fn) { loop.post(std::move(fn)); };
    }
};

} // namespace

TEST(HideReasons, ThirtyFourNamesRoundTripAndNothingElseParses)
{
    for (int i = 0; i < kHideReasonCount; ++i)
        EXPECT_EQ(hideReasonFromName(hideReasonName(HideReason(i))), HideReason(i));
    EXPECT_EQ(hideReasonName(HideReason::abstainAfterPartial), QStringLiteral("abstainAfterPartial"));
    EXPECT_EQ(hideReasonFromName(QStringLiteral("FocusLost")), std::nullopt);
    EXPECT_EQ(hideReasonFromName(QString()), std::nullopt);
    EXPECT_EQ(PresentationState::shown(OverlayStyle::inline_).description(), QStringLiteral("shown(inline)"));
}

TEST_F(CoordinatorFixture, BubbleHalfFollowsThePersistingMirrorRules)
{
    struct Case {
        bool persisting;
        HideReason reason;
        bool animated;
        QStringList expected;
    };
    const Case cases[] = {
        {true, HideReason::acceptSync, false, {"inline", "bundle=none"}},
        {true, HideReason::textChanged, false, {"inline", "clearGhost", "bundle=none"}},
        {true, HideReason::appSwitch, true, {"inlineAnimated", "bubbleGraced", "bundle=none"}},
        {true, HideReason::engineStop, true, {"inlineAnimated", "bubbleAnimated", "bundle=none"}},
        {false, HideReason::appSwitch, false, {"inline", "bubble", "bundle=none"}},
        {false, HideReason::acceptSync, true, {"inlineAnimated", "bubbleAnimated", "bundle=none"}},
    };
    for (const Case& c : cases) {
        calls.clear();
        mirrorPersisting = c.persisting;
        mirror.setBubbleVisible(true);
        mirror.setFieldMirrorWindowVisible(true);
        coordinator.hide(c.reason, c.animated);
        EXPECT_EQ(calls, c.expected) << hideReasonName(c.reason).toStdString();
        EXPECT_EQ(coordinator.state(), PresentationState::hidden(c.reason));
        // Only the accept path under a persisting mirror touches the mirror flags directly.
        const bool acceptOnMirror = c.persisting && c.reason == HideReason::acceptSync;
        EXPECT_EQ(mirror.flags().bubbleVisible, !acceptOnMirror);
        EXPECT_TRUE(mirror.flags().fieldMirrorWindowVisible);
    }
}

TEST_F(CoordinatorFixture, PlausibilityStreakReplacesImplausibleCaretsUntilTheFifth)
{
    const QRectF shown(100, 100, 2, 10);
    EXPECT_EQ(coordinator.plausibleCursorBounds(std::nullopt), std::nullopt);
    EXPECT_EQ(coordinator.plausibleCursorBounds(QRectF(0, 0, 2, 15)), QRectF(0, 0, 2, 15)); // no reference yet
    coordinator.lastShownCursorBounds = shown;

    struct Step {
        double height;
        bool accepted;
        int streak;
    };
    const Step steps[] = {
        {20, true, 0},   // ratio 2.0: a zoom
        {4.3, true, 0},  // 0.43
        {12.9, true, 0}, // within 0.3 of 1
        {15, false, 1}, {15, false, 2}, {4.2, false, 3}, {15, false, 4},
        {15, true, 0},   // the fifth implausible one becomes the reference
    };
    for (const Step& s : steps) {
        const QRectF candidate(5, 5, 2, s.height);
        const auto result = coordinator.plausibleCursorBounds(candidate);
        EXPECT_EQ(result, s.accepted ? candidate : shown) << s.height;
        EXPECT_EQ(coordinator.plausibleCursorRejectStreak, s.streak) << s.height;
    }
    EXPECT_EQ(coordinator.lastShownCursorBounds, QRectF(5, 5, 2, 15));
    EXPECT_EQ(coordinator.plausibleCursorBounds(std::nullopt), QRectF(5, 5, 2, 15));
}

TEST_F(CoordinatorFixture, ScrollAndDragHideTheInlinePanelOnALaterTurn)
{
    coordinator.installSystemEventMonitors(events);
    coordinator.installSystemEventMonitors(events);
    EXPECT_EQ(events.installs, 4);

    // Only a non-persisting bubble is visible: a scroll changes nothing.
    bubbleVisible = true;
    events.emitScroll({3, {10, 10}});
    loop.runUntilIdle();
    EXPECT_TRUE(calls.isEmpty());

    bubbleVisible = false;
    inlineVisible = true;
    events.emitDrag({3, -3});
    loop.runUntilIdle();
    EXPECT_TRUE(calls.isEmpty());
    events.emitDrag({0, -6});
    EXPECT_TRUE(calls.isEmpty()); // deferred
    loop.runUntilIdle();
    EXPECT_EQ(calls, (QStringList{"inline", "bundle=none"}));
    EXPECT_EQ(coordinator.state(), PresentationState::hidden(HideReason::windowDrag));

    // With a visible bubble the inline-only hide leaves the state and the bundle alone.
    calls.clear();
    bubbleVisible = true;
    events.emitScroll({1, {}});
    loop.runUntilIdle();
    EXPECT_EQ(calls, (QStringList{"inline"}));
    EXPECT_EQ(coordinator.state(), PresentationState::hidden(HideReason::windowDrag));

    // A persisting mirror takes the scroll itself.
    QPointF scrolledAt;
    coordinator.scrollFieldMirror = [&](QPointF p, double) { scrolledAt = p; return true; };
    mirrorPersisting = true;
    events.emitScroll({2, {40, 50}});
    loop.runUntilIdle();
    EXPECT_EQ(scrolledAt, QPointF(40, 50));
}

TEST_F(CoordinatorFixture, ScreenChangeClearsMirrorAndDestroysBothWindows)
{
    coordinator.destroyInlineWindowForScreenChange = [this] { calls << QStringLiteral("destroyInline"); };
    coordinator.destroyBubbleWindowForScreenChange = [this] { calls << QStringLiteral("destroyBubble"); };
    events.refuseDragMonitor = true;
    coordinator.installSystemEventMonitors(events);
    mirror.setInlineVisible(true);
    mirror.setBubbleVisible(true);
    coordinator.setState(PresentationState::shown(OverlayStyle::inline_));
    events.emitScreenChange();
    EXPECT_FALSE(mirror.flags().inlineVisible);
    EXPECT_FALSE(mirror.flags().bubbleVisible);
    EXPECT_EQ(calls, (QStringList{"bundle=none", "destroyInline", "bundle=none", "destroyBubble"}));
    EXPECT_EQ(coordinator.state(), PresentationState::hidden(HideReason::screenConfigChanged));
}
