#include "AutoCompleteCore/overlay/GhostTextAppearance.h"

#include <gtest/gtest.h>

using qb::core::GhostTextAppearance;

TEST(GhostTextAppearance, HexParsingAndFormatting)
{
    const auto orange = GhostTextAppearance::color(QStringLiteral("  #ff8800 "));
    ASSERT_TRUE(orange);
    EXPECT_EQ(orange->rgba(), qRgba(255, 0x88, 0, 255));
    EXPECT_EQ(GhostTextAppearance::color(QStringLiteral("ff8800")), orange);
    for (const char* bad : {"#fff", "#ff88001", "gg8800", "", "#"})
        EXPECT_EQ(GhostTextAppearance::color(QString::fromLatin1(bad)), std::nullopt) << bad;
    EXPECT_EQ(GhostTextAppearance::hexString(QColor(255, 0, 0)), QStringLiteral("#FF0000"));
    EXPECT_EQ(GhostTextAppearance::hexString(QColor(0x1A, 0x2B, 0x3C)), QStringLiteral("#1A2B3C"));
    EXPECT_EQ(GhostTextAppearance::hexString(QColor()), std::nullopt);
}

TEST(GhostTextAppearance, ResolvedColourAndFade)
{
    EXPECT_EQ(GhostTextAppearance(std::nullopt, 0.1, false).visibility, 0.2);
    EXPECT_EQ(GhostTextAppearance(std::nullopt, 1.5, false).visibility, 1.0);

    struct Case {
        GhostTextAppearance appearance;
        std::optional<QColor> field;
        bool contrast;
        QRgb rgb;
        float alpha;
        bool suppressesFade;
    };
    const QRgb grey = QColor(Qt::gray).rgb();
    const Case cases[] = {
        {GhostTextAppearance(std::nullopt, 0.4, false), std::nullopt, false, grey, 0.5f, false},
        {GhostTextAppearance(std::nullopt, 1.0, false), std::nullopt, false, grey, 0.8f, true},
        {GhostTextAppearance(std::nullopt, 1.0, false), QColor(Qt::blue), false, QColor(Qt::blue).rgb(), 0.8f, true},
        {GhostTextAppearance(QStringLiteral("#00ff00"), 0.3, false), QColor(Qt::blue), true, qRgb(0, 255, 0), 0.6f, true},
        {GhostTextAppearance(std::nullopt, 0.3, true), std::nullopt, false, grey, 0.5f, true},
        {GhostTextAppearance(QStringLiteral("nope"), 0.7, false), QColor(Qt::red), false, QColor(Qt::red).rgb(), 0.7f, true},
    };
    for (const Case& c : cases) {
        const QColor color = c.appearance.resolvedColor(c.field, c.contrast);
        EXPECT_EQ(color.rgb(), c.rgb);
        EXPECT_NEAR(color.alphaF(), c.alpha, 0.01);
        EXPECT_EQ(c.appearance.suppressesFade(c.contrast), c.suppressesFade);
    }
}
