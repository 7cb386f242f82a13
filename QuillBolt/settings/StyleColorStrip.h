#pragma once
// The colour picker row of the style editor: one round swatch per style colour, in palette order.
// A swatch is selected when the bound colorID is exactly its raw value (a colorID that names no
// colour selects none). A click writes the swatch's raw value through the binding, also when it is
// already selected; nothing else writes. Main thread.
#include "QuillBolt/settings/StyleColor.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>

namespace qb::app {

// One swatch: 26 across with a 32 ring when selected, clickable 6 beyond its frame (38 across).
// Tooltip and accessible name: the colour's display name.
class StyleColorSwatch final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 26;
    static constexpr int kHitOutset = 6;

    StyleColorSwatch(StyleColor color, QWidget* parent = nullptr);
    StyleColor styleColor() const { return m_color; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override { return {kDiameter + 2 * kHitOutset, kDiameter + 2 * kHitOutset}; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    StyleColor m_color;
    bool m_selected = false;
};

class StyleColorStrip final : public QWidget {
    Q_OBJECT
public:
    // `write` receives the raw value of every clicked swatch.
    StyleColorStrip(const QString& colorID, std::function<void(const QString&)> write, QWidget* parent = nullptr);

    // The bound value changed: shows it.
    void setColorID(const QString& colorID);
    const QList<StyleColorSwatch*>& swatches() const { return m_swatches; }

private:
    std::function<void(const QString&)> m_write;
    QList<StyleColorSwatch*> m_swatches;
};

} // namespace qb::app
