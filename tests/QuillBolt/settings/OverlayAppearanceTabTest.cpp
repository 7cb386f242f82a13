// The display tab: what its controls write, and what it shows for each colour mode.
#include "QuillBolt/settings/GhostTextPreviewTiles.h"
#include "QuillBolt/settings/OverlayAppearanceTab.h"
#include "QuillBolt/settings/SettingsControls.h"
#include "QuillBolt/stores/LoginItemService.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>

namespace qb::app {
namespace {

using G = GhostTextColorPreset;
using Tab = OverlayAppearanceTab;

class OverlayAppearanceTabTest : public ::testing::Test {
protected:
    OverlayAppearanceTabTest() : settings(defaults, loginItems, QString(), ModelCatalogFiles{}) {}
    double storedVisibility() { return defaults.doubleValue(QStringLiteral("quillbolt.ghostTextVisibility")); }

    base::UserDefaults defaults;
    FakeLoginItemService loginItems;
    SettingsManager settings;
};

TEST_F(OverlayAppearanceTabTest, ChoosingAColourMakesFaintGhostTextOpaque)
{
    const std::pair<double, double> rows[] = {{0.4, 1.0}, {0.1, 1.0}, {0.2, 1.0}, {0.84, 1.0},
                                              {0.85, 0.85}, {0.9, 0.9}, {1.0, 1.0}, {1.5, 1.5}};
    for (const auto& [before, after] : rows) {
        settings.setGhostTextVisibility(before);
        Tab::selectPreset(settings, G::amber);
        EXPECT_EQ(settings.ghostTextColorMode(), "amber");
        EXPECT_DOUBLE_EQ(storedVisibility(), after) << before;
    }
    // Automatic goes back to 0.4, but only when coming from another mode.
    Tab::selectAutomatic(settings);
    EXPECT_EQ(settings.ghostTextColorMode(), "automatic");
    EXPECT_DOUBLE_EQ(storedVisibility(), 0.4);
    settings.setGhostTextVisibility(0.7);
    Tab::selectAutomatic(settings);
    EXPECT_DOUBLE_EQ(storedVisibility(), 0.7);
}

TEST_F(OverlayAppearanceTabTest, CustomColourIsKeptAcrossModes)
{
    EXPECT_EQ(Tab::customColorWellColor(settings), QColor(0x00, 0x72, 0xB2)); // nothing stored: the default hex
    Tab::pickCustomColor(settings, QColor(255, 0, 0));
    EXPECT_EQ(settings.ghostTextCustomColorHex(), "#FF0000");
    EXPECT_EQ(settings.ghostTextColorMode(), "custom");
    EXPECT_DOUBLE_EQ(storedVisibility(), 1.0);
    Tab::selectPreset(settings, G::green);
    Tab::selectAutomatic(settings);
    EXPECT_EQ(settings.ghostTextCustomColorHex(), "#FF0000");
    EXPECT_EQ(Tab::customColorWellColor(settings), QColor(255, 0, 0));
    // A colour without an sRGB form keeps the stored hex, yet still selects the custom colour.
    Tab::pickCustomColor(settings, QColor());
    EXPECT_EQ(settings.ghostTextCustomColorHex(), "#FF0000");
    EXPECT_EQ(settings.ghostTextColorMode(), "custom");
    settings.setGhostTextCustomColorHex(QStringLiteral("#12"));
    EXPECT_EQ(Tab::customColorWellColor(settings), QColor(0x8E, 0x8E, 0x93));
}

TEST_F(OverlayAppearanceTabTest, SpokenPercentage)
{
    const std::pair<double, int> rows[] = {{0.4, 40}, {0.1, 20}, {0.2, 20}, {0.45, 45}, {0.455, 46}, {1.0, 100}, {3.0, 100}};
    for (const auto& [v, percent] : rows)
        EXPECT_EQ(Tab::visibilityPercent(v), percent) << v;
}

TEST_F(OverlayAppearanceTabTest, ViewFollowsTheModeWhoeverChangesIt)
{
    Tab tab(settings);
    const struct {
        const char* mode;
        int selectedPreset; // -1 none, -2 Automatic
        bool inUse;
        int sliderMax;
        const char* maxCaption;
        bool resetEnabled;
    } rows[] = {
        {"automatic", -2, false, 8, "Strong", false},
        {"pink", 6, false, 10, "Solid", true},
        {"custom", -1, true, 10, "Solid", true},
        {"purple", -1, false, 10, "Solid", true},
    };
    for (const auto& r : rows) {
        settings.setGhostTextColorMode(r.mode); // as the general tab or a reset would
        EXPECT_EQ(tab.automaticSwatch()->isSelected(), r.selectedPreset == -2) << r.mode;
        EXPECT_FALSE(tab.automaticSwatch()->showsCheckWhenSelected());
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(tab.presetSwatches()[std::size_t(i)]->isSelected(), i == r.selectedPreset) << r.mode << i;
            EXPECT_TRUE(tab.presetSwatches()[std::size_t(i)]->showsCheckWhenSelected());
        }
        EXPECT_EQ(!tab.inUseLabel()->isHidden(), r.inUse) << r.mode;
        EXPECT_EQ(tab.opacitySlider()->maximum(), r.sliderMax) << r.mode;
        EXPECT_EQ(tab.opacitySlider()->minimum(), 2);
        EXPECT_EQ(tab.opacityMaximumLabel()->text(), r.maxCaption) << r.mode;
        EXPECT_EQ(tab.resetButton()->isEnabled(), r.resetEnabled) << r.mode;
    }
    EXPECT_EQ(tab.presetSwatches()[1]->accessibleName(), "Sky Blue, colorblind-friendly");
    EXPECT_EQ(tab.automaticSwatch()->accessibleName(), "Automatic, matches your text color");
}

TEST_F(OverlayAppearanceTabTest, ControlsWriteTheSettingsAndTheResetRestoresThem)
{
    Tab tab(settings);
    EXPECT_FALSE(tab.resetButton()->isEnabled());
    EXPECT_EQ(tab.opacitySlider()->accessibleDescription(), "40 percent");

    tab.presetSwatches()[4]->click(); // Amber
    EXPECT_EQ(settings.ghostTextColorMode(), "amber");
    EXPECT_DOUBLE_EQ(settings.ghostTextVisibility(), 1.0);
    EXPECT_EQ(tab.opacitySlider()->value(), 10);
    EXPECT_TRUE(tab.previewTiles()->lightTile()->tile().warning);

    tab.opacitySlider()->setValue(9);
    EXPECT_DOUBLE_EQ(storedVisibility(), 0.9);
    tab.boldSwitch()->click();
    EXPECT_TRUE(settings.ghostTextBold());
    EXPECT_TRUE(tab.previewTiles()->darkTile()->tile().bold);

    tab.automaticSwatch()->click();
    EXPECT_EQ(settings.ghostTextColorMode(), "automatic");
    EXPECT_EQ(tab.opacitySlider()->maximum(), 8);
    EXPECT_EQ(tab.opacitySlider()->value(), 4);
    EXPECT_TRUE(tab.resetButton()->isEnabled()); // bold is still on
    settings.setGhostTextCustomColorHex(QStringLiteral("#FF0000"));
    tab.resetButton()->click();
    EXPECT_FALSE(settings.ghostTextBold());
    EXPECT_DOUBLE_EQ(storedVisibility(), 0.4);
    EXPECT_EQ(settings.ghostTextCustomColorHex(), "#FF0000");
    EXPECT_FALSE(tab.resetButton()->isEnabled());

    // Within 0.001 of 0.4 counts as the default; 0.45 does not.
    settings.setGhostTextVisibility(0.2 + 2 * 0.1);
    EXPECT_FALSE(tab.resetButton()->isEnabled());
    settings.setGhostTextVisibility(0.45);
    EXPECT_TRUE(tab.resetButton()->isEnabled());
    EXPECT_EQ(tab.opacitySlider()->accessibleDescription(), "45 percent");
}

} // namespace
} // namespace qb::app
