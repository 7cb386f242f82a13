// The ghost-text colour presets, the contrast rule and the preview tiles that warn with it.
#include "QuillBolt/settings/GhostTextColorPreset.h"
#include "QuillBolt/settings/GhostTextPreviewTiles.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <gtest/gtest.h>

namespace qb::app {
namespace {

using G = GhostTextColorPreset;

QColor hexColor(const char* hex, double alpha = 1.0)
{
    QColor c(QString::fromLatin1(hex));
    c.setAlphaF(float(alpha));
    return c;
}

TEST(GhostTextColorPresetTest, TableOfPresetsAgreesWithTheSettingsStore)
{
    const struct {
        G preset;
        const char* raw;
        const char* hex;
        const char* accessibility;
    } rows[] = {
        {G::blue, "blue", "#0072B2", "Blue, colorblind-friendly"},
        {G::skyBlue, "skyBlue", "#56B4E9", "Sky Blue, colorblind-friendly"},
        {G::green, "green", "#009E73", "Green, colorblind-friendly"},
        {G::yellow, "yellow", "#F0E442", "Yellow, colorblind-friendly"},
        {G::amber, "amber", "#E69F00", "Amber, colorblind-friendly"},
        {G::orange, "orange", "#D55E00", "Orange, colorblind-friendly"},
        {G::pink, "pink", "#CC79A7", "Pink, colorblind-friendly"},
    };
    ASSERT_EQ(std::size(rows), kAllGhostTextColorPresets.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(kAllGhostTextColorPresets[i], r.preset);
        EXPECT_EQ(rawValue(r.preset), r.raw);
        EXPECT_EQ(hex(r.preset), r.hex);
        EXPECT_EQ(accessibilityName(r.preset), QString::fromUtf8(r.accessibility));
        EXPECT_EQ(ghostTextColorPresetFromRawValue(r.raw), r.preset);
        // The engine's colour for a chosen preset comes from the settings store's own table.
        EXPECT_EQ(SettingsManager::presetColorHex(r.raw), QString::fromLatin1(r.hex)) << r.raw;
        EXPECT_EQ(color(r.preset), hexColor(r.hex)) << r.raw;
    }
    for (const char* other : {"SkyBlue", "skyblue", "sky_blue", " blue", "automatic", "custom", ""})
        EXPECT_EQ(ghostTextColorPresetFromRawValue(other), std::nullopt) << other;
}

TEST(GhostTextColorPresetTest, ContrastFollowsTheLuminanceFormulaOverTheCompositedColour)
{
    const QColor white(Qt::white), black(Qt::black), dark = hexColor("#1E1E1E");
    EXPECT_DOUBLE_EQ(contrastRatio(black, white), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(white, black), 21.0);
    for (const QColor& c : {white, black, dark, color(G::amber)})
        EXPECT_DOUBLE_EQ(contrastRatio(c, c), 1.0);
    EXPECT_DOUBLE_EQ(contrastRatio(hexColor("#000000", 0.0), white), 1.0); // fully transparent
    EXPECT_DOUBLE_EQ(contrastRatio(QColor(), white), 1.0);                // no sRGB form
    EXPECT_DOUBLE_EQ(contrastRatio(black, QColor()), 1.0);
    // The threshold itself takes the linear branch.
    EXPECT_DOUBLE_EQ(relativeLuminance(0.03928, 0.03928, 0.03928), 0.03928 / 12.92);
    EXPECT_NEAR(relativeLuminance(0.0393, 0, 0), 0.2126 * std::pow((0.0393 + 0.055) / 1.055, 2.4), 1e-15);

    // Preset at full opacity on white and on #1E1E1E, to two decimals.
    const struct {
        G preset;
        double onWhite;
        double onDark;
    } rows[] = {
        {G::blue, 5.19, 3.21},  {G::skyBlue, 2.31, 7.22}, {G::green, 3.42, 4.87}, {G::yellow, 1.32, 12.61},
        {G::amber, 2.25, 7.40}, {G::orange, 3.87, 4.31},  {G::pink, 3.06, 5.45},
    };
    for (const auto& r : rows) {
        EXPECT_NEAR(contrastRatio(color(r.preset), white), r.onWhite, 0.005) << rawValue(r.preset).toStdString();
        EXPECT_NEAR(contrastRatio(color(r.preset), dark), r.onDark, 0.005) << rawValue(r.preset).toStdString();
    }
    QColor translucentBlue = color(G::blue);
    translucentBlue.setAlphaF(0.4f);
    EXPECT_NEAR(contrastRatio(translucentBlue, white), 1.82, 0.005);
}

GhostTextAppearanceChoice preset(G g, double visibility, bool bold = false)
{
    return {hex(g), visibility, bold};
}

TEST(GhostTextPreviewTilesTest, AutomaticModeDrawsTheFieldColourAndNeverWarns)
{
    for (const double v : {0.2, 0.4, 0.8, 1.0}) {
        const auto tiles = ghostTextPreviewTiles({std::nullopt, v, false});
        ASSERT_EQ(tiles.size(), 2);
        EXPECT_EQ(tiles[0].title, "On a light field");
        EXPECT_EQ(tiles[1].title, "On a dark field");
        for (const auto& t : tiles) {
            EXPECT_FALSE(t.warning) << v;
            EXPECT_EQ(t.ghostColor.rgb(), t.fieldTextColor.rgb());
            EXPECT_NEAR(t.ghostColor.alphaF(), std::min(v, 0.8), 0.002);
        }
        EXPECT_EQ(tiles[0].ghostColor.rgb(), QColor(Qt::black).rgb());
        EXPECT_EQ(tiles[1].background, hexColor("#1E1E1E"));
    }
}

TEST(GhostTextPreviewTilesTest, WarnsWhereAPresetFallsBelowThreeToOne)
{
    const struct {
        G preset;
        double visibility;
        bool light;
        bool dark;
    } rows[] = {
        {G::blue, 1.0, false, false},   {G::skyBlue, 1.0, true, false}, {G::green, 1.0, false, false},
        {G::yellow, 1.0, true, false},  {G::amber, 1.0, true, false},   {G::orange, 1.0, false, false},
        {G::pink, 1.0, false, false},   {G::green, 0.85, true, false},  {G::pink, 0.85, true, false},
        {G::blue, 0.85, false, true},   {G::yellow, 0.3, true, true},   {G::yellow, 0.4, true, false},
    };
    for (const auto& r : rows) {
        const auto tiles = ghostTextPreviewTiles(preset(r.preset, r.visibility));
        EXPECT_EQ(tiles[0].warning, r.light) << rawValue(r.preset).toStdString() << " " << r.visibility;
        EXPECT_EQ(tiles[1].warning, r.dark) << rawValue(r.preset).toStdString() << " " << r.visibility;
    }
    // A custom black: readable on the light field (21:1), not on the dark one.
    const auto black = ghostTextPreviewTiles({QStringLiteral("#000000"), 1.0, false});
    EXPECT_DOUBLE_EQ(black[0].contrast, 21.0);
    EXPECT_FALSE(black[0].warning);
    EXPECT_NEAR(black[1].contrast, 1.26, 0.005);
    EXPECT_TRUE(black[1].warning);
    EXPECT_EQ(black[1].accessibilityLabel,
              "Preview On a dark field: sample text with a ghost-text suggestion at the current settings. "
              "May be hard to see on this background.");
    EXPECT_EQ(black[0].accessibilityLabel,
              "Preview On a light field: sample text with a ghost-text suggestion at the current settings.");
}

TEST(GhostTextPreviewTilesTest, TileViewsShowTheWarningInPlaceOfTheTitle)
{
    GhostTextPreviewTiles view(preset(G::yellow, 1.0, true));
    view.resize(560, view.sizeHint().height());
    EXPECT_TRUE(view.lightTile()->tile().warning);
    EXPECT_TRUE(view.lightTile()->tile().bold);
    EXPECT_FALSE(view.darkTile()->tile().warning);
    EXPECT_EQ(view.lightTile()->accessibleName(), view.lightTile()->tile().accessibilityLabel);
    EXPECT_GE(view.lightTile()->sizeHint().height(), 42);
    view.setAppearance({std::nullopt, 0.4, false});
    EXPECT_FALSE(view.lightTile()->tile().warning);
    EXPECT_FALSE(view.lightTile()->tile().bold);
}

} // namespace
} // namespace qb::app
