#pragma once
// Small drawing pieces shared by the Model tab and the model download page: the palette of status
// colours, a coloured status dot, a symbol glyph and a callout with a title and an optional detail.
// Main thread only.
#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;

namespace qb::app {

namespace ModelScreenColors {
inline const QColor green{0x28, 0xa7, 0x45};
inline const QColor orange{0xf0, 0x8c, 0x00};
inline const QColor red{0xe0, 0x32, 0x2c};
inline const QColor gray{0x8e, 0x8e, 0x93};
inline const QColor secondaryText{0x6e, 0x6e, 0x73};
inline const QColor accent{0x1f, 0x6f, 0xeb};
inline const QColor mint{0x00, 0xa9, 0x8f};
} // namespace ModelScreenColors

// Symbols drawn as text glyphs.
namespace ModelScreenSymbols {
inline const QString checkmark = QStringLiteral("\u2714");     // checkmark.circle.fill
inline const QString warning = QStringLiteral("\u26A0");       // exclamationmark.triangle(.fill)
inline const QString globe = QStringLiteral("\u2139");         // globe (information)
inline const QString star = QStringLiteral("\u2605");          // star.fill
inline const QString pause = QStringLiteral("\u23F8");         // pause.circle.fill
inline const QString error = QStringLiteral("\u2716");         // xmark.octagon.fill
inline const QString download = QStringLiteral("\u2B07");      // arrow.down.circle
inline const QString circle = QStringLiteral("\u25CB");        // circle
inline const QString hourglass = QStringLiteral("\u231B");     // a small busy indicator
} // namespace ModelScreenSymbols

// A filled circle of 8 × 8 points.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {8, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color = ModelScreenColors::gray;
};

// A symbol beside a title, with the detail below it when there is one. Tone warning: orange
// triangle; error: red octagon.
class Callout final : public QFrame {
public:
    enum class Tone { warning, error };
    explicit Callout(QWidget* parent = nullptr);
    void present(const QString& title, const std::optional<QString>& detail, Tone tone);

private:
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_detail;
};

// A label in a colour (and optionally bold), as the screens' secondary and status texts are.
void styleLabel(QLabel* label, const QColor& color, bool bold = false, int pointSizeDelta = 0);

// Blocks of which one shows at a time; the switcher takes the height of the block shown.
class BlockSwitcher final : public QWidget {
public:
    explicit BlockSwitcher(QWidget* parent = nullptr);
    // Adds a block (reparented here); returns its index.
    int addWidget(QWidget* block);
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }

private:
    std::vector<QWidget*> m_blocks;
    int m_current = -1;
};

} // namespace qb::app
