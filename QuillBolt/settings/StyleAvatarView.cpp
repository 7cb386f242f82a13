#include "QuillBolt/settings/StyleAvatarView.h"

#include "QuillBolt/app/SymbolImages.h"
#include "QuillBolt/settings/StyleChrome.h"

#include <QPainter>

#include <cmath>

namespace qb::app {

std::optional<QString> bundledEmojiSymbol(const QString& emoji)
{
    // Briefcase (the "Professional" style): missing from the fonts a plain desktop has.
    if (emoji == QStringLiteral("\U0001F4BC") || emoji == QStringLiteral("\U0001F4BC\uFE0F"))
        return QStringLiteral("emoji.briefcase");
    return std::nullopt;
}

void paintAvatarEmoji(QPainter& p, const QRectF& box, const QString& emoji, qreal glyphSize, const QColor& pen)
{
    if (emoji.isEmpty())
        return;
    p.save();
    if (const auto symbol = bundledEmojiSymbol(emoji)) {
        const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const QImage image = renderSymbol(*symbol, QSizeF(glyphSize, glyphSize), ratio);
        if (!image.isNull()) {
            const QRectF target(box.center() - QPointF(glyphSize / 2, glyphSize / 2), QSizeF(glyphSize, glyphSize));
            p.drawImage(target, image);
            p.restore();
            return;
        }
    }
    QFont font = p.font();
    font.setPixelSize(std::max(1, int(std::round(glyphSize))));
    p.setFont(font);
    p.setPen(pen);
    p.drawText(box, Qt::AlignCenter, emoji);
    p.restore();
}

void paintStyleAvatar(QPainter& p, QPointF topLeft, qreal size, const QString& emoji, StyleColor c,
                      const QPalette& palette)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF circle(topLeft, QSizeF(size, size));
    p.setPen(Qt::NoPen);
    p.setBrush(color(c, palette));
    p.drawEllipse(circle);
    const bool strong = hasStrongBorder(c);
    const qreal width = strong ? 1.0 : 0.5;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(palette.color(QPalette::WindowText), strong ? 0.3 : 0.12), width));
    p.drawEllipse(circle.adjusted(width / 2, width / 2, -width / 2, -width / 2));
    paintAvatarEmoji(p, circle, emoji, size * 0.52, palette.color(QPalette::WindowText));
    p.restore();
}

StyleAvatarView::StyleAvatarView(const QString& emoji, StyleColor color, int size, QWidget* parent)
    : QWidget(parent), m_emoji(emoji), m_color(color), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StyleAvatarView::setAvatar(const QString& emoji, StyleColor color)
{
    if (emoji == m_emoji && color == m_color)
        return;
    m_emoji = emoji;
    m_color = color;
    update();
}

void StyleAvatarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintStyleAvatar(p, QPointF(0, 0), m_size, m_emoji, m_color, palette());
}

AutomaticStyleAvatar::AutomaticStyleAvatar(int size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AutomaticStyleAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(secondary, 0.2));
    p.drawEllipse(QRectF(0, 0, m_size, m_size));
    const qreal glyph = m_size * 0.46;
    drawStyleSymbol(p, QStringLiteral("wand.and.stars"),
                    QRectF((m_size - glyph) / 2, (m_size - glyph) / 2, glyph, glyph), secondary);
}

QImage renderStyleAvatarImage(const core::WritingStyle& style, qreal size, std::optional<qreal> screenScale,
                              const QPalette& palette)
{
    const qreal scale = screenScale.value_or(2.0);
    const int pixels = int(std::ceil(size * scale));
    if (!(size > 0) || !(scale > 0) || pixels <= 0 || pixels > 4096) {
        return renderSymbol(QStringLiteral("circle.fill"), QSizeF(16, 16), scale > 0 ? scale : 2.0);
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintStyleAvatar(p, QPointF(0, 0), size, style.emoji, styleColorOrSlate(style.colorID), palette);
    p.end();
    return image;
}

} // namespace qb::app
