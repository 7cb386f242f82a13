#include "LlamaLLM/LogitScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace qb::llm;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Placed {
    std::size_t index;
    float value;
};

// NaN-aware equality: both NaN, or equal.
bool same(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace

TEST(LogitScan, Top2GapEqualsTheScalarScan)
{
    struct Case {
        const char* name;
        std::vector<Placed> placed;
        float fill;
        float expected; // for rows large enough to hold every placed value
    };
    // Each size splits a row differently into vector lanes and a scalar remainder.
    const std::vector<Case> cases = {
        {"distinct top two", {{3, 5.0f}, {40, 7.5f}}, -3.0f, 2.5f},
        {"tied maximum", {{1, 9.0f}, {17, 9.0f}}, -3.0f, 0.0f},
        {"tied maximum in one lane", {{2, 9.0f}, {6, 9.0f}}, -3.0f, 0.0f},
        {"maximum in the remainder", {{0, 1.0f}, {36, 4.0f}}, -3.0f, 3.0f},
        {"NaN beside the maximum", {{5, kNaN}, {6, 2.0f}, {20, kNaN}}, -3.0f, 5.0f},
        {"NaN first", {{0, kNaN}, {9, 1.0f}}, -3.0f, 4.0f},
        {"masked tokens", {{8, 0.5f}, {9, 0.25f}}, -kInf, 0.25f},
        {"every value equal", {}, 1.5f, 0.0f},
    };
    for (std::size_t size : {2u, 3u, 15u, 16u, 17u, 31u, 33u, 47u, 64u, 1001u}) {
        for (const Case& c : cases) {
            std::vector<float> r(size, c.fill);
            bool all = true;
            for (const Placed& p : c.placed) {
                if (p.index < size)
                    r[p.index] = p.value;
                else
                    all = false;
            }
            const float scalar = LogitScan::top2GapScalar(r.data(), r.size());
            EXPECT_TRUE(same(LogitScan::top2Gap(r.data(), r.size()), scalar)) << c.name << ", size " << size;
            if (all) {
                EXPECT_TRUE(same(scalar, c.expected)) << c.name << ", size " << size;
            }
        }
    }
}

TEST(LogitScan, Top2GapEqualsTheScalarScanOnRandomRows)
{
    std::mt19937 random(7);
    std::normal_distribution<float> logit(0.0f, 4.0f);
    std::uniform_int_distribution<int> special(0, 40);
    for (int round = 0; round < 200; ++round) {
        std::vector<float> r(std::size_t(round * 37 % 700 + 1));
        for (float& v : r) {
            const int s = special(random);
            v = s == 0 ? kNaN : s == 1 ? -kInf : std::round(logit(random) * 4.0f) / 4.0f; // quarters: many ties
        }
        EXPECT_TRUE(same(LogitScan::top2Gap(r.data(), r.size()), LogitScan::top2GapScalar(r.data(), r.size())))
            << "row of " << r.size();
    }
}
