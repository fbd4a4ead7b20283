/*
 * Computes a * b / c in 64 bits, rounded to nearest, and answers -1 for a zero divisor or a result
 * outside int.
 */
#include "platform/MulDiv.h"

#include <cstdint>
#include <limits>

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // |a * b| <= 2^62, so the product and the rounding addend fit in 64 bits.
    const std::int64_t product = static_cast<std::int64_t>(a) * static_cast<std::int64_t>(b);
    const bool negative = (product < 0) != (c < 0);
    const std::uint64_t magnitude =
        product < 0 ? 0u - static_cast<std::uint64_t>(product) : static_cast<std::uint64_t>(product);
    // Widened before it is negated, since -c would overflow for the smallest int.
    const std::uint64_t divisor = c < 0 ? 0u - static_cast<std::uint64_t>(static_cast<std::int64_t>(c))
                                        : static_cast<std::uint64_t>(c);
    // 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives -4.
    const std::uint64_t quotient = (magnitude + divisor / 2) / divisor; // halves away from zero
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (quotient > limit)
        return -1;
    return negative ? static_cast<int>(0 - static_cast<std::int64_t>(quotient)) : static_cast<int>(quotient);
}
