#include "QuillBolt/insights/InsightsActivityChart.h"

#include "QuillBolt/insights/InsightsCards.h"
#include "QuillBolt/insights/InsightsFormat.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qb::app {

namespace {

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

QFont captionFont(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}

} // namespace

InsightsActivityChart::InsightsActivityChart(const InsightsFormat& format, std::function<double()> now, QWidget* parent)
    : QWidget(parent), m_format(&format), m_now(std::move(now))
{
    setMouseTracking(true);
    m_axisLabelColor = withAlpha(palette().color(QPalette::WindowText), 0.55);
}

void InsightsActivityChart::setInput(const ActivityChartInput& input)
{
    m_input = input;
    if (m_hovered && *m_hovered >= m_input.points.size())
        m_hovered.reset();
    update();
}

void InsightsActivityChart::setFormat(const InsightsFormat& format)
{
    m_format = &format;
    update();
}

void InsightsActivityChart::setAxisLabelColor(const QColor& color)
{
    m_axisLabelColor = color;
    update();
}

QRectF InsightsActivityChart::plotRect() const
{
    const QFontMetricsF fm(captionFont(font()));
    // Room on the leading edge for the widest value label, and below for the date labels.
    const ActivityChartLayout probe = ActivityChartLayout::make(m_input, QRectF(0, 0, 100, 100), m_now(), *m_format);
    double labelWidth = 0;
    for (const auto& mark : probe.yMarks)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(mark.label));
    const double top = fm.height() / 2; // half a label above the top mark
    return QRectF(labelWidth + 6, top, std::max(0.0, width() - labelWidth - 6 - 2),
                  std::max(0.0, height() - top - fm.height() - 4));
}

ActivityChartLayout InsightsActivityChart::layout() const
{
    return ActivityChartLayout::make(m_input, plotRect(), m_now(), *m_format);
}

std::optional<std::size_t> InsightsActivityChart::pointAt(double x) const
{
    const auto date = layout().dateForX(x);
    if (!date)
        return std::nullopt;
    return ActivityChartValues::nearestPoint(m_input.points, *date);
}

void InsightsActivityChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ActivityChartLayout l = layout();
    const QColor primary = palette().color(QPalette::WindowText);
    const QFont caption = captionFont(font());
    const QFontMetricsF cfm(caption);
    p.setFont(caption);

    // Value marks: grid lines and labels on the leading edge.
    for (const auto& mark : l.yMarks) {
        p.setPen(QPen(withAlpha(primary, 0.06), 1));
        p.drawLine(QPointF(l.plot.left(), mark.y), QPointF(l.plot.right(), mark.y));
        p.setPen(m_axisLabelColor);
        p.drawText(QRectF(0, mark.y - cfm.height() / 2, l.plot.left() - 6, cfm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, mark.label);
    }

    // Bars, filled with the tint from 0.85 at the top to 0.35 at the bottom.
    const QColor tint = insightsTint(this);
    p.setPen(Qt::NoPen);
    for (const auto& bar : l.bars) {
        if (bar.rect.height() <= 0)
            continue;
        QLinearGradient gradient(bar.rect.topLeft(), bar.rect.bottomLeft());
        gradient.setColorAt(0, withAlpha(tint, 0.85));
        gradient.setColorAt(1, withAlpha(tint, 0.35));
        QPainterPath shape;
        shape.addRoundedRect(bar.rect, 3, 3);
        p.fillPath(shape, gradient);
    }

    // The average line and its label at the trailing end.
    if (l.averageY) {
        QPen dashed(withAlpha(primary, 0.18), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        dashed.setDashPattern({3, 3});
        p.setPen(dashed);
        p.drawLine(QPointF(l.plot.left(), *l.averageY), QPointF(l.plot.right(), *l.averageY));
        p.setPen(m_axisLabelColor);
        const QString avg = QCoreApplication::translate("QuillBolt", "avg");
        p.drawText(QRectF(l.plot.left(), *l.averageY - cfm.height() - 1, l.plot.width(), cfm.height()),
                   Qt::AlignRight | Qt::AlignBottom, avg);
    }

    // Date labels.
    p.setPen(m_axisLabelColor);
    const double labelTop = l.plot.bottom() + 4;
    for (const auto& label : l.xLabels) {
        const double w = cfm.horizontalAdvance(label.text);
        double x = label.centred ? label.x - w / 2 : label.x;
        x = std::clamp(x, 0.0, std::max(0.0, width() - w));
        p.drawText(QRectF(x, labelTop, w + 1, cfm.height()), Qt::AlignLeft | Qt::AlignTop, label.text);
    }

    // The hovered point: marker line and tooltip.
    if (m_hovered && *m_hovered < m_input.points.size()) {
        const double x = l.centreX(m_input, *m_hovered, m_format->calendar());
        p.setPen(QPen(withAlpha(primary, 0.18), 1));
        p.drawLine(QPointF(x, l.plot.top()), QPointF(x, l.plot.bottom()));
        drawTooltip(p, l, *m_hovered);
    }
}

void InsightsActivityChart::drawTooltip(QPainter& p, const ActivityChartLayout& l, std::size_t index)
{
    const core::DayPoint& point = m_input.points[index];
    const QString value = m_format->valueWithMetric(point.value, m_input.metric);
    const QString date = m_format->dateLabel(point.date, m_input.bucket);
    QFont strong = font();
    strong.setWeight(QFont::DemiBold);
    const QFont caption = captionFont(font());
    const QFontMetricsF sfm(strong), cfm(caption);
    const double w = std::max(sfm.horizontalAdvance(value), cfm.horizontalAdvance(date)) + 18;
    const double h = sfm.height() + 2 + cfm.height() + 12;
    const double centre = l.centreX(m_input, index, m_format->calendar());
    // Centred over the marker, moved sideways to stay inside the chart; it sits at the top of the
    // plot, where the value scale keeps 18% headroom.
    const double x = std::clamp(centre - w / 2, 0.0, std::max(0.0, width() - w));
    const QRectF box(x, std::max(0.0, l.plot.top() - 6), w, h);

    p.save();
    QPainterPath shape;
    shape.addRoundedRect(box, 7, 7);
    p.translate(0, 1);
    p.fillPath(shape, QColor(0, 0, 0, 31)); // shadow
    p.translate(0, -1);
    p.fillPath(shape, palette().color(QPalette::Base));
    p.setPen(QPen(withAlpha(palette().color(QPalette::WindowText), 0.08), 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(strong);
    p.drawText(QRectF(box.left() + 9, box.top() + 6, w - 18, sfm.height()), Qt::AlignLeft | Qt::AlignVCenter, value);
    p.setFont(caption);
    p.setPen(withAlpha(palette().color(QPalette::WindowText), 0.55));
    p.drawText(QRectF(box.left() + 9, box.top() + 6 + sfm.height() + 2, w - 18, cfm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, date);
    p.restore();
}

void InsightsActivityChart::mouseMoveEvent(QMouseEvent* event)
{
    if (const auto index = pointAt(event->position().x()); index && index != m_hovered) {
        m_hovered = index;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void InsightsActivityChart::leaveEvent(QEvent* event)
{
    if (m_hovered) {
        m_hovered.reset();
        update();
    }
    QWidget::leaveEvent(event);
}

void InsightsActivityChart::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace qb::app
