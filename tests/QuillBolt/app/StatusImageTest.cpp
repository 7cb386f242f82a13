// The status icon: when it is dimmed and badged, and the composed pixels (the base at 35 %
// opacity, the ring cleared around the badge, the badge drawn at full opacity).
#include "QuillBolt/app/StatusImage.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace qb::app {
namespace {

using Kind = EngineHealth::Kind;

TEST(StatusImageTest, FlagsFollowPauseFrontmostAppAndHealth)
{
    constexpr double now = 1.7e9;
    struct Case {
        const char* name;
        StatusInputs in;
        StatusFlags expected;
    };
    const EngineHealth healthy = EngineHealth::of(Kind::healthy);
    const std::vector<Case> cases = {
        {"nothing holds it back", {true, healthy, std::nullopt, now, false}, {false, false}},
        {"pause running", {true, healthy, now + 1, now, false}, {true, false}},
        {"pause ended but not cleared", {true, healthy, now - 1, now, false}, {false, false}},
        {"pause ending exactly now", {true, healthy, now, now, false}, {false, false}},
        {"frontmost app switched off", {true, healthy, std::nullopt, now, true}, {true, false}},
        {"before onboarding no badge", {false, EngineHealth::modelNotLoaded(std::nullopt), std::nullopt, now, false}, {false, false}},
        {"no model", {true, EngineHealth::modelNotLoaded(QStringLiteral("x")), std::nullopt, now, false}, {false, true}},
        {"permission missing", {true, EngineHealth::of(Kind::accessibilityRevoked), std::nullopt, now, false}, {false, true}},
        {"low memory", {true, EngineHealth::of(Kind::lowMemory), std::nullopt, now, false}, {false, true}},
        {"sleeping", {true, EngineHealth::of(Kind::modelSleeping), std::nullopt, now, false}, {false, false}},
        {"loading", {true, EngineHealth::of(Kind::modelLoading), std::nullopt, now, false}, {false, false}},
        {"paused health", {true, EngineHealth::paused(true), std::nullopt, now, false}, {false, false}},
        {"dimmed and badged", {true, EngineHealth::of(Kind::lowMemory), now + 5, now, true}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusFlags(c.in), c.expected);
    }
}

QImage solidBase(QSizeF points, qreal dpr)
{
    QImage image(QSize(int(points.width() * dpr), int(points.height() * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::black);
    return image;
}

// The badge symbol of these tests: a filled square over the badge rectangle.
void squareBadge(QPainter& p, const QRectF& rect)
{
    p.fillRect(rect, Qt::black);
}

int alphaAt(const QImage& image, QPointF points)
{
    const qreal dpr = image.devicePixelRatio();
    return qAlpha(image.pixel(int(points.x() * dpr), int(points.y() * dpr)));
}

TEST(StatusImageTest, ComposedPixelsShowOpacityRingAndBadge)
{
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        const QSizeF size(22, 22);
        const QImage base = solidBase(size, dpr);
        // Badge square: x, y in 11 … 22; the ring reaches 1.5 points further out.
        const QPointF basePixel(3, 3), ringPixel(10.3, 16.5), badgeCentre(16.5, 16.5);

        const QImage dimmed = composeStatusImage(base, {true, false}, squareBadge);
        EXPECT_NEAR(alphaAt(dimmed, basePixel), 0.35 * 255, 1.5);
        EXPECT_NEAR(alphaAt(dimmed, badgeCentre), 0.35 * 255, 1.5);

        const QImage badged = composeStatusImage(base, {false, true}, squareBadge);
        EXPECT_EQ(alphaAt(badged, basePixel), 255);
        EXPECT_EQ(alphaAt(badged, ringPixel), 0);
        EXPECT_EQ(alphaAt(badged, badgeCentre), 255);
        EXPECT_EQ(alphaAt(badged, QPointF(16.5, 8.5)), 255); // above the ring: untouched

        const QImage both = composeStatusImage(base, {true, true}, squareBadge);
        EXPECT_NEAR(alphaAt(both, basePixel), 0.35 * 255, 1.5);
        EXPECT_EQ(alphaAt(both, ringPixel), 0);
        EXPECT_EQ(alphaAt(both, badgeCentre), 255);

        // No badge symbol: the ring and the disc stay cleared.
        const QImage empty = composeStatusImage(base, {false, true}, {});
        EXPECT_EQ(alphaAt(empty, badgeCentre), 0);
    }
    const QImage base = solidBase(QSizeF(22, 22), 1);
    EXPECT_EQ(composeStatusImage(base, {false, false}, squareBadge), base);
    EXPECT_EQ(badgeRect(QSizeF(22, 22)), QRectF(11, 11, 11, 11));
}

TEST(StatusImageTest, ShippedArtworkCarriesTheBadgeSymbol)
{
    const QImage plain = statusItemImage({false, false}, QSizeF(22, 22), 2);
    ASSERT_FALSE(plain.isNull()) << "icons/MenuBarIcon.svg is missing from the build's share/quillbolt";
    const QImage badged = statusItemImage({false, true}, QSizeF(22, 22), 2);
    // The shipped badge is a filled disc: a point inside it, left of its mark, is opaque.
    EXPECT_GT(alphaAt(badged, QPointF(13.2, 16.5)), 200);
    EXPECT_EQ(alphaAt(badged, QPointF(10.3, 16.5)), 0);
    const QImage dimmed = statusItemImage({true, false}, QSizeF(22, 22), 2);
    int maxPlain = 0, maxDimmed = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            maxPlain = std::max(maxPlain, qAlpha(plain.pixel(x, y)));
            maxDimmed = std::max(maxDimmed, qAlpha(dimmed.pixel(x, y)));
        }
    EXPECT_EQ(maxPlain, 255);
    EXPECT_NEAR(maxDimmed, 0.35 * 255, 1.5);
}

} // namespace
} // namespace qb::app
