// The engine over librsvg and cairo.
#include "worker/RsvgEngine.h"

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "DocumentTable.h"
#include "ipc/Protocol.h"
#include "raster/CairoFill.h"
#include "worker/Inflate.h"
#include "worker/RootScanner.h"

namespace platform::svg {
namespace {

// The pixel density lengths in absolute units are drawn at (librsvg's own default is 90).
constexpr double kDpi = 96.0;

std::string TakeMessage(GError* error)
{
    std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    return message;
}

class RsvgEngine final : public Engine
{
public:
    LoadResult Load(const std::uint8_t* bytes, std::size_t size) override
    {
        LoadResult result;
        try {
            std::vector<std::uint8_t> inflated;
            if (size > ipc::kMaxDocumentBytes) {
                result.error = "document too large";
                return result;
            }
            if (IsGzip(bytes, size)) {
                switch (InflateGzip(bytes, size, ipc::kMaxDocumentBytes, inflated)) {
                case InflateResult::Ok:
                    break;
                case InflateResult::TooLarge:
                    result.error = "document too large once decompressed";
                    return result;
                case InflateResult::Corrupt:
                    result.error = "corrupt gzip stream";
                    return result;
                }
                // The parser would decompress a second layer itself, without a bound.
                if (IsGzip(inflated.data(), inflated.size())) {
                    result.error = "compressed twice";
                    return result;
                }
                bytes = inflated.data();
                size = inflated.size();
            }
            return LoadPlain(bytes, size);
        } catch (...) {
            result = LoadResult{};
            result.error = "out of memory";
            return result;
        }
    }

    DrawOutcome Draw(DocumentId id, const PixelTarget& target, const Transform& transform, double viewportWidth,
                     double viewportHeight, std::string& error) override
    {
        const std::shared_ptr<Document> document = m_documents.Find(id);
        if (!document) {
            error = "no such document";
            return DrawOutcome::Failed;
        }
        if (target.width == 0 || target.height == 0 || !(viewportWidth > 0.0) || !(viewportHeight > 0.0))
            return DrawOutcome::Drawn;
        if (target.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
            target.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
            target.stride > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
            target.stride < 4ull * target.width || std::size_t{target.stride} * target.height > target.size) {
            error = "bad target";
            return DrawOutcome::Failed;
        }
        Transform t = transform;
        {
            cairo_matrix_t check;
            cairo_matrix_init(&check, t.xx, t.yx, t.xy, t.yy, t.x0, t.y0);
            if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS)
                return DrawOutcome::Drawn; // everything would land on a line or a point
        }
        // librsvg 2.54 sizes the offscreen surfaces of opacity, masks and filters from two
        // transformed corners without ordering them, so a transform that mirrors an axis makes
        // those sizes negative and the whole drawing fails. The engine therefore draws mirrored
        // axes unmirrored: a vertical mirror by viewing the rows bottom-up (a negative stride,
        // free), a horizontal one by drawing into a scratch surface that is then copied back
        // mirrored. Mixed signs within a row (rotations off the right angles) are left as they are.
        const bool mirrorY = t.yx <= 0.0 && t.yy <= 0.0;
        const bool mirrorX = t.xx <= 0.0 && t.xy <= 0.0;
        const double width = target.width;
        const double height = target.height;
        if (mirrorY) {
            t.yx = -t.yx;
            t.yy = -t.yy;
            t.y0 = height - t.y0;
        }
        if (mirrorX) {
            t.xx = -t.xx;
            t.xy = -t.xy;
            t.x0 = width - t.x0;
        }

