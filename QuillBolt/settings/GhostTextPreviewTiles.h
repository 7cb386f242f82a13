#pragma once
// The display tab's preview: a sample sentence with a ghost-text continuation drawn as the current
// settings would draw it, on a light and on a dark field. With a preset or custom colour a tile
// whose ghost text would be hard to read (contrast below 3:1 over its background, judged by the
// colour the eye sees) says so in place of its title. Automatic mode never warns. Main thread.
#include "QuillBolt/stores/SettingsManager.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

namespace qb::app {

inline constexpr double kMinimumReadableContrast = 3.0;

struct GhostTextPreviewTile {
    QString title;          // "On a light field", "On a dark field" (localized)
    QColor background;      // white; #1E1E1E
    QColor fieldTextColor;  // black; sRGB grey 0.92
    QColor ghostColor;      // the appearance's colour for this field (increase-contrast off)
    bool bold = false;      // only the ghost part is bold
    bool warning = false;   // a colour is chosen and its contrast here is below 3:1
    double contrast = 0;    // of the ghost colour over the background; 0 in Automatic mode
    QString accessibilityLabel;
};

// The two tiles, light first.
QList<GhostTextPreviewTile> ghostTextPreviewTiles(const GhostTextAppearanceChoice& appearance);

// The typed part and the ghost part of the sample sentence (localized).
QString previewTypedText();
QString previewGhostText();

// One tile: the sample field (13 text, at most two lines, 10 padding, at least 42 high, radius 8,
// 1 border of primary at 8 %) over the caption — the title, or the orange warning row.
class GhostTextPreviewTileView final : public QWidget {
    Q_OBJECT
public:
    explicit GhostTextPreviewTileView(QWidget* parent = nullptr);
    void setTile(const GhostTextPreviewTile& tile);
    const GhostTextPreviewTile& tile() const { return m_tile; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GhostTextPreviewTile m_tile;
};

// The two tiles side by side, 10 apart.
class GhostTextPreviewTiles final : public QWidget {
    Q_OBJECT
public:
    explicit GhostTextPreviewTiles(const GhostTextAppearanceChoice& appearance, QWidget* parent = nullptr);
    void setAppearance(const GhostTextAppearanceChoice& appearance);
    GhostTextPreviewTileView* lightTile() const { return m_light; }
    GhostTextPreviewTileView* darkTile() const { return m_dark; }

private:
    GhostTextPreviewTileView* m_light;
    GhostTextPreviewTileView* m_dark;
};

} // namespace qb::app
