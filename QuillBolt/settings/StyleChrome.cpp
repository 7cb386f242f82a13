#include "QuillBolt/settings/StyleChrome.h"

#include "QuillBolt/app/SymbolImages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace qb::app {

QColor accentColor(const QWidget* widget)
{
    if (widget && widget->isActiveWindow())
        return widget->palette().color(QPalette::Active, QPalette::Highlight);
    return kInactiveAccentGrey;
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

namespace {

QPainterPath star(QPointF c, qreal r)
{
    // A four-pointed sparkle: long points on the axes, pinched between them.
    QPainterPath path;
    const qreal inner = r * 0.28;
    for (int i = 0; i < 8; ++i) {
        const qreal angle = M_PI / 4 * i - M_PI / 2;
        const qreal radius = i % 2 == 0 ? r : inner;
        const QPointF p(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

} // namespace

void drawStyleSymbol(QPainter& p, const QString& name, const QRectF& rect, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(rect.width(), rect.height());
    const QRectF r(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    QPen pen(color, std::max(1.0, s * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("checkmark")) {
        p.setPen(pen);
        QPainterPath path;
        path.moveTo(r.left() + s * 0.18, r.top() + s * 0.52);
        path.lineTo(r.left() + s * 0.42, r.top() + s * 0.76);
        path.lineTo(r.left() + s * 0.84, r.top() + s * 0.26);
        p.drawPath(path);
    } else if (name == QLatin1String("plus")) {
        p.setPen(pen);
        p.drawLine(QPointF(r.center().x(), r.top() + s * 0.15), QPointF(r.center().x(), r.bottom() - s * 0.15));
        p.drawLine(QPointF(r.left() + s * 0.15, r.center().y()), QPointF(r.right() - s * 0.15, r.center().y()));
    } else if (name == QLatin1String("chevron.right")) {
        p.setPen(pen);
        QPainterPath path;
        path.moveTo(r.left() + s * 0.35, r.top() + s * 0.18);
        path.lineTo(r.left() + s * 0.68, r.center().y());
        path.lineTo(r.left() + s * 0.35, r.bottom() - s * 0.18);
        p.drawPath(path);
    } else if (name == QLatin1String("globe")) {
        pen.setWidthF(std::max(1.0, s * 0.08));
        p.setPen(pen);
        const QRectF g = r.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08);
        p.drawEllipse(g);
        p.drawEllipse(g.adjusted(g.width() * 0.3, 0, -g.width() * 0.3, 0));
        p.drawLine(QPointF(g.left(), g.center().y()), QPointF(g.right(), g.center().y()));
    } else if (name == QLatin1String("sparkles") || name == QLatin1String("wand.and.stars")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        if (name == QLatin1String("sparkles")) {
            p.drawPath(star(QPointF(r.left() + s * 0.42, r.top() + s * 0.55), s * 0.38));
            p.drawPath(star(QPointF(r.left() + s * 0.8, r.top() + s * 0.2), s * 0.18));
        } else {
            p.setPen(pen);
            p.drawLine(QPointF(r.left() + s * 0.15, r.bottom() - s * 0.15), QPointF(r.left() + s * 0.6, r.top() + s * 0.4));
            p.setPen(Qt::NoPen);
            p.drawPath(star(QPointF(r.left() + s * 0.72, r.top() + s * 0.26), s * 0.24));
            p.drawPath(star(QPointF(r.left() + s * 0.3, r.top() + s * 0.18), s * 0.13));
        }
    } else if (name == QLatin1String("textformat")) {
        QFont font = p.font();
        font.setPixelSize(int(std::round(s * 0.9)));
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(color);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("Aa"));
    } else if (name == QLatin1String("gearshape.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QPointF c = r.center();
        QPainterPath gear;
        for (int i = 0; i < 8; ++i) {
            QTransform t;
            t.translate(c.x(), c.y());
            t.rotate(45.0 * i);
            QPainterPath tooth;
            tooth.addRect(QRectF(-s * 0.09, -s * 0.47, s * 0.18, s * 0.2));
            gear.addPath(t.map(tooth));
        }
        gear.addEllipse(c, s * 0.32, s * 0.32);
        gear.setFillRule(Qt::WindingFill);
        QPainterPath hole;
        hole.addEllipse(c, s * 0.13, s * 0.13);
        p.drawPath(gear.simplified().subtracted(hole));
    } else if (name == QLatin1String("app.dashed")) {
        QPen dashed = pen;
        dashed.setWidthF(std::max(1.0, s * 0.08));
        dashed.setStyle(Qt::DashLine);
        p.setPen(dashed);
        p.drawRoundedRect(r.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1), s * 0.2, s * 0.2);
    } else {
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const QImage image = renderSymbol(name, r.size(), dpr);
        if (!image.isNull())
            p.drawImage(r, tinted(image, color));
    }
    p.restore();
}

void paintSwatch(QPainter& p, const QRectF& rect, qreal diameter, const SwatchLook& look, const QPalette& palette)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = rect.center();
    const QRectF circle(c.x() - diameter / 2, c.y() - diameter / 2, diameter, diameter);
    const QColor primary = palette.color(QPalette::WindowText);
    p.setPen(Qt::NoPen);
    p.setBrush(look.fill);
    p.drawEllipse(circle);
    const qreal borderWidth = look.strongBorder ? 1.0 : 0.5;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(primary, look.strongBorder ? 0.3 : 0.12), borderWidth));
    p.drawEllipse(circle.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2));
    if (look.selected && look.showsCheck) {
        const QRectF mark(c.x() - 6, c.y() - 6, 12, 12);
        if (look.primaryCheck) {
            drawStyleSymbol(p, QStringLiteral("checkmark"), mark, primary);
        } else {
            drawStyleSymbol(p, QStringLiteral("checkmark"), mark.translated(0, 0.5), QColor(0, 0, 0, 89));
            drawStyleSymbol(p, QStringLiteral("checkmark"), mark, Qt::white);
        }
    }
    if (look.selected) {
        const QRectF ring = circle.adjusted(-3, -3, 3, 3);
        p.setPen(QPen(look.accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring.adjusted(1, 1, -1, -1));
    }
    p.restore();
}

FrostedBar::FrostedBar(Qt::Edge borderEdge, QWidget* parent) : QWidget(parent), m_edge(borderEdge)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void FrostedBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), withOpacity(palette().color(QPalette::Window), 0.94));
    const QColor divider = withOpacity(palette().color(QPalette::Mid), 0.5);
    const int y = m_edge == Qt::TopEdge ? 0 : height() - 1;
    p.fillRect(QRect(0, y, width(), 1), divider);
}

