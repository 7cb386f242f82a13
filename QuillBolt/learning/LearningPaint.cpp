#include "QuillBolt/learning/LearningPaint.h"

#include "QuillBolt/app/SymbolImages.h"

#include <QPainterPath>
#include <QPixmap>

namespace qb::app {

QColor accentColor(const QPalette& palette, bool windowActive)
{
    return windowActive ? palette.color(QPalette::Active, QPalette::Highlight) : QColor(142, 142, 147);
}

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

QColor secondaryColor(const QPalette& palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.55);
}

QColor tertiaryColor(const QPalette& palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.3);
}

QColor StrengthMeter::filledColor(const QPalette& palette, bool isOffered, bool windowActive)
{
    return isOffered ? accentColor(palette, windowActive) : withAlpha(secondaryColor(palette), 0.7);
}

QColor StrengthMeter::emptyColor(const QPalette& palette, bool isOffered, bool windowActive)
{
    return withAlpha(isOffered ? accentColor(palette, windowActive) : secondaryColor(palette), 0.22);
}

void StrengthMeter::paint(QPainter& painter, QPointF bottomLeft, PhraseStrength strength, bool isOffered, bool windowActive,
                          const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        const qreal h = barHeights[i];
        const QRectF bar(bottomLeft.x() + i * (barWidth + spacing), bottomLeft.y() - h, barWidth, h);
        painter.setBrush(i < static_cast<int>(strength) ? filledColor(palette, isOffered, windowActive)
                                                        : emptyColor(palette, isOffered, windowActive));
        painter.drawRoundedRect(bar, 1.5, 1.5);
    }
    painter.restore();
}

void paintLearningGlyph(QPainter& p, LearningGlyph glyph, const QRectF& r, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(r.width(), r.height());
    const QRectF box(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
    QPen pen(color, std::max<qreal>(1.2, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * s, box.top() + y * s); };
    switch (glyph) {
    case LearningGlyph::magnifyingGlass:
        p.drawEllipse(QRectF(at(0.1, 0.1), QSizeF(0.58 * s, 0.58 * s)));
        p.drawLine(at(0.6, 0.6), at(0.9, 0.9));
        break;
    case LearningGlyph::clearSearch:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(box.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        p.setPen(QPen(QColor(255, 255, 255, 230), s / 10, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.35, 0.35), at(0.65, 0.65));
        p.drawLine(at(0.65, 0.35), at(0.35, 0.65));
        break;
    case LearningGlyph::filter:
    case LearningGlyph::filterFilled: {
        const bool filled = glyph == LearningGlyph::filterFilled;
        if (filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
        }
        p.drawEllipse(box.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06));
        p.setPen(QPen(filled ? QColor(255, 255, 255) : color, s / 14, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.28, 0.36), at(0.72, 0.36));
        p.drawLine(at(0.35, 0.5), at(0.65, 0.5));
        p.drawLine(at(0.43, 0.64), at(0.57, 0.64));
        break;
    }
    case LearningGlyph::chevronRight:
        p.drawPolyline(QPolygonF{at(0.38, 0.2), at(0.66, 0.5), at(0.38, 0.8)});
        break;
    case LearningGlyph::brain: {
        const QImage image = tinted(renderSymbol(QStringLiteral("brain"), box.size(), p.device()->devicePixelRatioF()), color);
        if (!image.isNull())
            p.drawImage(box, image);
        break;
    }
    case LearningGlyph::textAppend:
        p.drawLine(at(0.15, 0.25), at(0.85, 0.25));
        p.drawLine(at(0.15, 0.45), at(0.85, 0.45));
        p.drawLine(at(0.15, 0.65), at(0.55, 0.65));
        p.drawLine(at(0.7, 0.58), at(0.7, 0.88));
        p.drawLine(at(0.55, 0.73), at(0.85, 0.73));
        break;
    case LearningGlyph::quoteBubble: {
        QPainterPath path;
        path.addRoundedRect(QRectF(at(0.1, 0.15), at(0.9, 0.7)), s * 0.15, s * 0.15);
        p.drawPath(path);
        p.drawPolyline(QPolygonF{at(0.3, 0.7), at(0.25, 0.88), at(0.45, 0.7)});
        p.drawLine(at(0.38, 0.35), at(0.36, 0.48));
        p.drawLine(at(0.56, 0.35), at(0.54, 0.48));
        break;
    }
    case LearningGlyph::personCard:
        p.drawRoundedRect(QRectF(at(0.08, 0.2), at(0.92, 0.8)), s * 0.08, s * 0.08);
        p.drawEllipse(QRectF(at(0.2, 0.33), QSizeF(0.18 * s, 0.18 * s)));
        p.drawLine(at(0.18, 0.66), at(0.42, 0.66));
        p.drawLine(at(0.52, 0.4), at(0.8, 0.4));
        p.drawLine(at(0.52, 0.58), at(0.8, 0.58));
        break;
    case LearningGlyph::book:
        p.drawRoundedRect(QRectF(at(0.2, 0.12), at(0.8, 0.88)), s * 0.06, s * 0.06);
        p.drawLine(at(0.32, 0.12), at(0.32, 0.88));
        p.drawText(QRectF(at(0.34, 0.2), at(0.8, 0.75)), Qt::AlignCenter, QStringLiteral("A"));
        break;
    }
    p.restore();
}

QIcon learningGlyph(LearningGlyph glyph, const QColor& color, int size)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintLearningGlyph(painter, glyph, QRectF(0, 0, size, size), color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace qb::app
