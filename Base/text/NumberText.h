#pragma once
// Number text for stored formats.
#include <QString>

namespace qb::base::text {

// Shortest text that reads back as the same double ("0.1", "1e-07" style is not used: plain
// decimal notation for |x| in 1e-6...1e21, exponent form outside). With forceDecimalPoint an
// integral value keeps ".0" ("1728000000.0"), as stored formats that write doubles need.
QString shortestDoubleText(double value, bool forceDecimalPoint = false);

} // namespace qb::base::text
