// Plain drawing of the device context's own primitives into premultiplied BGRA pixels.
#pragma once
#include <cstdint>

#include "platform/D2D1.h"
#include "svg/SvgEngine.h"

namespace platform::graphics {

// The drawing transform as the engine takes it.
svg::Transform ToEngineTransform(const D2D1_MATRIX_3X2_F& m);

// False when the transform maps the plane onto a line or a point (or holds a NaN or an
// infinity): nothing drawn under it can be seen.
bool IsDrawable(const svg::Transform& transform);

// Composites the rectangle, under the transform, in a straight colour with an opacity factor,
// anti-aliased at its edges. False when the rasteriser failed.
bool FillRectangle(const svg::PixelTarget& target, const svg::Transform& transform, const D2D1_RECT_F& rect,
                   const D2D1_COLOR_F& color, FLOAT opacity);

} // namespace platform::graphics
