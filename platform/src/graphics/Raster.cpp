#include "graphics/Raster.h"

#include <cairo.h>
#include <cmath>

namespace platform::graphics {

svg::Transform ToEngineTransform(const D2D1_MATRIX_3X2_F& m)
{
    return {m._11, m._12, m._21, m._22, m._31, m._32};
}

bool IsDrawable(const svg::Transform& t)
{
    const double determinant = t.xx * t.yy - t.yx * t.xy;
    return std::isfinite(t.x0) && std::isfinite(t.y0) && std::isfinite(determinant) && determinant != 0.0;
}

bool FillRectangle(const svg::PixelTarget& target, const svg::Transform& transform, const D2D1_RECT_F& rect,
                   const D2D1_COLOR_F& color, FLOAT opacity)
{
    if (target.width == 0 || target.height == 0 || !IsDrawable(transform))
        return true;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(target.pixels, CAIRO_FORMAT_ARGB32, static_cast<int>(target.width),
                                            static_cast<int>(target.height), static_cast<int>(target.stride));
    cairo_t* cr = cairo_create(surface);
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, transform.xx, transform.yx, transform.xy, transform.yy, transform.x0, transform.y0);
    cairo_set_matrix(cr, &matrix);
    cairo_rectangle(cr, rect.left, rect.top, static_cast<double>(rect.right) - rect.left,
                    static_cast<double>(rect.bottom) - rect.top);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, static_cast<double>(color.a) * opacity);
    cairo_fill(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return drawn;
}

} // namespace platform::graphics
