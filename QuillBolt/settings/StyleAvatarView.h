#pragma once
// The avatar of a writing style (its emoji on a circle of its colour), the avatar of the
// "automatic" choice, and the avatar rendered into an image for menus. The avatars are hidden from
// accessibility: the rows and buttons that carry them say what they are. Main thread.
#include "AutoCompleteCore/configuration/WritingStyle.h"
#include "QuillBolt/settings/StyleColor.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace qb::app {

// Paints the avatar into the square of side `size` at `topLeft`: the colour's circle, an inner
// border (primary at 12 %, 0.5 wide; mono at 30 %, 1 wide) and the emoji at size × 0.52. An empty
// emoji draws the circle alone.
void paintStyleAvatar(QPainter& painter, QPointF topLeft, qreal size, const QString& emoji, StyleColor color,
                      const QPalette& palette);

// The bundled picture drawn in place of `emoji` (a symbol name), for the emoji of the shipped
// styles that the usual desktop fonts lack; none for any other text.
std::optional<QString> bundledEmojiSymbol(const QString& emoji);
// Draws `emoji` centred in `box` with a glyph `glyphSize` high: its bundled picture when there is
// one, else the text in `pen`.
void paintAvatarEmoji(QPainter& painter, const QRectF& box, const QString& emoji, qreal glyphSize, const QColor& pen);

class StyleAvatarView final : public QWidget {
    Q_OBJECT
public:
    StyleAvatarView(const QString& emoji, StyleColor color, int size, QWidget* parent = nullptr);

    // Changes apply at once; repaints only when something differs.
    void setAvatar(const QString& emoji, StyleColor color);
    const QString& emoji() const { return m_emoji; }
    StyleColor styleColor() const { return m_color; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_emoji;
    StyleColor m_color;
    int m_size;
};

// A circle of the secondary colour at 20 % under a wand-and-stars symbol at size × 0.46.
class AutomaticStyleAvatar final : public QWidget {
    Q_OBJECT
public:
    explicit AutomaticStyleAvatar(int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
};

// The style's avatar (slate for a colorID that names no colour) rendered at `size` points and
// `screenScale` pixels per point, or 2 when there is no screen; in its own colours, not a
// monochrome template. A size that cannot be rendered gives the "circle.fill" symbol instead.
QImage renderStyleAvatarImage(const core::WritingStyle& style, qreal size, std::optional<qreal> screenScale,
                              const QPalette& palette);

} // namespace qb::app
