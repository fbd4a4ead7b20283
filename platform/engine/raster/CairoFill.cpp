#include "raster/CairoFill.h"

#include <cairo.h>

#include <limits>

namespace platform::svg {

bool CairoFillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect, const Colour& colour)
{
    if (target.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        target.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        target.stride > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return false;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(target.pixels, CAIRO_FORMAT_ARGB32, static_cast<int>(target.width),
                                            static_cast<int>(target.height), static_cast<int>(target.stride));
    cairo_t* cr = cairo_create(surface);
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, transform.xx, transform.yx, transform.xy, transform.yy, transform.x0, transform.y0);
    cairo_set_matrix(cr, &matrix);
    cairo_rectangle(cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
    cairo_fill(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return drawn;
}

} // namespace platform::svg
