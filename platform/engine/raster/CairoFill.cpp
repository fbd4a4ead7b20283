#include "raster/CairoFill.h"

#include <cairo.h>
#include <dlfcn.h>

#include <limits>
#include <memory>

namespace platform::svg {
namespace {

// cairo is loaded when it is first needed, not with this library: its own libraries (X's among
// them) take a few milliseconds to load, which an open would otherwise spend before the workers'
// parent is even started. PreloadCairo loads it while that process starts.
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

} // namespace

void PreloadCairo() { LoadCairo(); }

bool CairoFillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect, const Color& color)
{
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
