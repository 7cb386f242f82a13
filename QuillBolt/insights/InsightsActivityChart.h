#pragma once
// The bar chart of the "Activity" card: one bar per day, week or month of the series, a dashed
// line at the average of the bars up to today, value marks on the leading edge, date labels below,
// and, for the bar nearest the pointer, a marker line with a tooltip (value and date). Drawn with
// QPainter over ActivityChartLayout. Its only state is the hovered point, set while the pointer
// moves over the chart and cleared when it leaves. Main thread only.
#include "QuillBolt/insights/ActivityChartLayout.h"
#include "QuillBolt/insights/InsightsDashboard.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace qb::app {

class InsightsFormat;

class InsightsActivityChart : public QWidget {
    Q_OBJECT
public:
    // `format` and `now` must outlive the chart; `now` gives the current date (seconds since 1970).
    InsightsActivityChart(const InsightsFormat& format, std::function<double()> now, QWidget* parent = nullptr);

    void setInput(const ActivityChartInput& input);
    // Replaces the formatter (a new calendar or locale); it must outlive the chart.
    void setFormat(const InsightsFormat& format);
    const ActivityChartInput& input() const { return m_input; }
    void setAxisLabelColor(const QColor& color);

    std::optional<std::size_t> hovered() const { return m_hovered; }
    // The layout of the current size and input, as the last paint drew it.
    ActivityChartLayout layout() const;
    QRectF plotRect() const;
    // What hovering at x (in the chart's coordinates) would select; none without points.
    std::optional<std::size_t> pointAt(double x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void drawTooltip(QPainter& painter, const ActivityChartLayout& layout, std::size_t index);

    const InsightsFormat* m_format;
    std::function<double()> m_now;
    ActivityChartInput m_input;
    QColor m_axisLabelColor;
    std::optional<std::size_t> m_hovered;
};

} // namespace qb::app