namespace {

// The card behind a section's rows: the base colour with a faint border, rows divided by hairlines.
class SectionCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(palette().color(QPalette::Base));
        p.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.1), 1));
        p.drawRoundedRect(r, 8, 8);
        const QColor divider = withOpacity(palette().color(QPalette::WindowText), 0.08);
        const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (child->isHidden() || child->geometry().top() <= 12)
                continue;
            p.fillRect(QRectF(12, child->geometry().top() - 5, width() - 24, 1), divider);
        }
    }
};

} // namespace

GroupedSection::GroupedSection(const QString& header, const QString& footer, QWidget* parent)
    : QWidget(parent), m_card(new SectionCard(this)), m_rows(new QVBoxLayout(m_card))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        title->setObjectName(QStringLiteral("sectionHeader"));
        QFont font = title->font();
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        title->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(title);
    }
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(10);
    layout->addWidget(m_card);
    if (!footer.isEmpty()) {
        auto* note = new QLabel(footer, this);
        note->setObjectName(QStringLiteral("sectionFooter"));
        note->setWordWrap(true);
        note->setContentsMargins(4, 0, 4, 0);
        QPalette pal = note->palette();
        pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
        note->setPalette(pal);
        layout->addWidget(note);
    }
}

void GroupedSection::addRow(QWidget* row)
{
    row->setParent(m_card);
    m_rows->addWidget(row);
}

QWidget* GroupedSection::addLabeledRow(const QString& label, QWidget* content)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* text = new QLabel(label, row);
    layout->addWidget(text);
    layout->addStretch(1);
    content->setParent(row);
    layout->addWidget(content);
    addRow(row);
    return row;
}

} // namespace qb::app
