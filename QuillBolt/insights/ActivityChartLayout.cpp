#include "QuillBolt/insights/ActivityChartLayout.h"

#include "QuillBolt/insights/InsightsFormat.h"

#include <algorithm>
#include <cmath>

namespace qb::app {

using core::ChartBucket;
using core::DayPoint;
using core::UsageCalendar;

namespace ActivityChartValues {

double averageValue(const std::vector<DayPoint>& points, double now, const UsageCalendar& calendar)
{
    const double today = calendar.startOfDay(now).value_or(now);
    std::int64_t sum = 0;
    std::int64_t count = 0;
    for (const DayPoint& p : points) {
        if (p.date <= today) {
            sum += p.value;
            ++count;
        }
    }
    return count == 0 ? 0.0 : double(sum) / double(count);
}

std::int64_t maxValue(const std::vector<DayPoint>& points)
{
    std::int64_t m = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
        m = i == 0 ? points[i].value : std::max(m, points[i].value);
    return m;
}

std::optional<std::size_t> nearestPoint(const std::vector<DayPoint>& points, double date)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (!best || std::abs(points[i].date - date) < std::abs(points[*best].date - date))
            best = i;
    return best;
}

} // namespace ActivityChartValues

namespace {

// The end of the span a point stands for.
double unitEnd(double date, ChartBucket bucket, const UsageCalendar& calendar)
{
    std::optional<double> end;
    switch (bucket) {
    case ChartBucket::day:
        end = calendar.addingDays(date, 1);
        break;
    case ChartBucket::week:
        end = calendar.addingDays(date, core::UsageMetrics::kWeekDays);
        break;
    case ChartBucket::month:
        end = calendar.addingMonths(date, 1);
        break;
    }
    return end.value_or(date + 86400.0);
}

// 1, 2 or 5 times a power of ten, the smallest such step that gives at most `desired` steps.
double niceStep(double span, int desired)
{
    const double raw = span / desired;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double normal = raw / magnitude;
    const double factor = normal <= 1 ? 1 : normal <= 2 ? 2 : normal <= 5 ? 5 : 10;
    return factor * magnitude;
}

// Month starts inside the domain, every `stride` months aligned on January, with stride the
// smallest of 1, 2, 3, 6, 12, 24 … that keeps them to the desired count.
std::vector<double> monthMarks(double start, double end, const UsageCalendar& calendar, int desired)
{
    std::vector<double> starts;
    for (std::optional<double> m = calendar.startOfMonth(start); m && *m < end; m = calendar.addingMonths(*m, 1))
        if (*m >= start)
            starts.push_back(*m);
    int stride = 1;
    for (int s : {1, 2, 3, 6, 12}) {
        stride = s;
        if ((int(starts.size()) + s - 1) / s <= desired)
            break;
    }
    while ((int(starts.size()) + stride - 1) / stride > desired)
        stride *= 2;
    std::vector<double> marks;
    for (double m : starts) {
        const auto f = calendar.fields(m);
        const int index = f ? (f->year * 12 + f->month - 1) : 0;
        if (index % stride == 0)
            marks.push_back(m);
    }
    return marks;
}

} // namespace

double ActivityChartLayout::xForDate(double date) const
{
    if (domainEnd <= domainStart)
        return plot.left();
    return plot.left() + (date - domainStart) / (domainEnd - domainStart) * plot.width();
}

double ActivityChartLayout::yForValue(double value) const
{
    return plot.bottom() - value / yDomainMax * plot.height();
}

std::optional<double> ActivityChartLayout::dateForX(double x) const
{
    if (domainEnd <= domainStart || plot.width() <= 0)
        return std::nullopt;
    return domainStart + (x - plot.left()) / plot.width() * (domainEnd - domainStart);
}

double ActivityChartLayout::centreX(const ActivityChartInput& input, std::size_t index, const UsageCalendar& calendar) const
{
    const double date = input.points[index].date;
    return (xForDate(date) + xForDate(unitEnd(date, input.bucket, calendar))) / 2;
}

ActivityChartLayout ActivityChartLayout::make(const ActivityChartInput& input, const QRectF& plot, double now,
                                              const InsightsFormat& format)
{
    using namespace ActivityChartValues;
    const UsageCalendar& calendar = format.calendar();
    ActivityChartLayout l;
    l.plot = plot;
    l.yDomainMax = double(std::max<std::int64_t>(maxValue(input.points), 1)) * kHeadroom;
    const double step = niceStep(l.yDomainMax, kDesiredYMarks);
    for (int k = 0; k * step <= l.yDomainMax * (1 + 1e-9); ++k)
        l.yMarks.push_back({k * step, 0.0, format.axisNumber(k * step)});
    for (YMark& m : l.yMarks)
        m.y = l.yForValue(m.value);

    l.average = averageValue(input.points, now, calendar);
    if (l.average > 0)
        l.averageY = l.yForValue(l.average);

    if (input.points.empty())
        return l;
    l.domainStart = input.points.front().date;
    l.domainEnd = unitEnd(input.points.back().date, input.bucket, calendar);

    for (std::size_t i = 0; i < input.points.size(); ++i) {
        const DayPoint& p = input.points[i];
        const double left = l.xForDate(p.date);
        const double right = l.xForDate(unitEnd(p.date, input.bucket, calendar));
        const double width = (right - left) * kBarWidthFraction;
        const double x = (left + right - width) / 2;
        const double top = l.yForValue(double(std::max<std::int64_t>(p.value, 0)));
        l.bars.push_back({i, QRectF(x, top, width, plot.bottom() - top)});
    }

    if (input.bucket == ChartBucket::day && input.range == core::UsageRange::week) {
        for (std::size_t i = 0; i < input.points.size(); ++i)
            l.xLabels.push_back({l.centreX(input, i, calendar), format.veryShortWeekdaySymbol(input.points[i].date), true});
    } else if (input.bucket == ChartBucket::day) {
        for (std::size_t i = 0; i < input.points.size(); i += core::UsageMetrics::kWeekDays)
            l.xLabels.push_back({l.xForDate(input.points[i].date), format.dayOfMonthAxisLabel(input.points[i].date), false});
    } else {
        std::vector<double> marks = monthMarks(l.domainStart, l.domainEnd, calendar, kDesiredDateMarks);
        if (marks.empty())
            marks.push_back(l.domainStart);
        for (double m : marks)
            l.xLabels.push_back({l.xForDate(m),
                                 input.bucket == ChartBucket::week ? format.monthAxisLabel(m) : format.monthYearAxisLabel(m),
                                 false});
    }
    return l;
}

} // namespace qb::app
