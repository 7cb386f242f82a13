#pragma once
// Drawing shared by the writing and display tabs: the accent colour (grey while the window is
// inactive), the small symbols their controls show, the round colour swatch with its selection
// ring, and the frosted bar that carries the style editor's header and bottom bar. Main thread.
#include <QColor>
#include <QPainter>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace qb::app {

// The grey that stands in for the accent colour while a window is inactive.
inline const QColor kInactiveAccentGrey{0x8E, 0x8E, 0x93};

// The palette's highlight while `widget`'s window is active, kInactiveAccentGrey otherwise.
QColor accentColor(const QWidget* widget);
QColor withOpacity(QColor color, qreal opacity);

// Draws the named symbol centred in `rect` in `color`. Known names: "checkmark", "plus",
// "chevron.right", "globe", "sparkles", "wand.and.stars", "textformat", "gearshape.fill",
// "app.dashed" and the bundled symbols (exclamationmark.triangle.fill, …). Unknown names draw
// nothing.
void drawStyleSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);

// A round swatch of `diameter` centred in `rect`: the fill, an inner border (primary at 12 %,
// 0.5 wide, or at 30 % and 1 wide when `strongBorder`), an optional check mark (white with a soft
// shadow, or primary when `primaryCheck`), and the selection ring 3 beyond the swatch in `accent`,
// 2 wide, drawn only when `selected`.
struct SwatchLook {
    QColor fill;
    bool selected = false;
    bool showsCheck = false;
    bool strongBorder = false;
    bool primaryCheck = false;
    QColor accent;
};
void paintSwatch(QPainter& painter, const QRectF& rect, qreal diameter, const SwatchLook& look,
                 const QPalette& palette);

// A bar on the window colour with a half-opacity divider along one edge (Qt::TopEdge or
// Qt::BottomEdge). Lay the bar's content out in it as in any widget.
class FrostedBar final : public QWidget {
    Q_OBJECT
public:
    explicit FrostedBar(Qt::Edge borderEdge, QWidget* parent = nullptr);
    Qt::Edge borderEdge() const { return m_edge; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Edge m_edge;
};

// A section of a grouped form: a header text, a rounded card holding the rows (a thin divider
// between rows), and an optional footer in the callout size. Either text may be empty.
class GroupedSection final : public QWidget {
    Q_OBJECT
public:
    GroupedSection(const QString& header, const QString& footer, QWidget* parent = nullptr);
    // Takes ownership of `row`.
    void addRow(QWidget* row);
    // A row with `label` at the leading edge and `content` at the trailing edge; returns the row.
    QWidget* addLabeledRow(const QString& label, QWidget* content);
    QWidget* card() const { return m_card; }

private:
    QWidget* m_card;
    QVBoxLayout* m_rows;
};

} // namespace qb::app
