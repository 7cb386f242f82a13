#include "AutoCompleteCore/usage/UsageCalendar.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>

namespace qb::core {

namespace {

constexpr double kMillisPerSecond = 1000.0;

std::unique_ptr<icu::Calendar> makeCalendar(icu::TimeZone* zone, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, locale, status));
    if (U_FAILURE(status) || !calendar) {
        status = U_ZERO_ERROR;
        calendar.reset(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), locale, status));
    }
    if (calendar) {
        // A day starts at its first instant: a skipped local midnight resolves to the first valid
        // time after the gap, a repeated one to its first occurrence.
        calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
        calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    }
    return calendar;
}

std::optional<double> timeOf(const icu::Calendar& calendar)
{
    UErrorCode status = U_ZERO_ERROR;
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status) || !std::isfinite(millis))
        return std::nullopt;
    return millis / kMillisPerSecond;
}

bool setTime(icu::Calendar& calendar, double date)
{
    if (!std::isfinite(date))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(date * kMillisPerSecond, status);
    return U_SUCCESS(status);
}

void zeroTimeOfDay(icu::Calendar& calendar)
{
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
}

} // namespace

UsageCalendar::UsageCalendar(const QString& timeZoneID, const QString& localeID)
    : m_localeID(localeID)
{
    const std::u16string id(reinterpret_cast<const char16_t*>(timeZoneID.utf16()), timeZoneID.size());
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString(id.data(), int32_t(id.size())));
    // An unknown id gives ICU's "Etc/Unknown", which behaves as UTC.
    m_calendar = makeCalendar(zone, icu::Locale(localeID.toUtf8().constData()));
}

UsageCalendar UsageCalendar::current()
{
    icu::UnicodeString zoneID;
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (host)
        host->getID(zoneID);
    std::string utf8;
    zoneID.toUTF8String(utf8);
    return UsageCalendar(QString::fromStdString(utf8), QString::fromLatin1(icu::Locale::getDefault().getName()));
}

UsageCalendar::UsageCalendar(const UsageCalendar& other)
    : m_calendar(other.m_calendar ? other.m_calendar->clone() : nullptr), m_localeID(other.m_localeID)
{
}

UsageCalendar& UsageCalendar::operator=(const UsageCalendar& other)
{
    if (this != &other) {
        m_calendar.reset(other.m_calendar ? other.m_calendar->clone() : nullptr);
        m_localeID = other.m_localeID;
    }
    return *this;
}

UsageCalendar::UsageCalendar(UsageCalendar&&) noexcept = default;
UsageCalendar& UsageCalendar::operator=(UsageCalendar&&) noexcept = default;
UsageCalendar::~UsageCalendar() = default;

QString UsageCalendar::timeZoneID() const
{
    if (!m_calendar)
        return QString();
    icu::UnicodeString id;
    m_calendar->getTimeZone().getID(id);
    return QString(reinterpret_cast<const QChar*>(id.getBuffer()), id.length());
}

std::optional<UsageCalendar::Fields> UsageCalendar::fields(double date) const
{
    if (!m_calendar || !setTime(*m_calendar, date))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    Fields f;
    f.year = m_calendar->get(UCAL_YEAR, status);
    f.month = m_calendar->get(UCAL_MONTH, status) + 1;
    f.day = m_calendar->get(UCAL_DATE, status);
    f.hour = m_calendar->get(UCAL_HOUR_OF_DAY, status);
    f.weekday = m_calendar->get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return f;
}

std::optional<double> UsageCalendar::dateFrom(int year, int month, int day) const
{
    if (!m_calendar)
        return std::nullopt;
    m_calendar->clear();
    m_calendar->set(UCAL_YEAR, year);
    m_calendar->set(UCAL_MONTH, month - 1);
    m_calendar->set(UCAL_DATE, day);
    return timeOf(*m_calendar);
}

std::optional<double> UsageCalendar::startOfDay(double date) const
{
    if (!m_calendar || !setTime(*m_calendar, date))
        return std::nullopt;
    zeroTimeOfDay(*m_calendar);
    return timeOf(*m_calendar);
}

std::optional<double> UsageCalendar::addingDays(double date, int days) const
{
    if (!m_calendar || !setTime(*m_calendar, date))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    m_calendar->add(UCAL_DATE, days, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return timeOf(*m_calendar);
}

std::optional<double> UsageCalendar::addingMonths(double date, int months) const
{
    if (!m_calendar || !setTime(*m_calendar, date))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    m_calendar->add(UCAL_MONTH, months, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return timeOf(*m_calendar);
}

std::optional<double> UsageCalendar::startOfMonth(double date) const
{
    if (!m_calendar || !setTime(*m_calendar, date))
        return std::nullopt;
    m_calendar->set(UCAL_DATE, 1);
    zeroTimeOfDay(*m_calendar);
    return timeOf(*m_calendar);
}

std::optional<double> UsageCalendar::startOfWeek(double date) const
{
    const auto f = fields(date);
    if (!f)
        return std::nullopt;
    const int back = (f->weekday - firstWeekday() + 7) % 7;
    const auto day = addingDays(date, -back);
    return day ? startOfDay(*day) : std::nullopt;
}

std::optional<std::int64_t> UsageCalendar::wholeDaysBetween(double from, double to) const
{
    const auto start = startOfDay(from);
    if (!start || !std::isfinite(to) || !setTime(*m_calendar, *start))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t days = m_calendar->fieldDifference(to * kMillisPerSecond, UCAL_DATE, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return days;
}

std::optional<int> UsageCalendar::daysInMonth(double date) const
{
    if (!m_calendar || !setTime(*m_calendar, date))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t days = m_calendar->getActualMaximum(UCAL_DATE, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return days;
}

int UsageCalendar::firstWeekday() const
{
    return m_calendar ? int(m_calendar->getFirstDayOfWeek()) : 1;
}

} // namespace qb::core
