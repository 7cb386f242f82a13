#pragma once
// Instants and calendars for the usage tests: instants are written as UTC ISO-8601 text, so what
// a case expects never depends on the calendar under test.
#include "AutoCompleteCore/usage/UsageCalendar.h"

#include <QDateTime>
#include <QString>

namespace qb::core::testing {

// Seconds since 1970 of "2024-03-10T05:00:00Z".
inline double utc(const char* iso)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    return double(t.toSecsSinceEpoch());
}

inline UsageCalendar calendarIn(const char* zone, const char* locale = "en_US")
{
    return UsageCalendar(QString::fromLatin1(zone), QString::fromLatin1(locale));
}

} // namespace qb::core::testing
