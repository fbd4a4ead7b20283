/*
 * Hands rectangle fills to the SVG engine, converting Direct2D's matrix, edges and colour to the
 * engine's own types.
 */
#include "graphics/Raster.h"

#include <cmath>

namespace platform::graphics {

svg::Transform ToEngineTransform(const D2D1_MATRIX_3X2_F& m)
{
    return {m._11, m._12, m._21, m._22, m._31, m._32};
}

bool IsDrawable(const svg::Transform& t)
{
    // Zero when the axes are parallel: xx=2, yx=4, xy=1, yy=2 gives 2*2 - 4*1 = 0.
    const double determinant = t.xx * t.yy - t.yx * t.xy;
    return std::isfinite(t.x0) && std::isfinite(t.y0) && std::isfinite(determinant) && determinant != 0.0;
}

bool FillRectangle(const svg::PixelTarget& target, const svg::Transform& transform, const D2D1_RECT_F& rect,
                   const D2D1_COLOR_F& color, FLOAT opacity)
{
    // Nothing visible counts as success, without calling the engine.
    if (target.width == 0 || target.height == 0 || !IsDrawable(transform))
        return true;
    return svg::GetEngine().FillRectangle(target, transform, {rect.left, rect.top, rect.right, rect.bottom},
                                          {color.r, color.g, color.b, static_cast<double>(color.a) * opacity});
}

} // namespace platform::graphics
