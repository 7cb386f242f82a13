#pragma once
// The display tab: how ghost text looks in other applications' fields — its colour (Automatic,
// one of seven presets or a custom colour), its visibility (opacity) and its weight — with a live
// preview on a light and a dark field. It reads and writes only the four ghost-text settings of
// the settings store and keeps no state: every control and the preview are redrawn from those
// settings whenever one of them changes, whoever changed it. It posts nothing; the host learns of
// each write through the user-defaults domain. Main thread.
#include "QuillBolt/settings/GhostTextColorPreset.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QSlider;
class QColorDialog;

namespace qb::app {

class GhostTextPreviewTiles;
class NativeSwitch;

// One round colour button of the colour row: 26 across, a 2-wide accent ring 3 beyond it while
// selected, a white check mark on selected presets, hit area 6 beyond its frame.
class GhostSwatch final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 26;
    static constexpr int kHitOutset = 6;

    // `symbol`: drawn in the middle (the Automatic swatch's "textformat"); empty for plain colours.
    GhostSwatch(const QString& symbol, const QColor& fill, bool showsCheckWhenSelected,
                const QString& accessibilityName, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool showsCheckWhenSelected() const { return m_showsCheck; }
    // The fill; an invalid colour paints the control colour of the palette.
    const QColor& fill() const { return m_fill; }
    QSize sizeHint() const override { return {kDiameter + 2 * kHitOutset, kDiameter + 2 * kHitOutset}; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString m_symbol;
    QColor m_fill;
    bool m_showsCheck;
    bool m_selected = false;
};

class OverlayAppearanceTab final : public QWidget {
    Q_OBJECT
public:
    explicit OverlayAppearanceTab(SettingsManager& settings, QWidget* parent = nullptr);
    ~OverlayAppearanceTab() override;

    // --- What the controls do ---------------------------------------------------------------------
    // Automatic: back to visibility 0.4 unless Automatic is already chosen, then the mode.
    static void selectAutomatic(SettingsManager& settings);
    // A preset: the mode, then raiseVisibilityForColor.
    static void selectPreset(SettingsManager& settings, GhostTextColorPreset preset);
    // An explicit colour is drawn fully opaque unless the effective visibility is 0.85 or more.
    static void raiseVisibilityForColor(SettingsManager& settings);
    // The colour well's write: the colour's hex when it has one, then mode "custom" and
    // raiseVisibilityForColor (both also when the colour has no hex).
    static void pickCustomColor(SettingsManager& settings, const QColor& color);
    // The colour well's read: the stored custom hex, or the system grey when it does not parse.
    static QColor customColorWellColor(const SettingsManager& settings);
    // The slider's spoken value: 20 up to and including 0.2, else min(v, 1) × 100 rounded half
    // away from zero.
    static int visibilityPercent(double storedVisibility);
    // 0.8 in Automatic mode (the field's own colour never goes above it), 1.0 otherwise.
    static double sliderMaximum(const QString& mode);
    // "Strong" in Automatic mode, "Solid" otherwise.
    static QString opacityMaximumCaption(const QString& mode);

    // --- Parts, for the owner and for tests ---------------------------------------------------------
    GhostSwatch* automaticSwatch() const { return m_automatic; }
    const std::vector<GhostSwatch*>& presetSwatches() const { return m_presets; }
    GhostTextPreviewTiles* previewTiles() const { return m_preview; }
    QSlider* opacitySlider() const { return m_slider; }
    QLabel* opacityMaximumLabel() const { return m_sliderMaxCaption; }
    QLabel* inUseLabel() const { return m_inUse; }
    QAbstractButton* customColorWell() const { return m_well; }
    NativeSwitch* boldSwitch() const { return m_bold; }
    QAbstractButton* resetButton() const { return m_reset; }

    // Redraws everything from the settings (called on every change of the four settings).
    void refresh();

private:
    void openColorDialog();

    SettingsManager& m_settings;
    GhostTextPreviewTiles* m_preview = nullptr;
    GhostSwatch* m_automatic = nullptr;
    std::vector<GhostSwatch*> m_presets;
    QLabel* m_inUse = nullptr;
    QAbstractButton* m_well = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_sliderMaxCaption = nullptr;
    NativeSwitch* m_bold = nullptr;
    QAbstractButton* m_reset = nullptr;
    QColorDialog* m_dialog = nullptr;
    std::vector<base::Subscription> m_subscriptions;
};

} // namespace qb::app
