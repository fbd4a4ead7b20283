// The page size a decode renders at, worked out the way the module does it: single-precision
// scale from the truncated intrinsic size, products truncated toward zero.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace glyphora::bench {

struct IntrinsicSize
{
    float width = 0;
    float height = 0;
    bool fromAttributes = true; // false: the size came from the viewBox
};

struct Target
{
    float scale = 1.0f;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Truncation toward zero; values that do not fit an int32 give 0 (such files are not benched).
inline std::int32_t Truncate(float v)
{
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return 0;
    return static_cast<std::int32_t>(v);
}

inline bool IsRequestMode(std::int32_t mode)
{
    return mode == 0 || mode == 3;
}

inline Target ComputeTarget(const IntrinsicSize& size, std::int32_t mode, std::int32_t requestWidth,
                            std::int32_t requestHeight)
{
    Target t;
    const std::int32_t wi = Truncate(size.width);
    const std::int32_t hi = Truncate(size.height);
    if (IsRequestMode(mode)) {
        if (size.fromAttributes && wi > requestWidth && hi > requestHeight && wi != 0 && hi != 0)
            t.scale = std::max(static_cast<float>(requestWidth) / static_cast<float>(wi),
                               static_cast<float>(requestHeight) / static_cast<float>(hi));
    } else if (wi < 4000 && hi < 2000 && wi != 0 && hi != 0) {
        t.scale = std::min(4000.0f / static_cast<float>(wi), 2000.0f / static_cast<float>(hi));
    }
    const float w = t.scale * size.width;
    const float h = t.scale * size.height;
    t.width = static_cast<std::uint32_t>(Truncate(w));
    t.height = static_cast<std::uint32_t>(Truncate(h));
    return t;
}

} // namespace glyphora::bench
