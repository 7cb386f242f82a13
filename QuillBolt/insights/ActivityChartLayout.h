#pragma once
// The geometry of the activity chart, free of widgets: the y domain (0 to 1.18 × the largest
// value, at least 1) with its value marks, one bar per point centred in its day, week or month
// and 0.6 of that span wide, the average line over the points up to today, the x-axis labels for
// the bucket and range, and the conversion from a pointer position to the nearest point.
// The x axis is a time scale from the first point's start to the end of the last point's span,
// so a month bar is as wide as its month. Pure; main thread (it formats with InsightsFormat).
#include "AutoCompleteCore/usage/UsageMetrics.h"
#include "QuillBolt/insights/InsightsDashboard.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::app {

class InsightsFormat;

namespace ActivityChartValues {
inline constexpr double kHeadroom = 1.18;
inline constexpr double kBarWidthFraction = 0.6;
inline constexpr int kDesiredYMarks = 3;
inline constexpr int kDesiredDateMarks = 5;

// The mean value of the points dated no later than the start of today (zeros included); 0 when
// none qualifies.
double averageValue(const std::vector<core::DayPoint>& points, double now, const core::UsageCalendar& calendar);
// The largest value; 0 without points.
std::int64_t maxValue(const std::vector<core::DayPoint>& points);
// The point closest in time to `date`, the earliest in order among equally close ones.
std::optional<std::size_t> nearestPoint(const std::vector<core::DayPoint>& points, double date);
} // namespace ActivityChartValues

struct ActivityChartLayout {
    struct Bar {
        std::size_t index = 0; // into the points
        QRectF rect;
    };
    struct YMark {
        double value = 0;
        double y = 0;
        QString label;
    };
    struct XLabel {
        double x = 0;
        QString text;
        bool centred = false; // centred on x; else starting at x
    };

    QRectF plot;
    double yDomainMax = ActivityChartValues::kHeadroom;
    std::vector<Bar> bars;
    std::vector<YMark> yMarks;
    std::vector<XLabel> xLabels;
    double average = 0;
    std::optional<double> averageY; // only when the average is above 0
    double domainStart = 0;         // seconds; the x axis runs from here …
    double domainEnd = 0;           // … to here

    static ActivityChartLayout make(const ActivityChartInput& input, const QRectF& plot, double now,
                                    const InsightsFormat& format);

    double xForDate(double date) const;
    double yForValue(double value) const;
    // The date under a horizontal position in the plot; none without points.
    std::optional<double> dateForX(double x) const;
    // The x of the middle of a point's span (where its marker line stands).
    double centreX(const ActivityChartInput& input, std::size_t index, const core::UsageCalendar& calendar) const;
};

} // namespace qb::app
