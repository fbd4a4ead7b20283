// The scale rules' arithmetic alone, including the cases a document cannot easily produce.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "SizeMath.h"

namespace {

TEST(TruncateToInt32, TowardZeroAndSafeOutsideTheRange)
{
    const struct
    {
        float in;
        std::int32_t out;
    } kCases[] = {
        {2.9f, 2},
        {-2.9f, -2},
        {0.5f, 0},
        {-0.0f, 0},
        {2147483520.0f, 2147483520},
        {-2147483648.0f, INT32_MIN},
        {2147483648.0f, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
        {std::numeric_limits<float>::infinity(), INT32_MIN},
        {-std::numeric_limits<float>::infinity(), INT32_MIN},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(c.out, TruncateToInt32(c.in)) << c.in;
}

TEST(ScaleRules, SinglePrecisionValues)
{
    EXPECT_FLOAT_EQ(4.1666665f, BoxRuleScale(640.0f, 480.0f));
    EXPECT_EQ(4.1666665f, BoxRuleScale(640.0f, 480.0f)) << "single precision, not double";
    EXPECT_EQ(0.13333334f, RequestRuleScale(640.0f, 480.0f, true, 64, 64));
    EXPECT_EQ(0.33659065f, RequestRuleScale(5526.0f, 16459.0f, true, 1860, 404));
    // Truncated divisors but unrounded products.
    const TargetSize overshoot = ScaledTargetSize(BoxRuleScale(100.7f, 50.9f), 100.7f, 50.9f);
    EXPECT_EQ(4028u, overshoot.width);
    EXPECT_EQ(2036u, overshoot.height);
}

TEST(ScaleRules, DegenerateSizesKeepScaleOne)
{
    EXPECT_EQ(1.0f, BoxRuleScale(0.5f, 0.5f));
    EXPECT_EQ(1.0f, BoxRuleScale(0.0f, 100.0f));
    // A NaN side truncates as the processor does (to INT32_MIN): the scale turns tiny and
    // negative, and the target's side is NaN again, a size no device holds.
    const float nan = std::nanf("");
    EXPECT_LT(BoxRuleScale(nan, 100.0f), 0.0f);
    EXPECT_EQ(0x80000000u, ScaledTargetSize(BoxRuleScale(nan, 100.0f), nan, 100.0f).width);
    EXPECT_EQ(1.0f, RequestRuleScale(1000.0f, 500.0f, false, 200, 200)) << "size from the viewBox";
    // A negative request passes the size test and gives a negative scale, hence a refused target.
    EXPECT_EQ(-1.0f / 1000.0f, RequestRuleScale(1000.0f, 500.0f, true, -1, -1));
    // A negative side is taken as unsigned: a size the device refuses.
    const TargetSize negative = ScaledTargetSize(1.0f, -30.0f, -20.0f);
    EXPECT_EQ(static_cast<std::uint32_t>(-30), negative.width);
    EXPECT_EQ(static_cast<std::uint32_t>(-20), negative.height);
}

} // namespace
