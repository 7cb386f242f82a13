#pragma once
// The calendar every usage computation is given: a calendar system, a time zone and a locale,
// over ICU. Dates are seconds since 1970-01-01T00:00:00Z (the wall clock's unit); days, weeks
// and months are those of this calendar in its time zone, so a day key follows the user's local
// midnight and a daylight-saving day is 23 or 25 hours long.
//
// A value: copies are independent. One instance must not be used by two threads at once (ICU
// calendars compute in place); copy it per thread. An operation the calendar cannot perform
// answers none (std::nullopt); none of them throws.
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace qb::core {

class UsageCalendar {
public:
    // The calendar of `localeID` (ICU form, "en_US", "de_DE", "ja_JP@calendar=japanese") in the
    // time zone `timeZoneID` ("Europe/Berlin"); an unknown zone id falls back to UTC.
    UsageCalendar(const QString& timeZoneID, const QString& localeID);
    // The user's current calendar: the process's default locale and the host's time zone, read
    // anew on each call, so a time-zone change of the machine is seen by the next call.
    static UsageCalendar current();

    UsageCalendar(const UsageCalendar& other);
    UsageCalendar& operator=(const UsageCalendar& other);
    UsageCalendar(UsageCalendar&&) noexcept;
    UsageCalendar& operator=(UsageCalendar&&) noexcept;
    ~UsageCalendar();

    QString timeZoneID() const;
    QString localeID() const { return m_localeID; }

    struct Fields {
        int year = 0;    // the calendar's own year number (era year where the calendar has eras)
        int month = 0;   // 1-based
        int day = 0;     // day of the month
        int hour = 0;    // 0...23
        int weekday = 0; // 1...7, 1 = Sunday
    };
    // The local fields of a date; none only when ICU cannot compute them.
    std::optional<Fields> fields(double date) const;
    // The start of the day year-month-day, the calendar lenient about out-of-range numbers
    // (month 13 is January of the next year).
    std::optional<double> dateFrom(int year, int month, int day) const;
    // The first instant of the date's local day (not always 00:00 where a zone skips midnight).
    std::optional<double> startOfDay(double date) const;
    // Calendar arithmetic: adds whole days or months, keeping the local time of day where it
    // exists (a month added to 31 January gives the last day of February).
    std::optional<double> addingDays(double date, int days) const;
    std::optional<double> addingMonths(double date, int months) const;
    // The start of the month, or of the week (by the calendar's first weekday), containing date.
    std::optional<double> startOfMonth(double date) const;
    std::optional<double> startOfWeek(double date) const;
    // Whole calendar days from the start of `from`'s day to `to` (negative when `to` is earlier).
    std::optional<std::int64_t> wholeDaysBetween(double from, double to) const;
    // The number of days of the month containing date (its last day of the month).
    std::optional<int> daysInMonth(double date) const;
    // 1 = Sunday ... 7 = Saturday.
    int firstWeekday() const;

private:
    std::unique_ptr<icu::Calendar> m_calendar;
    QString m_localeID;
};

} // namespace qb::core
