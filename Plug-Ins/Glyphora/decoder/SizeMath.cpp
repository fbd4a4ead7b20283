/*
 * Turns a picture's float size into a scale and then into whole target pixels, keeping no state
 * between calls. Every float becomes an integer through the one range-checked truncation.
 */
#include "SizeMath.h"

#include <algorithm>
#include <climits>

std::int32_t TruncateToInt32(float value)
{
    constexpr float kTwoTo31 = 2147483648.0f; // exactly representable
    // Both comparisons are false for NaN.
    if (value >= -kTwoTo31 && value < kTwoTo31)
        return static_cast<std::int32_t>(value);
    return INT32_MIN;
}

float RequestRuleScale(float width, float height, bool sizeFromAttributes, std::int32_t requestedWidth,
                       std::int32_t requestedHeight)
{
    const std::int32_t wi = TruncateToInt32(width);
    const std::int32_t hi = TruncateToInt32(height);
    // The zero tests guard the divisions: a side of 0.5 truncates to 0.
    if (sizeFromAttributes && wi > requestedWidth && hi > requestedHeight && wi != 0 && hi != 0) {
        const float sx = static_cast<float>(requestedWidth) / static_cast<float>(wi);
        const float sy = static_cast<float>(requestedHeight) / static_cast<float>(hi);
        // The larger ratio makes the result cover the request: 800 x 600 for 400 x 200 gives 0.5
        // and 0.333, so 0.5 and a 400 x 300 page.
        return std::max(sx, sy);
    }
    return 1.0f;
}

float BoxRuleScale(float width, float height)
{
    const std::int32_t wi = TruncateToInt32(width);
    const std::int32_t hi = TruncateToInt32(height);
    if (wi < kBoxWidth && hi < kBoxHeight && wi != 0 && hi != 0) {
        const float sx = static_cast<float>(kBoxWidth) / static_cast<float>(wi);
        const float sy = static_cast<float>(kBoxHeight) / static_cast<float>(hi);
        // The smaller ratio keeps both sides within the box: 1000 x 1000 gives 4 and 2, so 2.
        return std::min(sx, sy);
    }
    return 1.0f;
}

TargetSize ScaledTargetSize(float scale, float width, float height)
{
    const float scaledWidth = scale * width;
    const float scaledHeight = scale * height;
    return {static_cast<std::uint32_t>(TruncateToInt32(scaledWidth)),
            static_cast<std::uint32_t>(TruncateToInt32(scaledHeight))};
}
