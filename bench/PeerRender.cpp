/*
 * Runs an SVG through librsvg and cairo, from bytes to a 24-bit bitmap. Parsing yields a document
 * that owns the librsvg handle; its intrinsic size feeds the target computation, and the target's
 * scale and pixel size then drive the drawing. Drawing goes to a temporary 32-bit cairo surface,
 * which is copied into the caller's bitmap. The free function at the end chains parsing and
 * rendering, so each call parses the bytes anew.
 */
#include "PeerRender.h"

#include <cairo.h>
#include <librsvg/rsvg.h>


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

std::unique_ptr<PeerDocument> PeerDocument::Parse(const std::vector<unsigned char>& bytes,
                                                    std::string& error)
{
    GError* gerror = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &gerror);
    if (handle == nullptr) {
        // The message belongs to the GError, so it is copied into the string before the error is
        // freed.
        error = gerror ? gerror->message : "librsvg cannot parse the file";
        if (gerror)
            g_error_free(gerror);
        return nullptr;
    }
    rsvg_handle_set_dpi(handle, 96.0);
    // The constructor is private, so std::make_unique could not reach it. Only a non-null handle
    // gets here, which is why the destructor unrefs without a check.
    return std::unique_ptr<PeerDocument>(new PeerDocument(handle));
}

PeerDocument::~PeerDocument()
{
    g_object_unref(AsHandle(handle_));
}

std::optional<IntrinsicSize> PeerDocument::Size() const
{
    double w = 0, h = 0;
    // A zero width or height counts as no size and falls through to the viewBox.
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

bool PeerDocument::Render24(const IntrinsicSize& size, const Target& target, Bitmap24& out) const
{
    const int width = static_cast<int>(target.width);
    const int height = static_cast<int>(target.height);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // cairo reports a failed creation through the surface's status, not through a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    {
        // The inner scope destroys the context before the pixels are read.
        std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
        const double s = target.scale;
        cairo_set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
        // Filled before cairo_scale, so the rectangle is in device pixels: a 100 x 50 document at
        // scale 2 fills 200 x 100.
        cairo_rectangle(cr.get(), 0, 0, static_cast<double>(target.scale * size.width),
                        static_cast<double>(target.scale * size.height));
        cairo_fill(cr.get());
        // Scaled only. librsvg 2.54 refuses a y-flipped transform for many documents (gradients,
        // filters: "InvalidSize"), so the turn upside down is done by the 24-bit copy that follows, which
        // walks the rows anyway: the result is the same bottom-up DIB at no extra cost.
        cairo_scale(cr.get(), s, s);
        // In unscaled document units, since the context already carries the scale.
        const RsvgRectangle viewport{0, 0, size.width, size.height};
        GError* gerror = nullptr;
        const gboolean drawn = rsvg_handle_render_document(AsHandle(handle_), cr.get(), &viewport, &gerror);
        if (gerror)
            g_error_free(gerror);
        if (!drawn)
            return false;
    }
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surface.get());
    return CopyTo24(cairo_image_surface_get_data(surface.get()),
                    static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())), target.width,
                    target.height, true, out);
}

bool PeerDocument::RenderTo24(const IntrinsicSize& size, const Target& target,
                              unsigned* checksum) const
{
    Bitmap24 bitmap;
    if (!Render24(size, target, bitmap))
        return false;
    // Adds to the caller's value, so it must be initialised and can accumulate over iterations.
    if (checksum != nullptr)
        *checksum += Sample(bitmap);
    return true;
}

bool PeerParseAndRender(const std::vector<unsigned char>& bytes, const IntrinsicSize& size,
                        const Target& target, unsigned* checksum, Bitmap24* keep)
{
    std::string error;
    const std::unique_ptr<PeerDocument> doc = PeerDocument::Parse(bytes, error);
    if (!doc)
        return false;
    // With keep set, checksum is left untouched.
    if (keep != nullptr)
        return doc->Render24(size, target, *keep);
    return doc->RenderTo24(size, target, checksum);
}

std::string PeerVersion()
{
    return std::to_string(rsvg_major_version) + "." + std::to_string(rsvg_minor_version) + "." +
           std::to_string(rsvg_micro_version);
}

} // namespace glyphora::bench
