// The arithmetic of page rendering, kept apart from any graphics type so it can be tested alone.
// Geometry is single precision; sizes become integers by truncation toward zero.
#pragma once
#include <cstdint>

// Truncates toward zero. A bare cast of NaN or of an out-of-range float is undefined; those give
// INT32_MIN, whose low byte is 0 (so the float read-back stores 0 for them).
std::int32_t TruncateToInt32(float value);

inline constexpr std::int32_t kBoxWidth = 4000;
inline constexpr std::int32_t kBoxHeight = 2000;

// Decode modes 0 and 3 scale toward the host's request; every other mode uses the box rule.
inline bool UsesRequestRule(std::int32_t decodeMode) { return decodeMode == 0 || decodeMode == 3; }

// Reduces a picture larger than the request in both directions so that it covers the request;
// only when the size came from the width and height attributes. Otherwise 1.
float RequestRuleScale(float width, float height, bool sizeFromAttributes, std::int32_t requestedWidth,
                       std::int32_t requestedHeight);

// Enlarges a picture smaller than 4000 x 2000 in both directions until one side meets the box.
float BoxRuleScale(float width, float height);

struct TargetSize
{
    std::uint32_t width;
    std::uint32_t height;
};

// s x W and s x H truncated to int32, then taken as unsigned (a negative side becomes huge).
TargetSize ScaledTargetSize(float scale, float width, float height);
