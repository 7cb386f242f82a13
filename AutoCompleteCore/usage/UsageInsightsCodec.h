#pragma once
// The JSON form of the usage ledger ("usage.json"): one object whose keys are the field names of
// UsageInsights, DayBucket, AppBucket and Totals, nested as the types are.
//
// Writing is compact (no white space) with the keys of every object sorted; "firstActiveDay" and
// "peakDayKey" are left out when absent. Reading accepts any key order and white space, ignores
// keys it does not know, and is all-or-nothing: a missing required key, a value of the wrong type
// (null included), a non-integer or out-of-range number, or malformed JSON fails the whole
// document. Day and application keys are taken as they are. Pure; any thread.
#include "AutoCompleteCore/usage/UsageInsights.h"
#include "Base/Expected.h"

#include <QByteArray>
#include <QString>

namespace qb::core::UsageInsightsCodec {

struct DecodeError {
    QString message; // where and why, e.g. "days.2024-03-07.apps.x.dismissCount: missing"
};

QByteArray encode(const UsageInsights& ledger);
base::Expected<UsageInsights, DecodeError> decode(const QByteArray& utf8);

} // namespace qb::core::UsageInsightsCodec
