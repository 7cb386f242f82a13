#include "QuillBolt/insights/InsightsFormat.h"

#include <QCoreApplication>

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>

namespace qb::app {

namespace {

QString tr(const char* english) { return QCoreApplication::translate("QuillBolt", english); }

QString toQString(const icu::UnicodeString& u) { return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length()); }

icu::UnicodeString toIcu(const QString& s)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), int32_t(s.size()));
}

constexpr double kKeystrokesPerMinute = core::UsageMetrics::kTypingCharactersPerSecond * 60;

} // namespace

struct InsightsFormat::Formatters {
    icu::Locale locale;
    icu::number::LocalizedNumberFormatter integer;
    icu::number::LocalizedNumberFormatter oneDecimal;
    icu::number::LocalizedNumberFormatter twoDecimals;
    std::unique_ptr<icu::DateFormat> day, week, month;                 // fixed patterns
    std::unique_ptr<icu::DateFormat> axisDay, axisMonth, axisMonthYear; // locale skeletons
    QStringList narrowWeekdays; // index 0 = Sunday

    std::unique_ptr<icu::DateFormat> pattern(const char* p, const icu::TimeZone& zone) const
    {
        UErrorCode status = U_ZERO_ERROR;
        auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(p), locale, status);
        if (U_FAILURE(status))
            return nullptr;
        f->setTimeZone(zone);
        return f;
    }
    std::unique_ptr<icu::DateFormat> skeleton(const char* s, const icu::TimeZone& zone) const
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(s), locale, status));
        if (U_FAILURE(status) || !f)
            return nullptr;
        f->setTimeZone(zone);
        return f;
    }
};

InsightsFormat::InsightsFormat(const core::UsageCalendar& calendar)
    : m_calendar(calendar), m_f(std::make_unique<Formatters>())
{
    m_f->locale = icu::Locale(calendar.localeID().toUtf8().constData());
    using namespace icu::number;
    m_f->integer = NumberFormatter::withLocale(m_f->locale).precision(Precision::integer());
    m_f->oneDecimal = NumberFormatter::withLocale(m_f->locale).precision(Precision::minMaxFraction(0, 1));
    m_f->twoDecimals = NumberFormatter::withLocale(m_f->locale).precision(Precision::minMaxFraction(0, 2));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toIcu(calendar.timeZoneID())));
    m_f->day = m_f->pattern("EEE, MMM d", *zone);
    m_f->week = m_f->pattern("MMM d", *zone);
    m_f->month = m_f->pattern("MMMM yyyy", *zone);
    m_f->axisDay = m_f->skeleton("MMMd", *zone);
    m_f->axisMonth = m_f->skeleton("MMM", *zone);
    m_f->axisMonthYear = m_f->skeleton("MMMyy", *zone);
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(m_f->locale, status);
    if (U_SUCCESS(status)) {
        int32_t count = 0;
        const icu::UnicodeString* days =
            symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::NARROW);
        for (int32_t i = 1; i < count; ++i) // ICU's list is 1-based (Sunday = 1)
            m_f->narrowWeekdays.append(toQString(days[i]));
    }
}

InsightsFormat::~InsightsFormat() = default;

QString InsightsFormat::integer(std::int64_t value) const
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = m_f->integer.formatInt(value, status).toString(status);
    return U_SUCCESS(status) ? toQString(text) : QString::number(value);
}

QString InsightsFormat::timeSavedText(std::int64_t keystrokes) const
{
    const double minutes = double(keystrokes) / kKeystrokesPerMinute;
    if (minutes < 0.5)
        return tr("<1 min");
    if (minutes < 60)
        return tr("%1 min").arg(std::llround(minutes));
    const double hours = std::round(minutes / 60 * 10) / 10;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = m_f->oneDecimal.formatDouble(hours, status).toString(status);
    return tr("%1 hr").arg(U_SUCCESS(status) ? toQString(text) : QString::number(hours));
}

std::int64_t InsightsFormat::roundedPercent(double share) { return std::llround(share * 100); }

QString InsightsFormat::percentText(double share) const
{
    return tr("\u00B7 %1%").arg(roundedPercent(share));
}

QString InsightsFormat::displayName(core::UsageMetric metric)
{
    return metric == core::UsageMetric::words ? tr("Words") : tr("Keystrokes Saved");
}

QString InsightsFormat::valueWithMetric(std::int64_t value, core::UsageMetric metric) const
{
    return tr("%1 %2").arg(integer(value), displayName(metric));
}

QString InsightsFormat::veryShortWeekdaySymbol(double date) const
{
    const auto f = m_calendar.fields(date);
    if (!f || m_f->narrowWeekdays.isEmpty())
        return QString();
    return m_f->narrowWeekdays[(f->weekday - 1) % m_f->narrowWeekdays.size()];
}

namespace {

QString formatDate(const icu::DateFormat* format, double date)
{
    if (!format)
        return QString();
    icu::UnicodeString out;
    format->format(date * 1000.0, out);
    return toQString(out);
}

} // namespace

QString InsightsFormat::dateLabel(double date, core::ChartBucket bucket) const
{
    switch (bucket) {
    case core::ChartBucket::day:
        return formatDate(m_f->day.get(), date);
    case core::ChartBucket::week:
        return tr("Week of %1").arg(formatDate(m_f->week.get(), date));
    case core::ChartBucket::month:
        break;
    }
    return formatDate(m_f->month.get(), date);
}

QString InsightsFormat::dayOfMonthAxisLabel(double date) const { return formatDate(m_f->axisDay.get(), date); }
QString InsightsFormat::monthAxisLabel(double date) const { return formatDate(m_f->axisMonth.get(), date); }
QString InsightsFormat::monthYearAxisLabel(double date) const { return formatDate(m_f->axisMonthYear.get(), date); }

QString InsightsFormat::axisNumber(double value) const
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = m_f->twoDecimals.formatDouble(value, status).toString(status);
    return U_SUCCESS(status) ? toQString(text) : QString::number(value);
}

} // namespace qb::app
