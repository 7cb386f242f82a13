// The accept guards and the accept bookkeeping, driven directly on the handlers.
#include "KeyScenarioFixture.h"

namespace qb::core::testing {
namespace {

TEST(CoverTest, CoveringWindowsAndTheLargestSingleCoverage)
{
    const int own = 100;
    const int saver = 1000;
    const double screen = 1000 * 1000;
    auto window = [](std::optional<int> pid, QRectF r, std::optional<double> alpha = 1.0, std::optional<int> layer = 0) {
        platform::WindowInfo w;
        w.ownerPid = pid;
        w.bounds = r;
        w.alpha = alpha;
        w.layer = layer;
        return w;
    };
    const QRectF r(0, 0, 100, 100);
    EXPECT_TRUE(KeyHandlers::coveringWindowRect(window(7, r), own, saver, screen));
    EXPECT_FALSE(KeyHandlers::coveringWindowRect(window(own, r), own, saver, screen));
    EXPECT_FALSE(KeyHandlers::coveringWindowRect(window(std::nullopt, r), own, saver, screen));
    EXPECT_FALSE(KeyHandlers::coveringWindowRect(window(7, r, 0.1), own, saver, screen));
    EXPECT_TRUE(KeyHandlers::coveringWindowRect(window(7, r, std::nullopt, std::nullopt), own, saver, screen));
    EXPECT_FALSE(KeyHandlers::coveringWindowRect(window(7, r, 1.0, saver), own, saver, screen));
    EXPECT_FALSE(KeyHandlers::coveringWindowRect(window(7, QRectF(0, 0, 1000, 850)), own, saver, screen));

    const QRectF ghost(0, 0, 100, 20);
    EXPECT_DOUBLE_EQ(KeyHandlers::maxCoveredFraction(ghost, {QRectF(0, 0, 50, 20)}), 0.5);
    EXPECT_DOUBLE_EQ(KeyHandlers::maxCoveredFraction(ghost, {QRectF(0, 0, 30, 20), QRectF(60, 0, 30, 20)}), 0.3);
    EXPECT_EQ(KeyHandlers::maxCoveredFraction(QRectF(0, 0, 0, 20), {QRectF(0, 0, 50, 20)}), 0.0);
}

class AcceptBookkeeping : public KeyScenario {
protected:
    core::AcceptBookkeeping accept() const { return gate->read([](const TapGate::State& s) { return s.accept; }); }
};

TEST_F(AcceptBookkeeping, FailedPressOnlyExtendsARunningCooldown)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    desk.pressKey(platform::keycode::tab);
    loop.runUntilIdle();
    const double acceptedAt = loop.now();
    ASSERT_EQ(accept().lastAcceptKeyAt, acceptedAt);

    // Handled 0.2 s later with nothing to accept: the shield starts at the failed press.
    loop.advance(0.2);
    host.ghost = true;
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    EXPECT_EQ(accept().lastAcceptKeyAt, loop.now());
    EXPECT_EQ(accept().spamShieldStartedAt, loop.now());

    // Handled 0.5 s after the last: only the remembered values come back.
    const auto before = accept();
    loop.advance(0.5);
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    EXPECT_EQ(accept().lastAcceptKeyAt, before.lastAcceptKeyAt);
    EXPECT_EQ(accept().spamShieldStartedAt, before.spamShieldStartedAt);

    // Different modifiers never extend it.
    loop.advance(0.1);
    handlers->handleAcceptAll(48, 0x20000, gate->keystrokeSeq());
    EXPECT_EQ(accept().lastAcceptKeyAt, before.lastAcceptKeyAt);
    EXPECT_EQ(host.usage.size(), 1u);
}

TEST_F(AcceptBookkeeping, AnchorRuleRetiresAGhostTheFieldContradicts)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    host.observedTail = QStringLiteral("Goodbye ");
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    EXPECT_EQ(fieldText(), QStringLiteral("Hello "));
    EXPECT_EQ(host.hides, std::vector<HideReason>{HideReason::staleGhostAnchorMismatch});

    // On a text-authority surface the field's tail is not the judge.
    host.hides.clear();
    host.authority = true;
    showGhost(QStringLiteral("world"));
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world "));
}

TEST_F(AcceptBookkeeping, GhostMostlyCoveredByAnotherWindowIsNotAccepted)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    auto& own = desk.addOwnApplication(QStringLiteral("QuillBolt"));
    auto& ghostWindow = desk.addWindow(own, QStringLiteral("ghost"), QRectF(10, 500, 100, 40));
    desk.activate(own);
    auto& other = desk.addApplication(QStringLiteral("com.example.Other"), QStringLiteral("Other"));
    auto& cover = desk.addWindow(other, QStringLiteral("cover"), QRectF(0, 490, 400, 300));
    desk.activate(other);
    loop.runUntilIdle();
    host.ghostWindow = GhostWindowGeometry{ghostWindow.number, ghostWindow.frame, 20};
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello "));
    EXPECT_TRUE(host.ghost); // the ghost stays; only the press is dropped

    // Moved mostly out from under the ghost: the accept goes ahead.
    desk.moveWindow(cover, QRectF(60, 490, 400, 300));
    loop.runUntilIdle();
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world "));
}

} // namespace
} // namespace qb::core::testing
