#pragma once
// The texts of the Insights page for one locale and calendar: whole numbers with grouping, the
// saved time, percentages, metric names, weekday letters, the chart's date labels and axis labels.
// English wording is the translation key (context "QuillBolt"); dates are read in the calendar's
// time zone and named in its locale. Formatters are built once per instance and reused.
// Main thread only (ICU formatters are not shared between threads).
#include "AutoCompleteCore/usage/UsageCalendar.h"
#include "AutoCompleteCore/usage/UsageMetrics.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace qb::app {

class InsightsFormat {
public:
    explicit InsightsFormat(const core::UsageCalendar& calendar);
    ~InsightsFormat();
    InsightsFormat(const InsightsFormat&) = delete;
    InsightsFormat& operator=(const InsightsFormat&) = delete;

    const core::UsageCalendar& calendar() const { return m_calendar; }

    // 1204 → "1,204" in English.
    QString integer(std::int64_t value) const;
    // "<1 min" under half a minute, whole minutes ("59 min", and "60 min" from 59.5 on) under an
    // hour, then hours to one decimal ("1 hr", "1.2 hr"), at 275 keystrokes a minute.
    QString timeSavedText(std::int64_t keystrokes) const;
    // share × 100 rounded half away from zero.
    static std::int64_t roundedPercent(double share);
    // "· 42%".
    QString percentText(double share) const;
    // "Words", "Keystrokes Saved", translated.
    static QString displayName(core::UsageMetric metric);
    // "1,234 Words": a bar's spoken value and the tooltip's first line.
    QString valueWithMetric(std::int64_t value, core::UsageMetric metric) const;
    // The one-letter weekday of a date ("M").
    QString veryShortWeekdaySymbol(double date) const;
    // A point's name: "Mon, Jan 6" (day), "Week of Jan 6" (week), "January 2025" (month).
    QString dateLabel(double date, core::ChartBucket bucket) const;
    // X-axis labels: "Jan 6" (a month of days), "Jan" (weeks), "Jan 25" (months).
    QString dayOfMonthAxisLabel(double date) const;
    QString monthAxisLabel(double date) const;
    QString monthYearAxisLabel(double date) const;
    // A y-axis value: whole numbers grouped, others with up to two decimals.
    QString axisNumber(double value) const;

private:
    struct Formatters;
    core::UsageCalendar m_calendar;
    std::unique_ptr<Formatters> m_f;
};

} // namespace qb::app
