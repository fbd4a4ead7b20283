#include "platform/MulDiv.h"

#include <climits>

#include <gtest/gtest.h>

namespace {

struct MulDivCase
{
    int a, b, c;
    int expected;
};

class MulDivTable : public testing::TestWithParam<MulDivCase>
{
};

TEST_P(MulDivTable, RoundsToNearestWithHalvesAwayFromZero)
{
    const MulDivCase& t = GetParam();
    EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.expected) << t.a << " * " << t.b << " / " << t.c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MulDivTable,
    testing::Values(
        // Exact and rounded quotients.
        MulDivCase{6, 4, 3, 8}, MulDivCase{1, 255, 2, 128}, // 127.5 rounds up
        MulDivCase{2, 255, 3, 170}, MulDivCase{1, 1, 3, 0}, MulDivCase{2, 1, 3, 1},
        // Halves away from zero, whichever operand carries the sign.
        MulDivCase{-1, 255, 2, -128}, MulDivCase{1, -255, 2, -128}, MulDivCase{1, 255, -2, -128},
        MulDivCase{-1, -255, 2, 128}, MulDivCase{-1, 255, -2, 128}, MulDivCase{-5, 1, 4, -1},
        // The product goes beyond 32 bits; the result fits.
        MulDivCase{3'200'000, 100'000, 8192, 39'062'500}, MulDivCase{INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        MulDivCase{0, 600, 8192, 0},
        // Results out of range, and division by zero: -1.
        MulDivCase{67'108'864, 1'048'576, 8192, -1}, MulDivCase{INT_MAX, 2, 1, -1}, MulDivCase{INT_MIN, -1, 1, -1},
        MulDivCase{INT_MIN, 2, 1, -1}, MulDivCase{5, 5, 0, -1}, MulDivCase{0, 0, 0, -1}));

// A result of INT_MIN fits. Wine 8 answers -1 and -2147483647 here (it takes INT_MIN as out of
// range), so the Windows build's run under Wine leaves this suite out.
INSTANTIATE_TEST_SUITE_P(Int32Min, MulDivTable,
                         testing::Values(MulDivCase{INT_MIN, INT_MIN, INT_MIN, INT_MIN}, MulDivCase{INT_MIN, 1, 1, INT_MIN}));

} // namespace
