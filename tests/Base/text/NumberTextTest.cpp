#include "Base/text/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace qb::base::text;

namespace {

TEST(NumberText, ShortestText)
{
    struct Case {
        double value;
        const char* plain;
        const char* forced;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {0.1, "0.1", "0.1"},
        {1.0 / 3.0, "0.3333333333333333", "0.3333333333333333"},
        {1728000000.0, "1728000000", "1728000000.0"},
        {1728000000.25, "1728000000.25", "1728000000.25"},
        {-42.0, "-42", "-42.0"},
        {1e-6, "0.000001", "0.000001"},
        {1e-7, "1e-07", "1e-07"},
        {1.5e-7, "1.5e-07", "1.5e-07"},
        // Ties in length keep the exact digits of the double.
        {1.2345678901234568e20, "123456789012345683968", "123456789012345683968.0"},
        {1e21, "1e+21", "1e+21"},
        {std::nan(""), "nan", "nan"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortestDoubleText(c.value), QLatin1String(c.plain));
        EXPECT_EQ(shortestDoubleText(c.value, true), QLatin1String(c.forced));
    }
}

TEST(NumberText, ReadsBackExactly)
{
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<uint64_t> bits;
    int checked = 0;
    std::uniform_real_distribution<double> exponent(-7.0, 22.0);
    while (checked < 4000) {
        // Half arbitrary bit patterns, half values around the plain-notation range.
        double value;
        if (checked % 2 == 0) {
            const uint64_t b = bits(rng);
            std::memcpy(&value, &b, sizeof value);
        } else {
            value = std::pow(10.0, exponent(rng));
            if (checked % 4 == 1)
                value = std::round(value);
        }
        if (!std::isfinite(value))
            continue;
        ++checked;
        bool ok = false;
        const QString text = shortestDoubleText(value, true);
        EXPECT_EQ(text.toDouble(&ok), value) << text.toStdString();
        EXPECT_TRUE(ok) << text.toStdString();
    }
}

} // namespace