        const int stride = static_cast<int>(target.stride);
        std::uint8_t* firstRow = mirrorY ? target.pixels + std::size_t{target.stride} * (target.height - 1) : target.pixels;
        cairo_surface_t* surface =
            cairo_image_surface_create_for_data(firstRow, CAIRO_FORMAT_ARGB32, static_cast<int>(target.width),
                                                static_cast<int>(target.height), mirrorY ? -stride : stride);
        cairo_surface_t* scratch =
            mirrorX ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(target.width),
                                                 static_cast<int>(target.height))
                    : nullptr;
        cairo_t* cr = cairo_create(mirrorX ? scratch : surface);
        cairo_matrix_t matrix;
        cairo_matrix_init(&matrix, t.xx, t.yx, t.xy, t.yy, t.x0, t.y0);
        cairo_set_matrix(cr, &matrix);
        const RsvgRectangle viewport{0.0, 0.0, viewportWidth, viewportHeight};
        GError* renderError = nullptr;
        bool drawn = false;
        {
            // One handle is drawn by one thread at a time.
            const std::lock_guard lock(document->drawing);
            drawn = rsvg_handle_render_document(document->handle, cr, &viewport, &renderError) != FALSE;
        }
        if (!drawn) {
            error = TakeMessage(renderError);
        } else if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            error = cairo_status_to_string(cairo_status(cr));
            drawn = false;
        }
        cairo_destroy(cr);
        if (drawn && scratch != nullptr) {
            // Composited over the target as the drawing itself would have been.
            cairo_t* back = cairo_create(surface);
            cairo_set_source_surface(back, scratch, 0.0, 0.0);
            cairo_matrix_t mirror;
            cairo_matrix_init(&mirror, -1.0, 0.0, 0.0, 1.0, width, 0.0);
            cairo_pattern_set_matrix(cairo_get_source(back), &mirror);
            cairo_pattern_set_filter(cairo_get_source(back), CAIRO_FILTER_NEAREST);
            cairo_paint(back);
            if (cairo_status(back) != CAIRO_STATUS_SUCCESS) {
                error = cairo_status_to_string(cairo_status(back));
                drawn = false;
            }
            cairo_destroy(back);
        }
        if (scratch != nullptr)
            cairo_surface_destroy(scratch);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
        return drawn ? DrawOutcome::Drawn : DrawOutcome::Failed;
    }

    void Release(DocumentId id) override { m_documents.Remove(id); }

private:
    LoadResult LoadPlain(const std::uint8_t* bytes, std::size_t size)
    {
        LoadResult result;
        if (size > static_cast<std::size_t>(std::numeric_limits<gssize>::max())) {
            result.error = "too large";
            return result;
        }
        // No base file: the handle resolves no relative or absolute reference except data: URLs.
        // Not RSVG_HANDLE_FLAG_UNLIMITED: the parser's safety limits stay in force.
        GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), nullptr);
        GError* error = nullptr;
        RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
        g_object_unref(stream);
        if (handle == nullptr) {
            result.error = TakeMessage(error);
            return result;
        }
        // Per handle: the process-wide setter is not safe while other threads draw.
        rsvg_handle_set_dpi(handle, kDpi);
        try {
            // A root the scanner cannot read has no attributes to report.
            if (std::optional<std::vector<Attribute>> attributes = ScanRootAttributes(bytes, size))
                result.rootAttributes = std::move(*attributes);
            auto document = std::make_shared<Document>(handle);
            handle = nullptr;
            result.id = m_documents.Add(std::move(document));
        } catch (...) {
            if (handle != nullptr)
                g_object_unref(handle);
            throw;
        }
        return result;
    }

    struct Document
    {
        explicit Document(RsvgHandle* h) : handle(h) {}
        ~Document() { g_object_unref(handle); }
        Document(const Document&) = delete;
        Document& operator=(const Document&) = delete;

        RsvgHandle* handle;
        std::mutex drawing;
    };

    bool FillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect,
                       const Colour& colour) override
    {
        return CairoFillRectangle(target, transform, rect, colour);
    }

    DocumentTable<Document> m_documents;
};

} // namespace


std::unique_ptr<Engine> CreateRsvgEngine() { return std::make_unique<RsvgEngine>(); }

} // namespace platform::svg
