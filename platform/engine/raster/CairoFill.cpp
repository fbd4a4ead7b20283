#include "raster/CairoFill.h"

#include <cairo.h>

#include <limits>
#include <memory>

namespace platform::svg {
namespace {

template <typename T, void (*Destroy)(T*)>
struct CairoDeleter
{
    void operator()(T* object) const { Destroy(object); }
};
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, CairoDeleter<cairo_t, cairo_destroy>>;

} // namespace

bool CairoFillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect, const Color& color)
{
    if (target.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        target.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        target.stride > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return false;
    const Surface surface(cairo_image_surface_create_for_data(target.pixels, CAIRO_FORMAT_ARGB32,
                                                              static_cast<int>(target.width),
                                                              static_cast<int>(target.height),
                                                              static_cast<int>(target.stride)));
    bool drawn = false;
    {
        const Context cr(cairo_create(surface.get()));
        cairo_matrix_t matrix;
        cairo_matrix_init(&matrix, transform.xx, transform.yx, transform.xy, transform.yy, transform.x0, transform.y0);
        cairo_set_matrix(cr.get(), &matrix);
        cairo_rectangle(cr.get(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        cairo_set_source_rgba(cr.get(), color.r, color.g, color.b, color.a);
        cairo_fill(cr.get());
        drawn = cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
    }
    // The drawing is in the caller's pixels before they are handed back.
    cairo_surface_flush(surface.get());
    return drawn;
}

} // namespace platform::svg
