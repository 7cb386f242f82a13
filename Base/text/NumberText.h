#pragma once
// Number text for stored formats. Pure and thread-safe.
#include <QString>

namespace qb::base::text {

// Shortest text that reads back as the same double. Plain decimal notation for zero and for
// |x| in [1e-6, 1e21) ("0.1", "1728000000", "0.000001"); exponent form outside that range, with
// a sign and at least two exponent digits ("1e+21", "1.5e-07"). With forceDecimalPoint an integral
// value in plain notation keeps ".0" ("1728000000.0", "-0.0"), as stored formats that write
// doubles need; exponent forms are left as they are. NaN is "nan", infinities "inf" and "-inf".
QString shortestDoubleText(double value, bool forceDecimalPoint = false);

} // namespace qb::base::text
