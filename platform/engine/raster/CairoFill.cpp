#include "raster/CairoFill.h"

#include <cairo.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace platform::svg {
namespace {

// cairo is loaded when it is first needed, not with this library: its own libraries (X's among
// them) take a few milliseconds of processor time to load. A page's background, an opaque fill
// of the whole target in its own pixels, is written without it (FillsWholeTarget), so a host
// that only decodes pages never loads it.
struct Cairo
{
    decltype(&cairo_image_surface_create_for_data) surfaceForData = nullptr;
    decltype(&cairo_surface_destroy) surfaceDestroy = nullptr;
    decltype(&cairo_surface_flush) surfaceFlush = nullptr;
    decltype(&cairo_create) create = nullptr;
    decltype(&cairo_destroy) destroy = nullptr;
    decltype(&cairo_matrix_init) matrixInit = nullptr;
    decltype(&cairo_set_matrix) setMatrix = nullptr;
    decltype(&cairo_rectangle) rectangle = nullptr;
    decltype(&cairo_set_source_rgba) setSourceRgba = nullptr;
    decltype(&cairo_fill) fill = nullptr;
    decltype(&cairo_status) status = nullptr;
};

template <typename F>
bool Find(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// Null when cairo cannot be loaded (the fills then fail, as when cairo fails to draw).
const Cairo* LoadCairo()
{
    static const Cairo* const loaded = []() -> const Cairo* {
        void* library = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL); // kept for the process's life
        if (library == nullptr)
            return nullptr;
        static Cairo cairo;
        const bool found = Find(library, "cairo_image_surface_create_for_data", cairo.surfaceForData) &&
                           Find(library, "cairo_surface_destroy", cairo.surfaceDestroy) &&
                           Find(library, "cairo_surface_flush", cairo.surfaceFlush) &&
                           Find(library, "cairo_create", cairo.create) && Find(library, "cairo_destroy", cairo.destroy) &&
                           Find(library, "cairo_matrix_init", cairo.matrixInit) &&
                           Find(library, "cairo_set_matrix", cairo.setMatrix) &&
                           Find(library, "cairo_rectangle", cairo.rectangle) &&
                           Find(library, "cairo_set_source_rgba", cairo.setSourceRgba) &&
                           Find(library, "cairo_fill", cairo.fill) && Find(library, "cairo_status", cairo.status);
        return found ? &cairo : nullptr;
    }();
    return loaded;
}

// An opaque colour over every pixel of the target, untransformed: what cairo draws there is the
// colour itself in every pixel, written here directly.
bool FillsWholeTarget(const PixelTarget& target, const Transform& transform, const Rect& rect, const Color& color)
{
    const bool identity = transform.xx == 1.0 && transform.yx == 0.0 && transform.xy == 0.0 && transform.yy == 1.0 &&
                          transform.x0 == 0.0 && transform.y0 == 0.0;
    return identity && rect.left <= 0.0 && rect.top <= 0.0 && rect.right >= static_cast<double>(target.width) &&
           rect.bottom >= static_cast<double>(target.height) && color.a >= 1.0 && std::isfinite(color.r) &&
           std::isfinite(color.g) && std::isfinite(color.b) && target.stride >= std::uint64_t{4} * target.width &&
           target.size >= std::uint64_t{target.stride} * target.height;
}

} // namespace

bool CairoFillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect, const Color& color)
{
    if (target.pixels != nullptr && FillsWholeTarget(target, transform, rect, color)) {
        // cairo's ARGB32: one native 32-bit word a pixel, premultiplied (opaque here).
        const std::uint32_t pixel = OpaquePixel(color.r, color.g, color.b);
        for (std::uint32_t y = 0; y < target.height; ++y) {
            std::uint8_t* row = target.pixels + static_cast<std::size_t>(y) * target.stride;
            for (std::uint32_t x = 0; x < target.width; ++x)
                std::memcpy(row + std::size_t{4} * x, &pixel, sizeof pixel);
        }
        return true;
    }
    if (target.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        target.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        target.stride > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return false;
    const Cairo* const cairo = LoadCairo();
    if (cairo == nullptr)
        return false;
    const auto destroySurface = [cairo](cairo_surface_t* surface) { cairo->surfaceDestroy(surface); };
    const std::unique_ptr<cairo_surface_t, decltype(destroySurface)> surface(
        cairo->surfaceForData(target.pixels, CAIRO_FORMAT_ARGB32, static_cast<int>(target.width),
                              static_cast<int>(target.height), static_cast<int>(target.stride)),
        destroySurface);
    bool drawn = false;
    {
        const auto destroyContext = [cairo](cairo_t* context) { cairo->destroy(context); };
        const std::unique_ptr<cairo_t, decltype(destroyContext)> cr(cairo->create(surface.get()), destroyContext);
        cairo_matrix_t matrix;
        cairo->matrixInit(&matrix, transform.xx, transform.yx, transform.xy, transform.yy, transform.x0, transform.y0);
        cairo->setMatrix(cr.get(), &matrix);
        cairo->rectangle(cr.get(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        cairo->setSourceRgba(cr.get(), color.r, color.g, color.b, color.a);
        cairo->fill(cr.get());
        drawn = cairo->status(cr.get()) == CAIRO_STATUS_SUCCESS;
    }
    // The drawing is in the caller's pixels before they are handed back.
    cairo->surfaceFlush(surface.get());
    return drawn;
}

} // namespace platform::svg
