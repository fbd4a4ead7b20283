#include "FloorRender.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdlib>
#include <cstring>

namespace glyphora::bench {

namespace {

RsvgHandle* AsHandle(void* p)
{
    return static_cast<RsvgHandle*>(p);
}

struct SurfaceDeleter
{
    void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct ContextDeleter
{
    void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};
} // namespace

std::unique_ptr<FloorDocument> FloorDocument::Parse(const std::vector<unsigned char>& bytes,
                                                    std::string& error)
{
    GError* gerror = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &gerror);
    if (handle == nullptr) {
        error = gerror ? gerror->message : "librsvg cannot parse the file";
        if (gerror)
            g_error_free(gerror);
        return nullptr;
    }
    rsvg_handle_set_dpi(handle, 96.0);
    return std::unique_ptr<FloorDocument>(new FloorDocument(handle));
}

FloorDocument::~FloorDocument()
{
    g_object_unref(AsHandle(handle_));
}

std::optional<IntrinsicSize> FloorDocument::Size() const
{
    double w = 0, h = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(AsHandle(handle_), &w, &h) && w != 0 && h != 0)
        return IntrinsicSize{static_cast<float>(w), static_cast<float>(h), true};
    gboolean hasViewBox = FALSE;
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(AsHandle(handle_), nullptr, nullptr, nullptr, nullptr,
                                         &hasViewBox, &viewBox);
    if (hasViewBox)
        return IntrinsicSize{static_cast<float>(viewBox.width), static_cast<float>(viewBox.height),
                             false};
    return std::nullopt;
}

bool FloorDocument::Render24(const IntrinsicSize& size, const Target& target, Bitmap24& out) const
{
    const int width = static_cast<int>(target.width);
    const int height = static_cast<int>(target.height);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    {
        std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
        const double s = target.scale;
        cairo_set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
        cairo_rectangle(cr.get(), 0, 0, static_cast<double>(target.scale * size.width),
                        static_cast<double>(target.scale * size.height));
        cairo_fill(cr.get());
        // Scaled only. librsvg 2.54 refuses a y-flipped transform for many documents (gradients,
        // filters: "InvalidSize"), so the turn upside down is done by the 24-bit copy below, which
        // walks the rows anyway: the result is the same bottom-up DIB at no extra cost.
        cairo_scale(cr.get(), s, s);
        const RsvgRectangle viewport{0, 0, size.width, size.height};
        GError* gerror = nullptr;
        const gboolean drawn = rsvg_handle_render_document(AsHandle(handle_), cr.get(), &viewport, &gerror);
        if (gerror)
            g_error_free(gerror);
        if (!drawn)
            return false;
    }
    cairo_surface_flush(surface.get());

    const unsigned char* source = cairo_image_surface_get_data(surface.get());
    const std::size_t sourceStride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    const std::size_t w = target.width;
    const std::size_t stride = (w * 24 + 31) / 32 * 4;
    out.bits.reset(static_cast<unsigned char*>(std::malloc(stride * target.height + 1)));
    if (!out.bits)
        return false;
    out.width = target.width;
    out.height = target.height;
    out.stride = stride;
    for (std::size_t y = 0; y < target.height; ++y) {
        const unsigned char* in = source + (target.height - 1 - y) * sourceStride;
        unsigned char* row = out.bits.get() + y * stride;
        for (std::size_t x = 0; x < w; ++x) {
            row[3 * x] = in[4 * x];         // blue
            row[3 * x + 1] = in[4 * x + 1]; // green
            row[3 * x + 2] = in[4 * x + 2]; // red
        }
        std::memset(row + 3 * w, 0, stride - 3 * w);
    }
    return true;
}

bool FloorDocument::RenderTo24(const IntrinsicSize& size, const Target& target,
                               unsigned* checksum) const
{
    Bitmap24 bitmap;
    if (!Render24(size, target, bitmap))
        return false;
    if (checksum != nullptr)
        *checksum += bitmap.bits.get()[bitmap.stride * bitmap.height / 2];
    return true;
}

bool FloorParseAndRender(const std::vector<unsigned char>& bytes, const IntrinsicSize& size,
                         const Target& target, unsigned* checksum, Bitmap24* keep)
{
    std::string error;
    const std::unique_ptr<FloorDocument> doc = FloorDocument::Parse(bytes, error);
    if (!doc)
        return false;
    if (keep != nullptr)
        return doc->Render24(size, target, *keep);
    return doc->RenderTo24(size, target, checksum);
}

bool IsUniform24(const unsigned char* pixels, std::size_t width, std::size_t height,
                 std::size_t stride)
{
    if (width == 0 || height == 0)
        return true;
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char* row = pixels + y * stride;
        for (std::size_t i = 0; i < 3 * width; ++i)
            if (row[i] != pixels[i % 3])
                return false;
    }
    return true;
}

} // namespace glyphora::bench
